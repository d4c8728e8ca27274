#include "platform/base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vessard {

const Error errNotRegular = Error::make("not a regular file");

bool isOutOfDescriptors(const Error& err) {
  return err.systemCode() == EMFILE || err.systemCode() == ENFILE;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
    name = std::move(other.name);
    id = other.id;
  }
  return *this;
}

File::~File() {
  if (fd >= 0) ::close(fd);
}

namespace {

// The descriptor of path opened read-only with the extra flags, or the error.
std::pair<int, Error> openDescriptor(const std::string& path, int flags) {
  // The system would read the name only up to a NUL, opening a shorter name than the one the
  // caller checked.
  if (path.find('\0') != std::string::npos) return {-1, errInvalidArgument};
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {-1, systemError("open", path, errno)};
  return {fd, Error()};
}

}  // namespace

std::pair<File, Error> File::open(const std::string& path) {
  auto [fd, err] = openDescriptor(path, 0);
  if (err) return {File(), err};
  File f;
  f.fd = fd;
  f.name = path;
  return {std::move(f), Error()};
}

std::pair<File, Error> File::openRegularOrDirectory(const std::string& path) {
  // O_NOCTTY: a terminal named like a file must not become the process's controlling one.
  auto [fd, err] = openDescriptor(path, O_NONBLOCK | O_NOCTTY);
  if (err) return {File(), err};
  File f;
  f.fd = fd;
  f.name = path;
  struct stat st;
  if (::fstat(fd, &st) != 0) return {File(), systemError("stat", path, errno)};
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return {File(), errNotRegular};
  f.id = FileIdentity{st.st_dev, st.st_ino};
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
