/*
 * Serves real HTTP/2 sessions over TLS on loopback, with answers fixed by the request path unless
 * the test brings its own handler. Construction loads the certificate, opens the acceptors and
 * starts one thread per loop; an accepted socket turns into a serveOne coroutine on its own loop,
 * which shakes hands and then runs the session until it ends. Connection counts and what the fixed
 * handler does go into one recorder for the whole process, and the test thread reads them there,
 * which is why it consists of atomics and a locked list.
 */
#include "platform/server/http2_test_server.h"

// clang-format off
#include "platform/base/asio_prelude.h"  // before any Boost.Asio header
// clang-format on

#include <openssl/ssl.h>
#include <stdio.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/http2/session.h"
#include "platform/server/listener.h"
#include "platform/tls/tls_stream.h"

namespace vessard::http2::testing {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// What the handlers saw, for every test server of the process: the handlers are plain functions.
struct Recorder {
  std::atomic<int> connections{0};
  std::atomic<int> handlers{0};
  // Bytes that Write has accepted from /stall; it never goes back to zero, so tests take
  // differences.
  std::atomic<std::int64_t> stall{0};
  mutable std::mutex mutex;
  std::vector<std::string> events;

  void record(std::string line) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(line));
  }
};

Recorder recorder;

std::string resultText(const http::WriteResult& r) {
  return "n=" + std::to_string(r.n) + " err=" + (r.err ? r.err.text() : "none");
}

// path must start with prefix. std::stoull throws when no digit follows, which surfaces as a
// failing handler.
std::size_t sizeAfter(std::string_view path, std::string_view prefix) {
  return static_cast<std::size_t>(std::stoull(std::string(path.substr(prefix.size()))));
}

// Pattern bytes [offset, offset + n) for n up to 64 KiB, from one buffer made once: the
// pattern repeats every 61 bytes.
std::string_view patternAt(std::uint64_t offset, std::size_t n) {
  // The extra 61 bytes leave room for the largest start, 60, plus a full 64 KiB. Offset 10000
  // starts at 10000 % 61 = 57.
  static const std::string buffer = patternBytes(64 * 1024 + 61);
  return std::string_view(buffer).substr(offset % 61, n);
}

net::awaitable<void> writePattern(http::ResponseWriter& w, std::size_t n, std::string_view name) {
  http::WriteResult total;
  // 10000 bytes at a time, so /bytes/4096 is a single Write and /bytes/1000000 a hundred. A
  // failure ends the loop; success leaves no event.
  for (std::size_t at = 0; at < n; at += 10000) {
    auto r = co_await w.Write(patternAt(at, std::min<std::size_t>(10000, n - at)));
    total.n += r.n;
    if (r.err) {
      total.err = r.err;
      break;
    }
  }
  if (total.err) recorder.record(std::string(name) + " " + resultText(total));
}

net::awaitable<void> writeFromFile(http::ResponseWriter& w, std::size_t n) {
  http::FileSpanWriter* spans = w.fileSpans();
  if (spans == nullptr) throw std::runtime_error("no FileSpanWriter");
  FILE* f = ::tmpfile();
  if (f == nullptr) throw std::runtime_error("tmpfile");
  std::string body = patternBytes(n);
  // The span is read through the descriptor, past stdio's buffer, so the bytes must be flushed
  // first.
  bool written = ::fwrite(body.data(), 1, n, f) == n && ::fflush(f) == 0;
  w.Header().set("Content-Length", std::to_string(n));
  http::WriteResult r;
  if (written) r = co_await spans->WriteFileSpan(::fileno(f), 0, static_cast<std::int64_t>(n));
  ::fclose(f);
  recorder.record("file " + resultText(r));
}

net::awaitable<void> fixedHandler(http::ResponseWriter& w, const http::Request& r) {
  ++recorder.handlers;
  // A destructor, so the count also falls when a branch throws, as /throw does, or when a waiting
  // coroutine is destroyed.
  struct Leave {
    ~Leave() { --recorder.handlers; }
  } leave;
  std::string_view path = r.path;
  if (path.starts_with("/bytes/")) {
    std::size_t n = sizeAfter(path, "/bytes/");
    w.Header().set("Content-Length", std::to_string(n));
    co_await writePattern(w, n, "bytes");
  } else if (path.starts_with("/file/")) {
    co_await writeFromFile(w, sizeAfter(path, "/file/"));
  } else if (path.starts_with("/nolength/")) {
    co_await writePattern(w, sizeAfter(path, "/nolength/"), "nolength");
  } else if (path == "/empty") {
  } else if (path.starts_with("/status/")) {
    w.WriteHeader(static_cast<int>(sizeAfter(path, "/status/")));
  } else if (path == "/short") {
    w.Header().set("Content-Length", "100");
    co_await w.Write(patternAt(0, 50));
  } else if (path == "/long") {
    w.Header().set("Content-Length", "10");
    recorder.record("long " + resultText(co_await w.Write(patternAt(0, 20))));
  } else if (path == "/hop") {
    // HTTP/2 forbids these connection fields; setting them here shows whether the session strips
    // them.
    for (const char* name : {"Connection", "Keep-Alive", "Transfer-Encoding", "Upgrade"}) {
      w.Header().set(name, "x");
    }
    w.Header().set("X-Mixed-Case", "Value");
    co_await w.Write("ok");
  } else if (path == "/close") {
    w.Header().set("Connection", "close");
    co_await w.Write("bye");
  } else if (path == "/echo") {
    std::string out = "method=" + r.method + "\nproto=" + r.proto +
                      "\nversion=" + std::to_string(r.protoMajor) + "." +
                      std::to_string(r.protoMinor) + "\nhost=" + r.host + "\ntarget=" + r.target +
                      "\npath=" + r.path + "\nquery=" + (r.hasQuery ? "?" + r.rawQuery : "") +
                      "\nremote=" + r.remoteAddr.substr(0, r.remoteAddr.find(':')) + "\n";
    for (const auto& [name, value] : r.header.fields()) out += name + ": " + value + "\n";
    co_await w.Write(out);
  } else if (path == "/stall") {
    std::string_view chunk = patternAt(0, 64 * 1024);
    w.Header().set("Content-Length", std::to_string(64 * 1024 * 1024));
    http::WriteResult r2;
    // 1024 chunks of 64 KiB make the declared 64 MiB. The count moves only when Write returns, so
    // it stands still while the handler waits for room.
    for (int i = 0; i < 1024; ++i) {
      r2 = co_await w.Write(chunk);
      recorder.stall += static_cast<std::int64_t>(r2.n);
      if (r2.err) break;
    }
    recorder.record("stall err=" + (r2.err ? r2.err.text() : std::string("none")));
  } else if (path == "/throw") {
    // The status is set before the failure; the client is to see a reset, not a complete answer.
    w.WriteHeader(200);
    throw std::runtime_error("handler failed");
  } else {
    w.WriteHeader(404);
  }
}

