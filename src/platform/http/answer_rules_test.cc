/*
 * Runs the shared request and answer rules on small tables of fields, statuses, strings and
 * versions, with values close to the limits where the result flips. The rules are called directly
 * on headers and requests built here, with no connection or session.
 */
#include "platform/http/answer_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vessard::http {
namespace {

// Uses add, not set, so repeated names stay separate fields; the second-field and first-length
// cases rely on it.
Headers fieldsOf(const std::vector<std::pair<std::string, std::string>>& list) {
  Headers h;
  for (const auto& [name, value] : list) h.add(name, value);
  return h;
}

TEST(AnswerRules, CloseAndLength) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> fields;
    bool close;
    std::int64_t length;
  };
  // Both rules run on each case, so a Connection field must not yield a length, nor a length a
  // close. The largest length is 2^63-1, and one more must give -1 rather than wrap.
  const Case cases[] = {
      {"nothing", {}, false, -1},
      {"close", {{"Connection", "close"}}, true, -1},
      {"close among tokens, any case", {{"Connection", "keep-alive, Close "}}, true, -1},
      {"close in a second field", {{"Connection", "x"}, {"connection", "close"}}, true, -1},
      {"a token that only contains close", {{"Connection", "closed, xclose"}}, false, -1},
      {"length", {{"Content-Length", " 4096 "}}, false, 4096},
      {"length zero", {{"Content-Length", "0"}}, false, 0},
      {"largest length", {{"Content-Length", "9223372036854775807"}}, false, INT64_MAX},
      {"length that overflows", {{"Content-Length", "9223372036854775808"}}, false, -1},
      {"negative length", {{"Content-Length", "-1"}}, false, -1},
      {"length with junk", {{"Content-Length", "12a"}}, false, -1},
      {"empty length", {{"Content-Length", ""}}, false, -1},
      {"the first length counts", {{"content-length", "3"}, {"Content-Length", "7"}}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Headers h = fieldsOf(c.fields);
    EXPECT_EQ(asksToClose(h), c.close);
    EXPECT_EQ(declaredLength(h), c.length);
  }
}

TEST(AnswerRules, StatusesWithBody) {
  // 199 and 200 are the two sides of the lower limit. 304 is a single gap, so 303 and 305 must
  // pass.
  for (int status : {100, 101, 199, 204, 304}) EXPECT_FALSE(statusAllowsBody(status)) << status;
  for (int status : {200, 201, 206, 299, 301, 303, 305, 404, 500, 999}) {
    EXPECT_TRUE(statusAllowsBody(status)) << status;
  }
}

TEST(AnswerRules, ControlCharacters) {
  EXPECT_FALSE(hasControlCharacter(""));
  // Tab is the one allowed character below space, ~ is 0x7e, one below DEL, and the last two bytes
  // must not be taken as negative.
  EXPECT_FALSE(hasControlCharacter("a\tb ~\x80\xff"));
  for (const char* value : {"a\x01", "\x1f", "a\rb", "a\nb", "\x7f"}) {
    EXPECT_TRUE(hasControlCharacter(value)) << value;
  }
  // The explicit length keeps the NUL in the string; without it the text would end after the a.
  EXPECT_TRUE(hasControlCharacter(std::string("a\0b", 3)));
}

TEST(AnswerRules, CloseAfterAnswerByVersion) {
  struct Case {
    int major, minor;
    const char* want;
  } cases[] = {{1, 0, ""}, {1, 1, "close"}, {2, 0, "close"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    Request r;
    r.protoMajor = c.major;
    r.protoMinor = c.minor;
    Headers h;
    closeAfterAnswer(h, r);
    EXPECT_EQ(h.get("Connection"), c.want);
  }
}

}  // namespace
}  // namespace vessard::http
