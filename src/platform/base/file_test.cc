#include "platform/base/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace vessard {
namespace {

std::string tempFile(const std::string& content) {
  char name[] = "/tmp/vessard-file-test-XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
  return name;
}

TEST(File, OpenMissingNamesOperationPathAndReason) {
  auto [f, err] = File::open("/nonexistent-dir/x.pak");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open /nonexistent-dir/x.pak: No such file or directory");
  EXPECT_FALSE(f.isOpen());
}

TEST(File, OpenRefusesNameHoldingNul) {
  // The shorter name before the NUL exists; it must not be what opens.
  std::string path = tempFile("secret");
  auto [f, err] = File::open(path + std::string("\0.txt", 5));
  EXPECT_EQ(err, errInvalidArgument);
  EXPECT_FALSE(f.isOpen());
  std::remove(path.c_str());
}

TEST(File, ReadAtStopsAtEndAndReportsCount) {
  std::string path = tempFile("0123456789");
  auto [f, err] = File::open(path);
  ASSERT_FALSE(err);
  auto [size, serr] = f.size();
  ASSERT_FALSE(serr);
  EXPECT_EQ(size, 10);
  char buf[8];
  auto [n, rerr] = f.readAt(buf, 8, 6);
  EXPECT_FALSE(rerr);
  EXPECT_EQ(std::string(buf, n), "6789");
  auto [n2, rerr2] = f.readAt(buf, 4, 100);
  EXPECT_FALSE(rerr2);
  EXPECT_EQ(n2, 0u);
  EXPECT_FALSE(f.close());
  EXPECT_EQ(f.close(), errInvalidArgument);
  std::remove(path.c_str());
}

TEST(Error, IdentityNotText) {
  Error a = Error::make("x");
  Error b = Error::make("x");
  Error a2 = a;
  EXPECT_TRUE(a == a2);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(Error());
  EXPECT_EQ(Error().text(), "");
}

}  // namespace
}  // namespace vessard
