// Read-only file access with system errors that name the operation and the path.
//
// A File owns one open descriptor and closes it when destroyed, on every way out. Reads are
// positioned (pread), so a File shares no file position with anything and may be read by one
// task at a time without seeking. Files are never memory-mapped: a file truncated under a
// mapping would kill the process.
//
// openRegularOrDirectory is the open for names that come from a directory listing or a
// request: it never waits in open(2), keeps only what can be read like a file, and remembers
// the file's identity so that a caller can tell a file rewritten in place (same identity) from
// another file renamed over the name (a new one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <sys/types.h>

#include "platform/base/error.h"

namespace vessard {

// "not a regular file": the name opened as a FIFO, socket or device.
extern const Error errNotRegular;

// Whether err is an open's failure for want of a descriptor, in the process (EMFILE) or in the
// whole system (ENFILE): the file may well be there, the server just cannot open it now.
bool isOutOfDescriptors(const Error& err);

// Which file an open descriptor refers to: the device and inode that fstat reports. Writing to
// or truncating a file keeps it; renaming another file over the name gives a different one.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class File {
 public:
  File() = default;
  File(File&& other) noexcept
      : fd(std::exchange(other.fd, -1)), name(std::move(other.name)), id(other.id) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens path for reading. The error is "open PATH: REASON", or errInvalidArgument when path
  // holds a NUL byte (nothing is opened then).
  static std::pair<File, Error> open(const std::string& path);

  // Opens path for reading without blocking in open(2) (O_NONBLOCK: a FIFO with no writer
  // cannot hold the caller) and keeps it only when it is a regular file or a directory; a
  // FIFO, socket or device is closed again and gives errNotRegular. A directory opens, as with
  // open, and its first read fails. Other errors are those of open. The descriptor stays
  // non-blocking, which Linux ignores for regular files.
  static std::pair<File, Error> openRegularOrDirectory(const std::string& path);

  bool isOpen() const { return fd >= 0; }
  int descriptor() const { return fd; }
  // The identity taken when openRegularOrDirectory opened the file; empty after open.
  FileIdentity identity() const { return id; }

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
  FileIdentity id;
};

// The whole content of the file at path, read to its end even when it grows or reports no
// size. The errors are those of open, size and readAt.
std::pair<std::string, Error> readWholeFile(const std::string& path);

}  // namespace vessard
