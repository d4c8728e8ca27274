"""What the bare HTTP/1.1 clients of the load helpers share: a TLS context that offers only
http/1.1 and trusts any certificate, and the reading of one answer's head."""
import ssl


def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["http/1.1"])
    return context


def read_head(conn, pending=b""):
    """Reads from conn, after the bytes already pending, up to the end of an answer's head;
    returns (status, Content-Length or None, the bytes after the head)."""
    while b"\r\n\r\n" not in pending:
        data = conn.recv(65536)
        if not data:
            raise EOFError("connection closed before the header")
        pending += data
    head, rest = pending.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1])
    length = None
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    return status, length, rest
