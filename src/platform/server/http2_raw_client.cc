/*
 * Builds HTTP/2 frames as plain byte strings and exchanges them over one blocking TLS connection.
 * The constructor connects and shakes hands, and sets ssl only on success, so a null ssl marks a
 * client that never connected and makes the send and read calls give up at once. The static
 * builders produce bytes that send writes unchanged; reading goes the other way, a nine-byte head
 * first and then the payload it announces. No SETTINGS are acknowledged and no window is refilled
 * unless the caller does it, and the preface has to be sent before other frames.
 */
#include "platform/server/http2_raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace vessard::http2::testing {

namespace {

void putUint32(std::string& out, std::uint32_t v) {
  // Network byte order, highest byte first: 8 becomes 00 00 00 08. The shift is signed so that it
  // can drop to -8 and end the loop.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

std::uint32_t getUint32(std::string_view in) {
  std::uint32_t v = 0;
  // in must hold at least four bytes; the cast keeps bytes above 0x7f from being sign-extended.
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(in[i]);
  return v;
}

// An HPACK integer with a 7-bit prefix and the Huffman bit clear.
void putLength(std::string& out, std::size_t n) {
  if (n < 127) {
    out.push_back(static_cast<char>(n));
    return;
  }
  // The prefix is full, so the rest follows in groups of seven bits, lowest first, with the top
  // bit set on all but the last. 300 leaves 173 and gives 127, 173, 1; exactly 127 gives 127, 0.
  out.push_back(127);
  n -= 127;
  while (n >= 128) {
    out.push_back(static_cast<char>(n % 128 + 128));
    n /= 128;
  }
  out.push_back(static_cast<char>(n));
}

}  // namespace

RawClient::RawClient(int port) {
  // Tests go on sending after the server has refused them: a write must fail, not kill.
  ::signal(SIGPIPE, SIG_IGN);
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Set before connect, so the TLS handshake is bounded too.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  context = SSL_CTX_new(TLS_client_method());
  static const unsigned char h2[] = {2, 'h', '2'};
  SSL_CTX_set_alpn_protos(context, h2, sizeof h2);
  SSL* s = SSL_new(context);
  SSL_set_fd(s, fd);
  if (SSL_connect(s) != 1) {
    SSL_free(s);
    return;
  }
  // Set only after a finished handshake; the failure paths leave fd and context to the destructor.
  ssl = s;
}

RawClient::~RawClient() {
  if (ssl != nullptr) SSL_free(ssl);
  if (context != nullptr) SSL_CTX_free(context);
  // SSL_set_fd does not hand over the descriptor, so it is closed here.
  if (fd >= 0) ::close(fd);
}

bool RawClient::send(std::string_view bytes) {
  if (ssl == nullptr) return false;
  // SSL_write is undefined for zero bytes; an empty view skips it and counts as sent.
  while (!bytes.empty()) {
    int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RawClient::frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                             std::string_view payload) {
  std::string frame;
  std::size_t n = payload.size();
  // The length takes 24 bits, so 300 bytes give 00 01 2C; a payload longer than 0xffffff would
  // lose its high bits.
  frame.push_back(static_cast<char>(n >> 16));
  frame.push_back(static_cast<char>(n >> 8));
  frame.push_back(static_cast<char>(n));
  frame.push_back(static_cast<char>(type));
  frame.push_back(static_cast<char>(flags));
  putUint32(frame, stream);
  frame.append(payload);
  return frame;
}

bool RawClient::sendFrame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                          std::string_view payload) {
  return send(frame(type, flags, stream, payload));
}

std::string RawClient::settingsPayload(
    const std::vector<std::pair<std::uint16_t, std::uint32_t>>& settings) {
  std::string payload;
  for (auto [id, value] : settings) {
    // Six bytes a setting: id 4 with value 0 is 00 04 00 00 00 00.
    payload.push_back(static_cast<char>(id >> 8));
    payload.push_back(static_cast<char>(id));
    putUint32(payload, value);
  }
  return payload;
}

bool RawClient::sendPreface(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& settings) {
  return send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") &&
         sendFrame(frameSettings, 0, 0, settingsPayload(settings));
}

std::string RawClient::headerBlock(const Fields& fields) {
  std::string block;
  for (const auto& [name, value] : fields) {
    block.push_back(0);  // literal without indexing, new name
    putLength(block, name.size());
    block.append(name);
    putLength(block, value.size());
    block.append(value);
  }
  return block;
}

std::string RawClient::request(std::uint32_t stream, std::string_view path, const Fields& extra,
                               std::string_view method) {
  Fields fields = {{":method", std::string(method)},
                   {":scheme", "https"},
                   {":authority", "127.0.0.1"},
                   {":path", std::string(path)}};
  // HTTP/2 wants the pseudo-header fields ahead of the regular ones, so extra goes last.
  fields.insert(fields.end(), extra.begin(), extra.end());
  return frame(frameHeaders, flagEndStream | flagEndHeaders, stream, headerBlock(fields));
}

bool RawClient::sendRequest(std::uint32_t stream, std::string_view path, const Fields& extra,
                            std::string_view method) {
  return send(request(stream, path, extra, method));
}

bool RawClient::readExactly(char* out, std::size_t n) {
  while (n > 0) {
    int got = SSL_read(ssl, out, static_cast<int>(n));
    if (got <= 0) {
      timedOut = errno == EAGAIN || errno == EWOULDBLOCK;
      return false;
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<Frame> RawClient::readFrame() {
  if (ssl == nullptr) return std::nullopt;
  char head[9];
  if (!readExactly(head, sizeof head)) return std::nullopt;
  auto byte = [&](int i) { return static_cast<unsigned char>(head[i]); };
  Frame f;
  std::size_t length = static_cast<std::size_t>(byte(0)) << 16 | byte(1) << 8 | byte(2);
  f.type = byte(3);
  f.flags = byte(4);
  // The top bit is reserved and no part of the stream id.
  f.stream = getUint32(std::string_view(head + 5, 4)) & 0x7fffffff;
  f.payload.resize(length);
  if (length > 0 && !readExactly(f.payload.data(), length)) return std::nullopt;
  return f;
}

std::optional<Frame> RawClient::waitFor(std::uint8_t type, std::uint32_t stream, bool anyStream) {
  // Bounded: a server that streams forever still ends the wait.
  for (int i = 0; i < 100000; ++i) {
    auto f = readFrame();
    if (!f) return std::nullopt;
    // Frames that do not match are lost, so waits must follow the order in which frames arrive.
    if (f->type == type && (anyStream || f->stream == stream)) return f;
  }
  return std::nullopt;
}

bool RawClient::waitForClose() {
  for (int i = 0; i < 100000; ++i) {
    if (ssl == nullptr) return true;
    char head[9];
    if (!readExactly(head, sizeof head)) {
      return !timedOut;  // EOF or reset, not five seconds of silence
    }
    std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(head[0])) << 16 |
                         static_cast<unsigned char>(head[1]) << 8 |
                         static_cast<unsigned char>(head[2]);
    std::string payload(length, '\0');
    if (length > 0 && !readExactly(payload.data(), length)) return !timedOut;
  }
  return false;
}

std::uint32_t errorCodeOf(const Frame& frame) {
  std::string_view p = frame.payload;
  if (frame.type == frameRstStream && p.size() >= 4) return getUint32(p);
  // GOAWAY puts the last stream id in front of the code, hence the skip of four bytes. Other types
  // and short payloads yield 0xffffffff.
  if (frame.type == frameGoaway && p.size() >= 8) return getUint32(p.substr(4));
  return 0xffffffff;
}

}  // namespace vessard::http2::testing
