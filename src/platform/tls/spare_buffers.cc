#include "platform/tls/spare_buffers.h"

#include <vector>

namespace vessard::tls {
namespace {

constexpr std::size_t keptBlocks = 8;
constexpr std::size_t keptStrings = 8;
constexpr std::size_t keptStringBytes = 1 << 20;  // the capacity of the strings kept, together
constexpr std::size_t largestKeptString = 512 * 1024;

struct Spares {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<std::string> strings;
  std::size_t stringBytes = 0;
};

Spares& spares() {
  thread_local Spares instance;
  return instance;
}

}  // namespace

std::unique_ptr<char[]> SpareBuffers::takeBlock() {
  Spares& s = spares();
  if (s.blocks.empty()) return std::unique_ptr<char[]>(new char[blockSize]);
  std::unique_ptr<char[]> block = std::move(s.blocks.back());
  s.blocks.pop_back();
  return block;
}

void SpareBuffers::give(std::unique_ptr<char[]>& block) {
  if (!block) return;
  Spares& s = spares();
  if (s.blocks.size() < keptBlocks) {
    s.blocks.push_back(std::move(block));
  } else {
    block.reset();
  }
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
  if (capacity <= std::string().capacity() || capacity > largestKeptString) return;
  if (s.strings.size() >= keptStrings || s.stringBytes + capacity > keptStringBytes) return;
  taken.clear();
  s.stringBytes += capacity;
  s.strings.push_back(std::move(taken));
}

}  // namespace vessard::tls
