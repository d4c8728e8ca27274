#include "platform/http2/output_batch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace vessard::http2 {
namespace {

std::string_view contents(const OutputBatch& b) { return {b.data(), b.size()}; }

TEST(OutputBatch, GrowingKeepsEveryByteInOrder) {
  OutputBatch b;
  std::string want;
  for (int i = 0; i < 300; ++i) {
    std::string piece(static_cast<std::size_t>(i * 37 % 1000), static_cast<char>('a' + i % 26));
    b.append(piece.data(), piece.size());
    want += piece;
    // Room handed out at the end is filled in place, and what was not used is cut off.
    std::size_t keep = static_cast<std::size_t>(i % 11);
    std::memcpy(b.extend(10), "0123456789", 10);
    b.shrink(b.size() - 10 + keep);
    want += std::string_view("0123456789").substr(0, keep);
  }
  EXPECT_EQ(contents(b), want);
}

TEST(OutputBatch, ReleasedHoldsNothingAndIsUsableAgain) {
  OutputBatch b;
  b.append("frame", 5);
  b.release();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.capacity(), 0u);
  // The next batch on this thread may reuse that storage; its bytes are its own.
  OutputBatch next;
  next.reserve(64);
  next.append("other", 5);
  EXPECT_EQ(contents(next), "other");
  b.append("again", 5);
  EXPECT_EQ(contents(b), "again");
}

}  // namespace
}  // namespace vessard::http2
