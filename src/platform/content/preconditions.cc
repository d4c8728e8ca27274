/*
 * Decides from a request's conditional fields whether and how to serve it. Fields of one name are
 * first joined into one value; the checks then run in a fixed order, and the first that decides
 * returns.
 */
#include "platform/content/preconditions.h"

#include <string>
#include <string_view>

#include "platform/text/ascii.h"

namespace vessard::content {

using http::Headers;
using http::Request;
namespace {

// Every field of that name joined into one list value, trimmed; "" when there is none.
std::string combinedValue(const Headers& h, std::string_view name) {
  std::string out;
  for (std::string_view v : h.values(name)) {
    v = trimBlanks(v);
    // Skipping blank fields keeps "*" beside an empty field the wildcard, while two "*" fields
    // join to "*, *", which is not.
    if (v.empty()) continue;
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

}  // namespace

PreconditionVerdict evaluatePreconditions(const Request& r) {
  bool getOrHead = r.method == "GET" || r.method == "HEAD";

  std::string ifMatch = combinedValue(r.header, "If-Match");
  if (!ifMatch.empty() && ifMatch != "*") return PreconditionVerdict::preconditionFailed;

  if (combinedValue(r.header, "If-None-Match") == "*") {
    return getOrHead ? PreconditionVerdict::notModified : PreconditionVerdict::preconditionFailed;
  }

  if (getOrHead && !combinedValue(r.header, "If-Range").empty()) {
    return PreconditionVerdict::serveIgnoringRange;
  }
  return PreconditionVerdict::serve;
}

}  // namespace vessard::content
