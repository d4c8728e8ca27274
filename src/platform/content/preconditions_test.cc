/*
 * Runs a table of requests through evaluatePreconditions and compares the verdicts. Rows with
 * several fields show which one decides: a failing If-Match comes before If-None-Match, whose
 * wildcard in turn comes before If-Range.
 */
#include "platform/content/preconditions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vessard::content {
namespace {

using V = PreconditionVerdict;

struct Case {
  const char* name;
  // Compared exactly, case included: "get" is not GET, so with it the If-None-Match wildcard gives
  // preconditionFailed instead of notModified.
  std::string method;
  // Name and value pairs, added in this order; a name may appear twice. The If-Match fields "*"
  // and "\"a\"" must both reach the evaluation, where they join to one list that is no longer the
  // wildcard and so fails.
  std::vector<std::pair<std::string, std::string>> fields;
  PreconditionVerdict want;
};

// The order of a row's fields is not the order of evaluation: a row that lists the If-None-Match
// wildcard ahead of a failing If-Match still expects preconditionFailed. Empty values give the
// same verdict as absent fields.
TEST(EvaluatePreconditions, Table) {
  const Case cases[] = {
      {"no fields", "GET", {}, V::serve},
      {"unrelated field", "GET", {{"Range", "bytes=0-0"}}, V::serve},

      {"If-Match wildcard passes", "GET", {{"If-Match", "*"}}, V::serve},
      {"If-Match wildcard with blanks", "GET", {{"If-Match", " * "}}, V::serve},
      {"If-Match tag fails", "GET", {{"If-Match", "\"abc\""}}, V::preconditionFailed},
      {"If-Match weak tag fails", "HEAD", {{"If-Match", "W/\"abc\""}}, V::preconditionFailed},
      {"If-Match wildcard in a list is a tag",
       "GET",
       {{"If-Match", "\"a\", *"}},
       V::preconditionFailed},
      {"If-Match second field with a tag",
       "GET",
       {{"If-Match", "*"}, {"If-Match", "\"a\""}},
       V::preconditionFailed},
      {"If-Match empty is not looked at", "GET", {{"If-Match", ""}}, V::serve},
      {"If-Match name in any case", "GET", {{"if-match", "\"a\""}}, V::preconditionFailed},
      {"If-Match fails before If-None-Match",
       "GET",
       {{"If-None-Match", "*"}, {"If-Match", "\"a\""}},
       V::preconditionFailed},

      {"If-Unmodified-Since ignored",
       "GET",
       {{"If-Unmodified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}},
       V::serve},
      {"If-Modified-Since ignored",
       "GET",
       {{"If-Modified-Since", "Sat, 01 Jan 2000 00:00:00 GMT"}},
       V::serve},

      {"If-None-Match wildcard GET", "GET", {{"If-None-Match", "*"}}, V::notModified},
      {"If-None-Match wildcard HEAD", "HEAD", {{"If-None-Match", "*"}}, V::notModified},
      {"If-None-Match wildcard POST", "POST", {{"If-None-Match", "*"}}, V::preconditionFailed},
      {"If-None-Match wildcard lower-case method",
       "get",
       {{"If-None-Match", "*"}},
       V::preconditionFailed},
      {"If-None-Match tag passes", "GET", {{"If-None-Match", "\"abc\""}}, V::serve},
      {"If-None-Match wildcard in a list passes", "GET", {{"If-None-Match", "\"a\", *"}}, V::serve},
      {"If-None-Match after passing If-Match",
       "GET",
       {{"If-Match", "*"}, {"If-None-Match", "*"}},
       V::notModified},
      {"If-None-Match wins over If-Range",
       "GET",
       {{"If-Range", "x"}, {"If-None-Match", "*"}},
       V::notModified},

      {"If-Range GET", "GET", {{"If-Range", "\"abc\""}}, V::serveIgnoringRange},
      {"If-Range HEAD",
       "HEAD",
       {{"If-Range", "Sat, 01 Jan 2000 00:00:00 GMT"}},
       V::serveIgnoringRange},
      {"If-Range other method not looked at", "POST", {{"If-Range", "\"abc\""}}, V::serve},
      {"If-Range empty", "GET", {{"If-Range", ""}}, V::serve},
      {"If-Range with passing tag preconditions",
       "GET",
       {{"If-Match", "*"}, {"If-None-Match", "\"x\""}, {"If-Range", "\"x\""}},
       V::serveIgnoringRange},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as the check below is the same line for every row.
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that no field carries over into the next one.
    http::Request r;
    r.method = c.method;
    for (const auto& [name, value] : c.fields) r.header.add(name, value);
    // A mismatch is recorded without ending the loop, so the remaining rows still run.
    EXPECT_EQ(evaluatePreconditions(r), c.want);
  }
}

}  // namespace
}  // namespace vessard::content
