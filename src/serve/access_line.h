// The text of one access log line, without its newline:
//
//   ADDR HOST "METHOD TARGET PROTO" STATUS LENGTH "ENCODING" "REFERER" "USER-AGENT"
//
// LENGTH and ENCODING are the answer's first "Content-Length" and "Content-Encoding" as the
// handler left them ("0" and "-" when absent or empty); REFERER and USER-AGENT the request's
// first values, empty when absent. Every value is copied unchanged, without escaping. Pure.
#pragma once

#include <cstdint>
#include <string>

#include "platform/http/headers.h"
#include "platform/http/request.h"

namespace vessard {

std::string formatAccessLine(const http::Request& r, const http::Headers& answer,
                             std::int64_t status);

}  // namespace vessard
