/*
 * Fills a Request from Beast's parse events, which arrive as the request line, then each field,
 * then the end of the header. Each step relies on what the earlier ones stored: the fields need
 * the version, and the Host check needs the complete field list. Setting the error code refuses
 * the request, while an unknown coding or an expectation is only noted for the caller to ask
 * about.
 */
#include "platform/http1/request_parser.h"

#include <boost/beast/http/error.hpp>
#include <limits>

#include "platform/http/answer_rules.h"
#include "platform/http/request_target.h"
#include "platform/http1/host_field.h"
#include "platform/text/ascii.h"

namespace vessard::http {

namespace bh = boost::beast::http;

namespace {

// Whether every coding of a "Transfer-Encoding" list is chunked (empty elements aside).
bool namesOnlyChunked(std::string_view list) {
  return forEachListItem(list, [](std::string_view piece) {
    std::string_view coding = trimBlanks(piece);
    return coding.empty() || equalFold(coding, "chunked");
  });
}

}  // namespace

// Eager parsing lets one put() go on from the header into the body. The host must start empty,
// because on_header_impl fills it only when nothing has done so before.
RequestParser::RequestParser(Request& r) : req(r) {
  header_limit(std::numeric_limits<std::uint32_t>::max());
  body_limit(std::numeric_limits<std::uint64_t>::max());
  eager(true);
  req.header.clear();
  req.host.clear();
}

void RequestParser::on_request_impl(bh::verb, string_view method, string_view target, int version,
                                    error_code& ec) {
  req.method.assign(method.data(), method.size());
  req.target.assign(target.data(), target.size());
  httpVersion = version;
  // Beast passes the version as major * 10 + minor, so 11 splits into 1 and 1.
  req.protoMajor = version / 10;
  req.protoMinor = version % 10;
  req.proto = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  if (version != 10 && version != 11) {
    ec = bh::error::bad_version;
    return;
  }
  if (!parseRequestTarget({method.data(), method.size()}, {target.data(), target.size()}, req)) {
    ec = bh::error::bad_target;
  }
}

// The base class declares this pure virtual, so it must exist even though a request parser has no
// status line to report.
void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = bh::error::bad_method;
}

void RequestParser::on_field_impl(bh::field, string_view name, string_view value, error_code& ec) {
  if (hasControlCharacter({value.data(), value.size()})) {
    ec = bh::error::bad_value;
    return;
  }
  req.header.add({name.data(), name.size()}, {value.data(), value.size()});
  // The length test is a cheap filter before the case-blind comparison. Once set, the flag stays
  // set, even if a later field names only chunked.
  if (name.size() == 17 && equalFold({name.data(), name.size()}, "Transfer-Encoding") &&
      !namesOnlyChunked({value.data(), value.size()})) {
    unknownCoding = true;
  }
  if (name.size() == 6 && equalFold({name.data(), name.size()}, "Expect") && httpVersion == 11 &&
      equalFold({value.data(), value.size()}, "100-continue")) {
    expectContinue = true;
  }
}

// Runs after the last field, since only then can a missing or second Host be told.
void RequestParser::on_header_impl(error_code& ec) {
  std::size_t hosts = 0;
  std::string_view host;
  for (const auto& [name, value] : req.header.fields()) {
    if (name.size() == 4 && equalFold(name, "Host")) {
      ++hosts;
      host = value;
    }
  }
  // Without a Host the view is empty and would pass the form check, so the HTTP/1.1 case needs its
  // own test.
  if (hosts > 1 || (hosts == 0 && httpVersion == 11) || !isValidHostField(host)) {
    ec = bh::error::bad_value;
    return;
  }
  // A host already set, as parsing the target may do, takes precedence over the field.
  if (req.host.empty()) req.host.assign(host);
}

bool hasFoldedLine(std::string_view block) {
  // Only bytes that follow an LF are examined, so the start of the first line is not; an LF at the
  // very end has nothing after it.
  for (std::size_t i = block.find('\n'); i != std::string_view::npos && i + 1 < block.size();
       i = block.find('\n', i + 1)) {
    if (block[i + 1] == ' ' || block[i + 1] == '\t') return true;
  }
  return false;
}

}  // namespace vessard::http
