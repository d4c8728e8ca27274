// A small server on the real HTTP platform with fixed handlers, for end-to-end tests of the
// platform and for benchmarks. Usage:
//   http_test_server [--listen ADDR] [--tls ADDR CERT KEY] [--root DIR]
// Paths: /echo (the request as the handler saw it, chunked), /sized?n=N (N bytes with their
// length), /short?n=N (length N+10, N bytes sent), /long?n=N (length N, N+10 bytes written),
// /stream?n=N (N bytes in 1000-byte writes, no length), /close ("Connection: close"),
// /file/NAME (a file of DIR through the file-span writer). Everything else is 404.
// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/log/logger.h"
#include "platform/server/server.h"

using namespace vessard;
using namespace vessard::http;

namespace {

std::string root = ".";

std::size_t queryNumber(const Request& r) {
  std::string_view q = r.rawQuery;
  if (q.substr(0, 2) != "n=") return 0;
  return std::strtoull(std::string(q.substr(2)).c_str(), nullptr, 10);
}

net::awaitable<void> serveFile(ResponseWriter& w, const Request& r) {
  std::string path = root + "/" + r.path.substr(6);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    w.WriteHeader(404);
    co_return;
  }
  struct stat st;
  ::fstat(fd, &st);
  w.Header().set("Content-Length", std::to_string(st.st_size));
  w.Header().set("Content-Type", "application/octet-stream");
  if (FileSpanWriter* spans = w.fileSpans()) {
    (void)co_await spans->WriteFileSpan(fd, 0, st.st_size);
  }
  ::close(fd);
}

net::awaitable<void> handle(ResponseWriter& w, const Request& r) {
  std::size_t n = queryNumber(r);
  if (r.path == "/echo") {
    std::string body = "method=" + r.method + "\ntarget=" + r.target + "\npath=" + r.path +
                       "\nquery=" + r.rawQuery + "\nproto=" + r.proto + "\nhost=" + r.host +
                       "\nremote=" + r.remoteAddr + "\n";
    for (const auto& [name, value] : r.header.fields()) body += name + ": " + value + "\n";
    w.Header().set("Content-Type", "text/plain");
    (void)co_await w.Write(body);
  } else if (r.path == "/sized" || r.path == "/short" || r.path == "/long") {
    std::size_t declared = r.path == "/short" ? n + 10 : n;
    std::size_t written = r.path == "/long" ? n + 10 : n;
    w.Header().set("Content-Length", std::to_string(declared));
    auto result = co_await w.Write(std::string(written, 'x'));
    if (result.err) w.Header().set("X-Ignored", "after the head");
  } else if (r.path == "/stream") {
    std::string piece(1000, 's');
    for (std::size_t done = 0; done < n; done += piece.size()) {
      auto result = co_await w.Write(std::string_view(piece).substr(0, n - done));
      if (result.err) break;
    }
  } else if (r.path == "/close") {
    w.Header().set("Connection", "close");
    (void)co_await w.Write("bye\n");
  } else if (r.path.rfind("/file/", 0) == 0) {
    co_await serveFile(w, r);
  } else {
    w.WriteHeader(404);
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string listen, tlsListen, cert, key;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--listen" && i + 1 < argc) {
      listen = argv[++i];
    } else if (a == "--tls" && i + 3 < argc) {
      tlsListen = argv[++i];
      cert = argv[++i];
      key = argv[++i];
    } else if (a == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--listen ADDR] [--tls ADDR CERT KEY] [--root DIR]\n",
                   argv[0]);
      return 2;
    }
  }
  startWorkers();
  if (!tlsListen.empty()) {
    std::thread([=] {
      logLine(listenAndServeTLS(tlsListen, cert, key, handle).text());
      _exit(1);
    }).detach();
  }
  if (!listen.empty()) {
    logLine(listenAndServe(listen, handle).text());
    _exit(1);
  }
  for (;;) pause();
}
