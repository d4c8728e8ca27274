/*
 * Runs parseDuration over a table of accepted and refused texts, then pins the wording of the
 * reasons. The table checks only that a refused text gives an error, not which one.
 */
#include "config/duration.h"

#include <gtest/gtest.h>

namespace vessard {
namespace {

// The limit is 24 days, or 24 * 24 * 60 = 34560 minutes; 34560.001m is 60 ms past it.
TEST(ParseDuration, Table) {
  struct Case {
    const char* text;
    long long ms;  // -1: refused
  } cases[] = {
      {"500ms", 500},
      {"10s", 10'000},
      {"2m", 120'000},
      {"1.5s", 1'500},
      {"0.25m", 15'000},
      {"1ms", 1},
      {"1.9ms", 1},  // below a millisecond is dropped
      {"007s", 7'000},
      {"0000000000010s", 10'000},
      {"34560m", 34'560LL * 60'000},  // the largest
      {"34560.001m", -1},
      {"999999999999m", -1},
      {"0s", -1},
      {"0ms", -1},
      {"0.0s", -1},
      {"0.5ms", -1},
      {"-5s", -1},
      {"10", -1},
      {"s", -1},
      {"1.s", -1},
      {".5s", -1},
      {"1,5s", -1},
      {"10 s", -1},
      {" 10s", -1},
      {"10sec", -1},
      {"10h", -1},
      {"1e3ms", -1},
      {"+1s", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [d, err] = parseDuration(c.text);
    if (c.ms < 0) {
      EXPECT_TRUE(err);
    } else {
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(d.count(), c.ms);
    }
  }
}

TEST(ParseDuration, ReasonsSayWhatIsWrong) {
  EXPECT_EQ(parseDuration("0s").second.text(), "must be above zero");
  EXPECT_EQ(parseDuration("-1s").second.text(), "must be above zero");
  // 100 microseconds is above zero, so the reason differs from that for 0s.
  EXPECT_EQ(parseDuration("0.1ms").second.text(), "must be at least 1ms");
  EXPECT_EQ(parseDuration("1h").second.text(),
            "want a decimal number and a unit, ms, s or m, as in 500ms, 10s or 2m");
  // Six digits pass the limit on length, so it is the final comparison with maxDuration that
  // refuses this one.
  EXPECT_EQ(parseDuration("100000m").second.text(), "must be at most 34560m");
}

}  // namespace
}  // namespace vessard
