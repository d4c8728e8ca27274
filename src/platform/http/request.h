// One HTTP request as every protocol hands it to the router and the handler.
//
// HTTP/1.x and HTTP/2 sessions fill the same record, so nothing past the router knows which
// protocol carried a request. A Request belongs to the task that serves it.
#pragma once

#include <string>

#include "platform/http/headers.h"

namespace vessard::http {

struct Request {
  std::string method;      // as sent ("GET", "FOO")
  std::string target;      // the request target exactly as sent (HTTP/2: :path), query included
  std::string path;        // the target's path, percent-decoded; empty when the target has none
  std::string rawQuery;    // what followed the first '?', undecoded; empty when none
  bool hasQuery = false;   // whether the target held a '?'
  std::string proto;       // "HTTP/1.0", "HTTP/1.1" or "HTTP/2.0"
  int protoMajor = 1;
  int protoMinor = 1;
  Headers header;          // request fields in the order received (HTTP/2: not the pseudo-fields)
  std::string remoteAddr;  // "127.0.0.1:5555" or "[::1]:5555"
  std::string host;        // Host field, HTTP/2 authority, or an absolute target's host; or ""
};

}  // namespace vessard::http
