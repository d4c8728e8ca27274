/*
 * Growing byte storage whose freed blocks are reused within a thread. append calls extend and
 * extend calls reserve, which alone finds or grows storage, so pointers taken earlier go stale
 * when it grows. release hands the block back.
 */
#include "platform/http2/output_batch.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace vessard::http2 {
namespace {

constexpr std::size_t keptBatches = 8;
constexpr std::size_t keptBytes = 2 << 20;  // the storage kept, together

struct Spare {
  std::unique_ptr<char[]> bytes;
  std::size_t room = 0;
};

struct Spares {
  std::vector<Spare> batches;
  std::size_t bytes = 0;
};

Spares& spares() {
  thread_local Spares instance;
  return instance;
}

}  // namespace

void OutputBatch::reserve(std::size_t n) {
  if (n <= room) return;
  if (room == 0) {
    Spares& s = spares();
    if (!s.batches.empty()) {
      Spare spare = std::move(s.batches.back());
      s.batches.pop_back();
      s.bytes -= spare.room;
      bytes = std::move(spare.bytes);
      room = spare.room;
      if (n <= room) return;
    }
  }
  // Also reached with a spare that was too small: room 1000 and n 1500 give 2000 bytes, room 1000
  // and n 5000 give 5000.
  std::size_t grown = std::max(n, 2 * room);
  std::unique_ptr<char[]> to(new char[grown]);
  if (used > 0) std::memcpy(to.get(), bytes.get(), used);
  bytes = std::move(to);
  room = grown;
}

void OutputBatch::append(const char* from, std::size_t n) {
  if (n > 0) std::memcpy(extend(n), from, n);
}

char* OutputBatch::extend(std::size_t n) {
  reserve(used + n);
  char* at = bytes.get() + used;
  used += n;
  return at;
}

void OutputBatch::release() {
  used = 0;
  if (room == 0) return;
  Spares& s = spares();
  // Both limits must hold; otherwise the block is freed by the reset below, which does nothing
  // after a move.
  if (s.batches.size() < keptBatches && s.bytes + room <= keptBytes) {
    s.bytes += room;
    s.batches.push_back(Spare{std::move(bytes), room});
  }
  bytes.reset();
  room = 0;
}

}  // namespace vessard::http2
