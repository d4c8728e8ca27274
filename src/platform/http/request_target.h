// Splitting a request target into the fields of a Request: the percent-decoded path, the raw
// query and, for an absolute target, the host.
//
// Forms understood: "*", origin form "/a/b?q", absolute form "http://host/a?q" (any scheme),
// and, for CONNECT only, authority form "host:443" (no path). Anything else, and a '%' not
// followed by two hex digits in the path, is refused. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/request.h"

namespace vessard::http {

// Decodes "%XX" escapes into out (replacing its contents); false on a malformed escape.
bool percentDecode(std::string_view in, std::string& out);

// Fills r.path, r.rawQuery, r.hasQuery and (absolute and authority forms) r.host from target.
// Returns false when the target is not a form the server accepts.
bool parseRequestTarget(std::string_view method, std::string_view target, Request& r);

// Escapes a decoded path for a "Location" field: bytes outside the characters allowed in a
// URL path become "%XX".
std::string escapePath(std::string_view path);

}  // namespace vessard::http
