/*
 * The first test takes the process from not counting to counting and compares the sums over four
 * finished threads with exact figures; the second checks how version numbers map to protocols. No
 * call clears the counters, so the zeroes have to be checked before enableCounting.
 */
#include "platform/metrics/serving_counters.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vessard::metrics {
namespace {

std::uint64_t answers(const Totals& t, Proto p, int code) {
  return t.answers[static_cast<std::size_t>(p)][static_cast<std::size_t>(code)];
}

// One test, in order: counting is process-wide and starts off.
TEST(ServingCounters, OffThenSummedOverThreads) {
  countAnswer(Proto::http11, 200);
  countBodyBytes(Proto::http11, 10);
  { OpenConnection c(ConnectionProto::http1); }
  Totals before = sumCounters();
  EXPECT_EQ(answers(before, Proto::http11, 200), 0u);
  EXPECT_EQ(before.bodyBytes[1], 0u);

  enableCounting();
  constexpr int threads = 4;
  constexpr int perThread = 10000;
  std::vector<std::thread> loops;
  for (int i = 0; i < threads; ++i) {
    loops.emplace_back([i] {
      for (int n = 0; n < perThread; ++n) {
        countAnswer(Proto::http2, 200);
        countBodyBytes(Proto::http2, 3);
        // i runs from 0 to 3: threads 1 and 3 count HTTP/1.0, threads 0 and 2 HTTP/1.1, which
        // gives 20000 answers for each protocol.
        countAnswer(i % 2 ? Proto::http10 : Proto::http11, 404);
      }
      countAnswer(Proto::http11, 999);
      countBodyBytes(Proto::http11, 1);
      countAnswer(Proto::http11, 1000);  // outside the table: not counted
      countAnswer(Proto::http11, -1);
      // Opened and closed on this thread: the gauge ends where it began.
      OpenConnection open(ConnectionProto::http2);
    });
  }
  // Joining makes the threads' relaxed stores visible here, so the sums can be compared for
  // equality.
  for (auto& t : loops) t.join();
  // Still alive when the sum is taken, so the http1 gauge reads 1.
  OpenConnection stillOpen(ConnectionProto::http1);
  Totals t = sumCounters();
  EXPECT_EQ(answers(t, Proto::http2, 200), std::uint64_t{threads} * perThread);
  EXPECT_EQ(answers(t, Proto::http10, 404), std::uint64_t{threads / 2} * perThread);
  EXPECT_EQ(answers(t, Proto::http11, 404), std::uint64_t{threads / 2} * perThread);
  EXPECT_EQ(answers(t, Proto::http11, 999), std::uint64_t{threads});
  // 4 threads * 10000 rounds * 3 bytes = 120000.
  EXPECT_EQ(t.bodyBytes[static_cast<std::size_t>(Proto::http2)],
            std::uint64_t{threads} * perThread * 3);
  EXPECT_EQ(t.bodyBytes[static_cast<std::size_t>(Proto::http11)], std::uint64_t{threads});
  EXPECT_EQ(t.connectionsOpen[0], 1);
  EXPECT_EQ(t.connectionsOpen[1], 0);
}

TEST(ServingCounters, ProtocolOfARequest) {
  EXPECT_EQ(protoOf(1, 0), Proto::http10);
  EXPECT_EQ(protoOf(1, 1), Proto::http11);
  EXPECT_EQ(protoOf(2, 0), Proto::http2);
  EXPECT_EQ(protoLabel(Proto::http2), "HTTP/2.0");
}

}  // namespace
}  // namespace vessard::metrics
