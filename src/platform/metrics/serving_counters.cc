/*
 * Each count function tests one process-wide flag, finds the calling thread's block through a
 * thread-local pointer and bumps a cell in it. The mutex is taken when a thread counts for the
 * first time and while sumCounters adds the blocks up, not for ordinary increments. The list owns
 * the blocks, so the figures of a thread that has ended stay in later sums.
 */
#include "platform/metrics/serving_counters.h"

#include <memory>
#include <mutex>
#include <vector>

namespace vessard::metrics {

namespace {

std::atomic<bool> enabled{false};

struct alignas(64) LoopCounters {
  std::array<std::array<std::atomic<std::uint64_t>, statusLimit>, protoCount> answers{};
  std::array<std::atomic<std::uint64_t>, protoCount> bodyBytes{};
  std::array<std::atomic<std::int64_t>, connectionProtoCount> open{};
};

// Every block ever handed out; appended once per counting thread, read by scrapes.
std::mutex blocksMutex;
std::vector<std::unique_ptr<LoopCounters>> blocks;  // guarded by blocksMutex

thread_local LoopCounters* mine = nullptr;

LoopCounters& local() {
  if (mine == nullptr) {
    auto block = std::make_unique<LoopCounters>();
    mine = block.get();
    std::lock_guard lock(blocksMutex);
    blocks.push_back(std::move(block));
  }
  return *mine;
}

// The only writer of c is this thread, so a plain load and store cannot lose an update.
template <class T>
void add(std::atomic<T>& c, T n) {
  c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

}  // namespace

std::string_view protoLabel(Proto p) {
  switch (p) {
    case Proto::http10:
      return "HTTP/1.0";
    case Proto::http11:
      return "HTTP/1.1";
    case Proto::http2:
      return "HTTP/2.0";
  }
  return "";
}

std::string_view protoLabel(ConnectionProto p) {
  return p == ConnectionProto::http1 ? "HTTP/1.x" : "HTTP/2.0";
}

Proto protoOf(int major, int minor) {
  if (major >= 2) return Proto::http2;
  return minor == 0 ? Proto::http10 : Proto::http11;
}

void enableCounting() { enabled.store(true, std::memory_order_relaxed); }

bool counting() { return enabled.load(std::memory_order_relaxed); }

void countAnswer(Proto proto, int status) {
  // The status is itself the index, so 999 is the last one counted; 1000 and -1 leave before
  // local() can create a block.
  if (!counting() || status < 0 || static_cast<std::size_t>(status) >= statusLimit) return;
  add(local().answers[static_cast<std::size_t>(proto)][static_cast<std::size_t>(status)],
      std::uint64_t{1});
}

void countBodyBytes(Proto proto, std::uint64_t n) {
  if (counting() && n > 0) add(local().bodyBytes[static_cast<std::size_t>(proto)], n);
}

void connectionOpened(ConnectionProto proto) {
  if (counting()) add(local().open[static_cast<std::size_t>(proto)], std::int64_t{1});
}

void connectionClosed(ConnectionProto proto) {
  // The cells are signed so that a block may hold -1: if a close ran on another thread than its
  // open, the sum would still come to 0.
  if (counting()) add(local().open[static_cast<std::size_t>(proto)], std::int64_t{-1});
}

Totals sumCounters() {
  Totals t;
  // Held for the whole loop, since a push_back from a new thread may move the vector's storage.
  std::lock_guard lock(blocksMutex);
  for (const auto& b : blocks) {
    for (std::size_t p = 0; p < protoCount; ++p) {
      for (std::size_t s = 0; s < statusLimit; ++s) {
        t.answers[p][s] += b->answers[p][s].load(std::memory_order_relaxed);
      }
      t.bodyBytes[p] += b->bodyBytes[p].load(std::memory_order_relaxed);
    }
    for (std::size_t p = 0; p < connectionProtoCount; ++p) {
      t.connectionsOpen[p] += b->open[p].load(std::memory_order_relaxed);
    }
  }
  return t;
}

// counted keeps the flag as it was at the opening, so a connection opened before enableCounting
// does not later take away a 1 that was never added.
OpenConnection::OpenConnection(ConnectionProto proto) : proto(proto), counted(counting()) {
  if (counted) connectionOpened(proto);
}

OpenConnection::~OpenConnection() {
  if (counted) connectionClosed(proto);
}

}  // namespace vessard::metrics