// Chooses "h2" or nothing: this server speaks HTTP/2 only.
int selectH2(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
             unsigned int inLength, void*) {
  // Static, because OpenSSL reads the chosen name through out after this function has returned.
  static const unsigned char h2[] = {2, 'h', '2'};
  if (SSL_select_next_proto(const_cast<unsigned char**>(out), outLength, h2, sizeof h2, in,
                            inLength) != OPENSSL_NPN_NEGOTIATED) {
    // Without a match the handshake goes on with no protocol agreed.
    return SSL_TLSEXT_ERR_NOACK;
  }
  return SSL_TLSEXT_ERR_OK;
}

// The parameters are taken by value because the coroutine outlives the accept callback that starts
// it; the shared pointers keep context and handler alive until the frame is gone.
net::awaitable<void> serveOne(tcp::socket socket, std::string remote,
                              std::shared_ptr<net::ssl::context> context,
                              std::shared_ptr<const http::Handler> handler) {
  ++recorder.connections;
  boost::system::error_code ec;
  tls::Stream stream(std::move(socket), *context);
  co_await stream.async_handshake(net::ssl::stream_base::server,
                                  net::redirect_error(net::use_awaitable, ec));
  if (!ec) co_await serveHttp2(stream, std::move(remote), *handler);
  --recorder.connections;
}

}  // namespace

bool writeTestCertificate(const std::string& dir) {
  // -nodes leaves the key unencrypted, so the server can load it without a passphrase.
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" + dir +
      "/key.pem' -out '" + dir + "/cert.pem' -days 2 -subj /CN=127.0.0.1 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

std::string patternBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = patternByte(i);
  return s;
}

// Members are destroyed in reverse order: the guards, which refer to the loops, go before them.
struct TestServer::State {
  std::shared_ptr<net::ssl::context> context =
      std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  std::vector<std::unique_ptr<net::io_context>> loops;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  int port = 0;
};

TestServer::TestServer(const std::string& certFile, const std::string& keyFile, int port, int loops,
                       http::Handler handler)
    : state(std::make_unique<State>()) {
  auto answer = std::make_shared<const http::Handler>(handler ? std::move(handler) : fixedHandler);
  state->context->use_certificate_chain_file(certFile);
  state->context->use_private_key_file(keyFile, net::ssl::context::pem);
  SSL_CTX_set_alpn_select_cb(state->context->native_handle(), selectH2, nullptr);
  std::vector<net::io_context*> loopList;
  for (int i = 0; i < loops; ++i) {
    state->loops.push_back(std::make_unique<net::io_context>(1));
    // Keeps run() from returning while a loop has nothing to do.
    state->guards.push_back(net::make_work_guard(*state->loops.back()));
    loopList.push_back(state->loops.back().get());
  }
  // The server's own accept path, on this server's loops.
  auto [listeners, err] = http::openOnLoops(loopList, "127.0.0.1:" + std::to_string(port));
  // Thrown before any thread starts, so there is nothing to join.
  if (err) throw std::runtime_error(err.text());
  // Read back from the socket, since port 0 lets the system choose.
  state->port = listeners.acceptors.front().local_endpoint().port();
  auto context = state->context;
  (void)http::acceptOnLoops(
      std::move(listeners), [context, answer](tcp::socket socket, std::string remote) {
        auto executor = socket.get_executor();
        net::co_spawn(executor, serveOne(std::move(socket), std::move(remote), context, answer),
                      net::detached);
      });
  // Started last, when the acceptors are in place; the reference holds because the loops sit
  // behind unique_ptr.
  for (auto& loop : state->loops) state->threads.emplace_back([&l = *loop] { l.run(); });
}

TestServer::~TestServer() {
  // stop() ends run() in spite of the work guards. Joining comes next, so state is torn down with
  // no thread left in it.
  for (auto& loop : state->loops) loop->stop();
  for (auto& t : state->threads) t.join();
}

int TestServer::port() const { return state->port; }
// These values belong to the process, not to this server alone.
int TestServer::openConnections() const { return recorder.connections; }
int TestServer::runningHandlers() const { return recorder.handlers; }
std::int64_t TestServer::stallProgress() const { return recorder.stall; }

std::vector<std::string> TestServer::events() const {
  // Copies under the lock, since handlers append from the loop threads.
  std::lock_guard lock(recorder.mutex);
  return recorder.events;
}

}  // namespace vessard::http2::testing
