// Test helpers: a temporary directory that removes itself, and a capture of standard error,
// where the logger writes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vessard::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vessard-test-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return root; }
  std::string path(const std::string& name) const { return root + "/" + name; }

  // Writes bytes to name (relative), making the directories above it.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::string p = path(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string mkdir(const std::string& name) const {
    std::filesystem::create_directories(path(name));
    return path(name);
  }

 private:
  std::string root;
};

// Sends standard error to a file from construction until text() is called.
class CapturedStderr {
 public:
  CapturedStderr() {
    fflush(stderr);
    saved = dup(2);
    char name[] = "/tmp/vessard-stderr-XXXXXX";
    fd = mkstemp(name);
    unlink(name);
    dup2(fd, 2);
  }
  ~CapturedStderr() {
    restore();
    close(fd);
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  std::string text() {
    restore();
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = pread(fd, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, std::size_t(n));
      at += n;
    }
    return out;
  }

 private:
  void restore() {
    if (saved < 0) return;
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
  }
  int saved = -1;
  int fd = -1;
};

}  // namespace vessard::testing
