// A TLS server on 127.0.0.1 that speaks only HTTP/2, through the real session and the
// router, with a fixed set of handlers: for the session's tests and for measuring it by hand.
// Not part of the vessard binary.
//
// Handlers, by path:
//   /bytes/N    N pattern bytes with "Content-Length", written 10,000 at a time
//   /file/N     the same N bytes from a temporary file through FileSpanWriter
//   /nolength/N N pattern bytes, no "Content-Length"
//   /empty      nothing at all;  /status/C  status C, nothing else
//   /short      "Content-Length: 100", then only 50 bytes
//   /long       "Content-Length: 10", then a 20-byte Write
//   /hop        connection-specific fields and a mixed-case one, then "ok"
//   /close      "Connection: close", then "bye"
//   /echo       the request as the handler saw it, one item a line
//   /stall      64 MiB, written until a Write fails
//   /throw      throws after fixing the status
// /long, /file, /stall and failed pattern writes record a line in events() for the tests.
//
// The server owns its loops and threads; the destructor stops and joins them. Counters are
// safe to read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/handler.h"

namespace vessard::http2::testing {

// The byte at offset i of every pattern body.
inline char patternByte(std::uint64_t i) { return static_cast<char>('0' + i * 7 % 61); }
std::string patternBytes(std::size_t n);

// Writes a self-signed certificate for 127.0.0.1 and its key to dir/cert.pem and dir/key.pem
// with the openssl command; false when that fails.
bool writeTestCertificate(const std::string& dir);

class TestServer {
 public:
  // Listens on 127.0.0.1:port (0: a free one) with the given number of event loops, answering
  // through handler, or through the fixed handlers above when it is empty.
  TestServer(const std::string& certFile, const std::string& keyFile, int port = 0, int loops = 1,
             http::Handler handler = {});
  ~TestServer();

  int port() const;
  int openConnections() const;
  int runningHandlers() const;
  std::int64_t stallProgress() const;  // body bytes /stall has had accepted
  std::vector<std::string> events() const;

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace vessard::http2::testing
