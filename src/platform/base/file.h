// Read-only file access with system errors that name the operation and the path.
//
// A File owns one open descriptor and closes it when destroyed, on every way out. Reads are
// positioned (pread), so a File shares no file position with anything and may be read by one
// task at a time without seeking. Files are never memory-mapped: a file truncated under a
// mapping would kill the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/error.h"

namespace vessard {

class File {
 public:
  File() = default;
  File(File&& other) noexcept : fd(std::exchange(other.fd, -1)), name(std::move(other.name)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens path for reading. The error is "open PATH: REASON", or errInvalidArgument when path
  // holds a NUL byte (nothing is opened then).
  static std::pair<File, Error> open(const std::string& path);

  bool isOpen() const { return fd >= 0; }
  int descriptor() const { return fd; }

  // The size the file system reports now. The error is "stat PATH: REASON".
  std::pair<std::int64_t, Error> size() const;

  // Reads up to n bytes at offset into buf, retrying on EINTR and short reads until n bytes
  // are read or the file ends. Returns the count read (less than n only at the end of the
  // file) and, on a failed read, "read PATH: REASON" beside the count read before it.
  std::pair<std::size_t, Error> readAt(void* buf, std::size_t n, std::int64_t offset) const;

  // Closes the descriptor; "close PATH: REASON" on failure, errInvalidArgument when the File
  // holds none.
  Error close();

 private:
  int fd = -1;
  std::string name;
};

// The whole content of the file at path, read to its end even when it grows or reports no
// size. The errors are those of open, size and readAt.
std::pair<std::string, Error> readWholeFile(const std::string& path);

}  // namespace vessard
