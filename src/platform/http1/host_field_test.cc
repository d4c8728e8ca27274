#include "platform/http1/host_field.h"

#include <gtest/gtest.h>

#include <string>

namespace vessard::http {
namespace {

TEST(IsValidHostField, Table) {
  struct Case {
    std::string value;
    bool want;
  } cases[] = {
      // Registered names and IPv4 addresses, with and without a port.
      {"example.com", true},
      {"example.com:8080", true},
      {"a:99999", true},  // digits only; the range is not checked
      {"a:", true},       // an empty port
      {"127.0.0.1", true},
      {"127.0.0.1:80", true},
      {"", true},
      {":80", true},  // an empty registered name
      {"xn--bcher-kva.example", true},
      {"a_b~c!$&'()*+,;=", true},
      {"%41bc", true},
      // IP literals.
      {"[::1]", true},
      {"[::1]:80", true},
      {"[2001:db8::7]:443", true},
      {"[::ffff:192.0.2.1]", true},
      {"[v1.fe80::a+en1]", true},
      // Refused.
      {"a b", false},
      {"a:b:c", false},
      {"[::1", false},
      {"x:8o", false},
      {"::1", false},  // an IPv6 address needs its brackets
      {"[::1]80", false},
      {"[::1]:8o", false},
      {"[1.2.3.4]", false},
      {"[::g]", false},
      {"[]", false},
      {"[v.x]", false},
      {"[v1.]", false},
      {"a/b", false},
      {"a@b", false},
      {"a%4", false},
      {"a%zz", false},
      {"a\tb", false},
      {"caf\xc3\xa9", false},
      {"a:-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(isValidHostField(c.value), c.want);
  }
}

}  // namespace
}  // namespace vessard::http
