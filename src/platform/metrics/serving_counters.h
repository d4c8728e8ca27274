// What the content listeners have answered, counted where answers leave: one set of counters
// per worker loop, summed only when someone asks (a scrape).
//
// Each thread that counts gets its own block, on cache lines no other thread writes, and is
// its only writer: an increment is a relaxed load and store, no locked instruction and no
// shared line per request. sumCounters reads every block with relaxed loads from any thread;
// a sum taken while requests run is a moment's figure, each counter whole. Blocks live until
// the process ends.
//
// Counting is off until enableCounting (called once at start-up, before any listener, when
// someone can read the figures); when off, the count functions return at once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace vessard::metrics {

// A request's protocol, as it labels the request and byte counters.
enum class Proto { http10, http11, http2 };
inline constexpr std::size_t protoCount = 3;
// A connection's protocol family, as it labels the open connection gauge.
enum class ConnectionProto { http1, http2 };
inline constexpr std::size_t connectionProtoCount = 2;
// Status codes are 100 to 999; the tables are indexed by the code itself.
inline constexpr std::size_t statusLimit = 1000;

std::string_view protoLabel(Proto p);            // "HTTP/1.0", "HTTP/1.1", "HTTP/2.0"
std::string_view protoLabel(ConnectionProto p);  // "HTTP/1.x", "HTTP/2.0"
Proto protoOf(int major, int minor);

void enableCounting();
bool counting();

// One answer sent with this status; body bytes that went out (counted as they leave, so an
// answer cut short counts what was sent).
void countAnswer(Proto proto, int status);
void countBodyBytes(Proto proto, std::uint64_t n);
void connectionOpened(ConnectionProto proto);
void connectionClosed(ConnectionProto proto);

struct Totals {
  std::array<std::array<std::uint64_t, statusLimit>, protoCount> answers{};
  std::array<std::uint64_t, protoCount> bodyBytes{};
  std::array<std::int64_t, connectionProtoCount> connectionsOpen{};
};

Totals sumCounters();

// Counts one connection on the calling thread for as long as it lives (opened and closed on
// the same thread, so the gauge's two halves meet in one block). Does nothing when counting
// is off.
class OpenConnection {
 public:
  explicit OpenConnection(ConnectionProto proto);
  ~OpenConnection();
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

 private:
  ConnectionProto proto;
  bool counted;
};

}  // namespace vessard::metrics
