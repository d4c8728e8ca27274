"""A bare HTTP/2 client over TLS for tests that send what ordinary clients never do: header
blocks that reference one HPACK table entry many times, HEADERS on a stream id lower than one
already used, streams that never get a WINDOW_UPDATE.

Frames go out exactly as built. Header blocks are HPACK literals (never Huffman-coded); the
only answer field decoded is ":status". Every read waits at most `timeout` seconds.
"""
import socket
import ssl
import struct

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"

DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = (
    0, 1, 3, 4, 6, 7, 8, 9)
END_STREAM, ACK, END_HEADERS = 0x1, 0x1, 0x4
SETTINGS_HEADER_TABLE_SIZE, SETTINGS_INITIAL_WINDOW_SIZE = 1, 4
PROTOCOL_ERROR = 1

# The static-table ":status" entries (RFC 7541 Appendix A) and the Huffman codes of the digits,
# enough to read any status.
STATIC_STATUS = {8: "200", 9: "204", 10: "206", 11: "304", 12: "400", 13: "404", 14: "500"}
DIGIT_CODES = {"00000": "0", "00001": "1", "00010": "2", "011001": "3", "011010": "4",
               "011011": "5", "011100": "6", "011101": "7", "011110": "8", "011111": "9"}


def integer(value, prefix_bits, first=0):
    """An HPACK integer with the given prefix size; first holds the bits above the prefix."""
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = [first | limit]
    value -= limit
    while value >= 128:
        out.append(value % 128 + 128)
        value //= 128
    out.append(value)
    return bytes(out)


def string(text):
    data = text if isinstance(text, bytes) else text.encode()
    return integer(len(data), 7) + data


def literal(name, value, indexed=False):
    """A literal field with a literal name: added to the table when indexed."""
    return (b"\x40" if indexed else b"\x00") + string(name) + string(value)


def request_fields(path, authority="127.0.0.1", method="GET"):
    return b"".join(literal(n, v) for n, v in ((":method", method), (":scheme", "https"),
                                               (":path", path), (":authority", authority)))


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + \
        struct.pack(">I", stream) + payload


def settings_frame(pairs):
    return frame(SETTINGS, 0, 0, b"".join(struct.pack(">HI", k, v) for k, v in pairs))


def window_update(stream, increment):
    return frame(WINDOW_UPDATE, 0, stream, struct.pack(">I", increment))


def decode_int(block, pos, prefix_bits):
    limit = (1 << prefix_bits) - 1
    value = block[pos] & limit
    pos += 1
    if value < limit:
        return value, pos
    shift = 0
    while True:
        b = block[pos]
        pos += 1
        value += (b & 127) << shift
        shift += 7
        if b < 128:
            return value, pos


def decode_digits(data, huffman):
    if not huffman:
        return data.decode()
    bits = "".join("{:08b}".format(b) for b in data)
    out, code = "", ""
    for bit in bits:
        code += bit
        if code in DIGIT_CODES:
            out += DIGIT_CODES[code]
            code = ""
    return out  # what is left is the all-ones padding


def status_of(block):
    """The ":status" of an answer's header block, when it comes first (nghttp2 puts it first).
    The client asks for no dynamic table, so the status is a static entry or a literal."""
    while block[0] & 0xe0 == 0x20:  # a table size update
        _, pos = decode_int(block, 0, 5)
        block = block[pos:]
    first = block[0]
    if first & 0x80:
        index, _ = decode_int(block, 0, 7)
        return STATIC_STATUS.get(index)
    prefix = 6 if first & 0x40 else 4
    index, pos = decode_int(block, 0, prefix)
    if index not in STATIC_STATUS:
        return None
    huffman = bool(block[pos] & 0x80)
    length, pos = decode_int(block, pos, 7)
    return decode_digits(block[pos:pos + length], huffman)


class Client:
    def __init__(self, port, timeout=10.0, settings=()):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        context.set_alpn_protocols(["h2"])
        raw = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock = context.wrap_socket(raw)
        assert self.sock.selected_alpn_protocol() == "h2", self.sock.selected_alpn_protocol()
        self.buffer = b""
        self.statuses = {}  # stream id -> ":status" of every answer read so far
        self.goaways = []   # payloads of every GOAWAY read so far
        self.send(PREFACE + settings_frame(((SETTINGS_HEADER_TABLE_SIZE, 0),) + tuple(settings)))

    def send(self, data):
        self.sock.sendall(data)

    def send_header_block(self, stream, block, end_stream=True, chunk=16384):
        """HEADERS, then CONTINUATION frames, of at most chunk bytes each."""
        pieces = [block[i:i + chunk] for i in range(0, len(block), chunk)] or [b""]
        out = []
        for i, piece in enumerate(pieces):
            flags = END_HEADERS if i == len(pieces) - 1 else 0
            if i == 0:
                out.append(frame(HEADERS, flags | (END_STREAM if end_stream else 0), stream,
                                 piece))
            else:
                out.append(frame(CONTINUATION, flags, stream, piece))
        self.send(b"".join(out))

    def request(self, stream, path, end_stream=True):
        self.send_header_block(stream, request_fields(path), end_stream)

    def read_exactly(self, n):
        while len(self.buffer) < n:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("connection closed")
            self.buffer += data
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def read_frame(self):
        """(type, flags, stream, payload); SETTINGS and PING are acknowledged as they come."""
        head = self.read_exactly(9)
        length = struct.unpack(">I", b"\0" + head[:3])[0]
        kind, flags = head[3], head[4]
        stream = struct.unpack(">I", head[5:9])[0] & 0x7fffffff
        payload = self.read_exactly(length)
        if kind == HEADERS and stream not in self.statuses:
            self.statuses[stream] = status_of(payload)
        elif kind == GOAWAY:
            self.goaways.append(payload)
        if kind == SETTINGS and not flags & ACK:
            self.send(frame(SETTINGS, ACK, 0))
        elif kind == PING and not flags & ACK:
            self.send(frame(PING, ACK, 0, payload))
        return kind, flags, stream, payload

    def wait_for(self, kind, stream=None):
        """Reads until a frame of that type (on that stream, if given); None on close."""
        while True:
            try:
                got = self.read_frame()
            except (EOFError, OSError):
                return None
            if got[0] == kind and (stream is None or got[2] == stream):
                return got

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def error_code(payload, kind):
    """The error code of a RST_STREAM or GOAWAY payload."""
    return struct.unpack(">I", payload[:4] if kind == RST_STREAM else payload[4:8])[0]
