// Spare I/O buffers of the calling thread.
//
// Connections give their buffers back whenever they go quiet, so an idle connection holds
// none; taking the next one from here instead of the allocator keeps a busy connection, which
// goes quiet between every batch, from freeing memory to the system and faulting it in again.
// Each thread keeps a few: blocks of blockSize bytes, large blocks of largeBlockSize bytes (the
// plaintext of a large write), and strings of moderate capacity (their contents are dropped).
// A SpareBlock lends one of the two block sizes for a scope. Nothing here is shared between
// threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vessard::tls {

struct SpareBuffers {
  static constexpr std::size_t blockSize = 32 * 1024;

  // A block of blockSize bytes, contents undefined.
  static std::unique_ptr<char[]> takeBlock();
  // Takes block (left null), or frees it when enough are kept.
  static void give(std::unique_ptr<char[]>& block);

  static constexpr std::size_t largeBlockSize = 64 * 1024;
  static std::unique_ptr<char[]> takeLargeBlock();
  static void giveLarge(std::unique_ptr<char[]>& block);

  // An empty string, with room if a spare one had it.
  static std::string takeString();
  // Takes s's storage (s is left empty, without any), or frees it when enough is kept.
  static void give(std::string& s);
};

// A block of blockSize bytes, or of largeBlockSize when more than blockSize is wanted, given
// back when it goes out of scope.
class SpareBlock {
 public:
  explicit SpareBlock(std::size_t wanted)
      : large(wanted > SpareBuffers::blockSize),
        bytes(large ? SpareBuffers::takeLargeBlock() : SpareBuffers::takeBlock()) {}
  ~SpareBlock() { large ? SpareBuffers::giveLarge(bytes) : SpareBuffers::give(bytes); }
  SpareBlock(const SpareBlock&) = delete;
  SpareBlock& operator=(const SpareBlock&) = delete;

  char* data() { return bytes.get(); }
  std::size_t size() const {
    return large ? SpareBuffers::largeBlockSize : SpareBuffers::blockSize;
  }

 private:
  bool large;
  std::unique_ptr<char[]> bytes;
};

}  // namespace vessard::tls
