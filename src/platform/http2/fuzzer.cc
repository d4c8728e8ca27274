// libFuzzer target: the bytes are what an HTTP/2 client sends after its connection preface,
// served by the real session (nghttp2 behind our callbacks, streams, router and writers) over
// the real TLS stream, on a socket pair inside the process. TLS uses a pre-shared key, so a
// handshake costs no public-key work and needs no certificate.
//
// The input is cut into turns at every pauseMarker. The client sends the preface and the first
// turn, the loop runs until nothing is ready (handlers have run, answers have gone out as far
// as the windows allow), then the next turn follows; so a later turn can update a window, reset
// a stream or acknowledge a PING the server sent. After the last turn the client closes its
// sending side and the session must end. The client reads everything the server sends; what it
// gets must open with the server's SETTINGS frame.
//
// The handler varies its answer by path so that every writer path is reached.
// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <openssl/ssl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/http/handler.h"
#include "platform/http2/session.h"
#include "platform/tls/tls_stream.h"
#include "tests/support/fuzz_answers.h"

namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace vessard;

constexpr std::string_view preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::string_view pauseMarker = "-pause-";
constexpr unsigned char presharedKey[16] = {'v', 'e', 's', 's', 'a', 'r', 'd', '-',
                                            'f', 'u', 'z', 'z', '-', 'p', 's', 'k'};
// Larger than a stream's initial window, so such answers wait for WINDOW_UPDATE.
constexpr std::size_t bigBody = 100000;

std::string_view pattern(std::size_t n) {
  static const std::string bytes = [] {
    std::string s(bigBody, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  }();
  return std::string_view(bytes).substr(0, n);
}

// A file of bigBody pattern bytes for the file-span path, made once.
int patternFile() {
  static const int fd = [] {
    int f = ::memfd_create("fuzz_http2", MFD_CLOEXEC);
    if (f < 0 || ::write(f, pattern(bigBody).data(), bigBody) != static_cast<ssize_t>(bigBody)) {
      throw std::runtime_error("memfd");
    }
    return f;
  }();
  return fd;
}

// The paths of answerByPath, and three more that only HTTP/2 flow control and reset reach.
net::awaitable<void> fuzzHandler(http::ResponseWriter& w, const http::Request& r) {
  if (r.path == "/big") {
    w.Header().set("Content-Length", std::to_string(bigBody));
    for (std::size_t at = 0; at < bigBody; at += 30000) {
      if ((co_await w.Write(pattern(std::min<std::size_t>(30000, bigBody - at)))).err) break;
    }
  } else if (r.path == "/file") {
    // Declares the whole file; a query moves the start, so the span ends short.
    w.Header().set("Content-Length", std::to_string(bigBody));
    auto* spans = dynamic_cast<http::FileSpanWriter*>(&w);
    if (spans == nullptr) __builtin_trap();
    (void)co_await spans->WriteFileSpan(patternFile(), static_cast<std::int64_t>(r.rawQuery.size()),
                                        static_cast<std::int64_t>(bigBody));
  } else if (r.path == "/throw") {
    w.WriteHeader(200);
    throw std::runtime_error("handler failed");
  } else {
    co_await testing::answerByPath(w, r);
  }
}

unsigned int serverKey(SSL*, const char*, unsigned char* psk, unsigned int maxLength) {
  if (maxLength < sizeof presharedKey) return 0;
  std::memcpy(psk, presharedKey, sizeof presharedKey);
  return sizeof presharedKey;
}

unsigned int clientKey(SSL*, const char*, char* identity, unsigned int maxIdentity,
                       unsigned char* psk, unsigned int maxLength) {
  if (maxIdentity < 5 || maxLength < sizeof presharedKey) return 0;
  std::memcpy(identity, "fuzz", 5);
  std::memcpy(psk, presharedKey, sizeof presharedKey);
  return sizeof presharedKey;
}

struct Contexts {
  ssl::context server{ssl::context::tls_server};
  ssl::context client{ssl::context::tls_client};

  Contexts() {
    ::signal(SIGPIPE, SIG_IGN);
    for (ssl::context* c : {&server, &client}) {
      SSL_CTX_set_max_proto_version(c->native_handle(), TLS1_2_VERSION);
      SSL_CTX_set_cipher_list(c->native_handle(), "PSK-AES128-GCM-SHA256");
    }
    SSL_CTX_set_psk_server_callback(server.native_handle(), serverKey);
    SSL_CTX_set_psk_client_callback(client.native_handle(), clientKey);
  }

  const http::Handler handler = fuzzHandler;
};

net::awaitable<void> serve(tls::Stream& stream, const http::Handler& handler) {
  boost::system::error_code ec;
  co_await stream.async_handshake(ssl::stream_base::server,
                                  net::redirect_error(net::use_awaitable, ec));
  if (!ec) co_await http2::serveHttp2(stream, "192.0.2.1:1234", handler);
  stream.lowest_layer().close(ec);  // as the listener's end of the connection does
}

struct Client {
  Client(tcp::socket socket, ssl::context& context) : stream(std::move(socket), context) {}

  ssl::stream<tcp::socket> stream;
  bool ready = false;    // handshake done
  std::string received;  // the first frame header the server sent

  net::awaitable<void> handshake() {
    boost::system::error_code ec;
    co_await stream.async_handshake(ssl::stream_base::client,
                                    net::redirect_error(net::use_awaitable, ec));
    ready = !ec;
    if (ready) net::co_spawn(stream.get_executor(), readAll(), net::detached);
  }

  net::awaitable<void> send(std::string bytes) {
    boost::system::error_code ec;
    co_await net::async_write(stream, net::buffer(bytes),
                              net::redirect_error(net::use_awaitable, ec));
  }

  net::awaitable<void> readAll() {
    char buffer[16 * 1024];
    boost::system::error_code ec;
    while (!ec) {
      std::size_t n = co_await stream.async_read_some(net::buffer(buffer),
                                                      net::redirect_error(net::use_awaitable, ec));
      if (received.size() < 9) received.append(buffer, std::min(n, 9 - received.size()));
    }
  }
};

// Runs handlers until none is ready: every byte sent so far has been taken in and answered
// as far as it can be without more input.
void settle(net::io_context& loop) {
  loop.restart();
  while (loop.poll() > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Contexts contexts;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) __builtin_trap();
  net::io_context loop(1);
  tls::Stream server(tcp::socket(loop, tcp::v4(), fds[0]), contexts.server);
  Client client(tcp::socket(loop, tcp::v4(), fds[1]), contexts.client);

  net::co_spawn(loop, serve(server, contexts.handler), net::detached);
  net::co_spawn(loop, client.handshake(), net::detached);
  settle(loop);
  if (!client.ready) __builtin_trap();  // the handshake needs no input: it must succeed

  std::string turn(preface);
  for (;;) {
    std::size_t cut = input.find(pauseMarker);
    turn.append(input.substr(0, cut));
    net::co_spawn(loop, client.send(std::move(turn)), net::detached);
    settle(loop);
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + pauseMarker.size());
    turn.clear();
  }
  boost::system::error_code ec;
  client.stream.next_layer().shutdown(tcp::socket::shutdown_send, ec);
  loop.restart();
  loop.run();  // the session must end once its peer stops sending

  // The server speaks first: a SETTINGS frame on stream 0.
  const std::string& got = client.received;
  if (got.size() < 9 || got[3] != 0x04 || std::memcmp(got.data() + 5, "\0\0\0\0", 4) != 0) {
    __builtin_trap();
  }
  return 0;
}
