/*
 * Keeps a small stock of used buffers for each thread, so that taking one seldom needs the
 * allocator. The take functions pop the newest spare or make a new one; the give functions store a
 * buffer up to fixed limits and free the rest. A block does not record its size, so it must go
 * back through the function that matches its take.
 */
#include "platform/tls/spare_buffers.h"

#include <vector>

namespace vessard::tls {
namespace {

constexpr std::size_t keptBlocks = 8;
constexpr std::size_t keptLargeBlocks = 8;
constexpr std::size_t keptStrings = 8;
constexpr std::size_t keptStringBytes = 1 << 20;  // the capacity of the strings kept, together
constexpr std::size_t largestKeptString = 512 * 1024;

struct Spares {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<std::unique_ptr<char[]>> largeBlocks;
  std::vector<std::string> strings;
  // Sum of the capacities in strings; takeString and give must both adjust it, or the byte limit
  // drifts.
  std::size_t stringBytes = 0;
};

Spares& spares() {
  thread_local Spares instance;
  return instance;
}

// size matters only when nothing is kept. Plain new leaves the bytes uninitialised, where
// make_unique would zero them.
std::unique_ptr<char[]> take(std::vector<std::unique_ptr<char[]>>& kept, std::size_t size) {
  if (kept.empty()) return std::unique_ptr<char[]>(new char[size]);
  std::unique_ptr<char[]> block = std::move(kept.back());
  kept.pop_back();
  return block;
}

// Null is ignored, so Stream::dropInput can call this without holding a buffer.
void keep(std::vector<std::unique_ptr<char[]>>& kept, std::size_t most,
          std::unique_ptr<char[]>& block) {
  if (!block) return;
  if (kept.size() < most) {
    kept.push_back(std::move(block));
  } else {
    block.reset();
  }
}

}  // namespace

std::unique_ptr<char[]> SpareBuffers::takeBlock() { return take(spares().blocks, blockSize); }

void SpareBuffers::give(std::unique_ptr<char[]>& block) {
  keep(spares().blocks, keptBlocks, block);
}

std::unique_ptr<char[]> SpareBuffers::takeLargeBlock() {
  return take(spares().largeBlocks, largeBlockSize);
}

void SpareBuffers::giveLarge(std::unique_ptr<char[]>& block) {
  keep(spares().largeBlocks, keptLargeBlocks, block);
}

std::string SpareBuffers::takeString() {
  Spares& s = spares();
  if (s.strings.empty()) return {};
  std::string out = std::move(s.strings.back());
  s.strings.pop_back();
  s.stringBytes -= out.capacity();
  return out;
}

void SpareBuffers::give(std::string& str) {
  std::string taken;
  taken.swap(str);  // str is left with no storage
  Spares& s = spares();
  std::size_t capacity = taken.capacity();
  // A string within its inline storage has no allocation worth keeping. On return, taken frees
  // whatever it holds.
  if (capacity <= std::string().capacity() || capacity > largestKeptString) return;
  if (s.strings.size() >= keptStrings || s.stringBytes + capacity > keptStringBytes) return;
  // Drops the contents but keeps the capacity.
  taken.clear();
  s.stringBytes += capacity;
  s.strings.push_back(std::move(taken));
}

}  // namespace vessard::tls
