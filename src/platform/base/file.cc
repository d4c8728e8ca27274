#include "platform/base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vessard {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    name = std::move(other.name);
  }
  return *this;
}

File::~File() {
  if (fd >= 0) ::close(fd);
}

std::pair<File, Error> File::open(const std::string& path) {
  // The system would read the name only up to a NUL, opening a shorter name than the one the
  // caller checked.
  if (path.find('\0') != std::string::npos) return {File(), errInvalidArgument};
  File f;
  int d;
  do {
    d = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (d < 0 && errno == EINTR);
  if (d < 0) return {File(), systemError("open", path, errno)};
  f.fd = d;
  f.name = path;
  return {std::move(f), Error()};
}

std::pair<std::int64_t, Error> File::size() const {
  if (fd < 0) return {0, errInvalidArgument};
  struct stat st;
  if (::fstat(fd, &st) != 0) return {0, systemError("stat", name, errno)};
  return {static_cast<std::int64_t>(st.st_size), Error()};
}

std::pair<std::size_t, Error> File::readAt(void* buf, std::size_t n, std::int64_t offset) const {
  if (fd < 0) return {0, errInvalidArgument};
  auto* p = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return {done, systemError("read", name, errno)};
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return {done, Error()};
}

Error File::close() {
  if (fd < 0) return errInvalidArgument;
  int d = std::exchange(fd, -1);
  if (::close(d) != 0) return systemError("close", name, errno);
  return Error();
}

std::pair<std::string, Error> readWholeFile(const std::string& path) {
  auto [file, openErr] = File::open(path);
  if (openErr) return {std::string(), openErr};
  std::string data;
  auto [size, err] = file.size();
  if (err) return {std::string(), err};
  // The size is only a first guess: the file may grow while it is read, or report none.
  std::size_t chunk = size > 0 ? static_cast<std::size_t>(size) + 1 : 64 * 1024;
  for (;;) {
    std::size_t have = data.size();
    data.resize(have + chunk);
    auto [n, rerr] = file.readAt(data.data() + have, chunk, static_cast<std::int64_t>(have));
    data.resize(have + n);
    if (rerr) return {std::string(), rerr};
    if (n < chunk) return {std::move(data), Error()};
    chunk = 64 * 1024;
  }
}

}  // namespace vessard
