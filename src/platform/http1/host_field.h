// The form of an HTTP/1.x "Host" field value: host [ ":" port ], where host is a bracketed
// IPv6 literal (or a bracketed future-version literal "[v1.x]"), an IPv4 address or a
// registered name, and port is decimal digits, possibly none. A registered name is made of
// letters, digits, "-._~", "!$&'()*+,;=" and "%XX" escapes, and may be empty, so an empty
// value passes. Nothing is resolved and no port range is checked. A pure function; any thread.
#pragma once

#include <string_view>

namespace vessard::http {

bool isValidHostField(std::string_view value);

}  // namespace vessard::http
