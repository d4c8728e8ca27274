// Random-access byte sources for the archive readers: an open file or bytes in memory.
//
// A source reads a span at a given offset and has no position of its own, so the readers
// never seek. Sources borrow what they read from: the File or the bytes must outlive them.
// A source is safe for concurrent reads when what it borrows is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/base/error.h"
#include "platform/base/file.h"

namespace vessard {

class ReaderAt {
 public:
  virtual ~ReaderAt() = default;

  // Reads up to n bytes at offset into buf. Returns the count read, less than n only where
  // the source ends, and the system's error when a read fails (beside the count read before).
  virtual std::pair<std::size_t, Error> readAt(void* buf, std::size_t n,
                                               std::int64_t offset) const = 0;
};

class FileReaderAt : public ReaderAt {
 public:
  explicit FileReaderAt(const File& file) : file(file) {}
  std::pair<std::size_t, Error> readAt(void* buf, std::size_t n,
                                       std::int64_t offset) const override {
    return file.readAt(buf, n, offset);
  }

 private:
  const File& file;
};

class BytesReaderAt : public ReaderAt {
 public:
  explicit BytesReaderAt(std::string_view bytes) : bytes(bytes) {}
  std::pair<std::size_t, Error> readAt(void* buf, std::size_t n,
                                       std::int64_t offset) const override;

 private:
  std::string_view bytes;
};

}  // namespace vessard
