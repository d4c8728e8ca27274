/*
 * Exercises File against real files, directories, a FIFO, a socket and a device link, checking
 * results, exact error texts and error identities. Some tests write a single file through TempDir,
 * while the EntryKinds fixture fills one directory with an entry of each kind before each test
 * that uses it. One test lowers the process's descriptor limit and restores it right after the
 * open it affects. The last test covers Error itself: identity, emptiness and the kept system
 * code.
 */
#include "platform/base/file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/support/temp_files.h"

namespace vessard {
namespace {

using testing::TempDir;

TEST(File, OpenMissingNamesOperationPathAndReason) {
  auto [f, err] = File::open("/nonexistent-dir/x.pak");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open /nonexistent-dir/x.pak: No such file or directory");
  EXPECT_FALSE(f.isOpen());
}

TEST(File, OpenRefusesNameHoldingNul) {
  // The shorter name before the NUL exists; it must not be what opens.
  TempDir tmp;
  std::string path = tmp.write("file", "secret");
  // The explicit length 5 keeps the NUL and the four characters after it; without it the literal
  // would end at the NUL and add nothing to the path.
  auto [f, err] = File::open(path + std::string("\0.txt", 5));
  EXPECT_EQ(err, errInvalidArgument);
  EXPECT_FALSE(f.isOpen());
}

TEST(File, ReadAtStopsAtEndAndReportsCount) {
  TempDir tmp;
  std::string path = tmp.write("file", "0123456789");
  auto [f, err] = File::open(path);
  ASSERT_FALSE(err);
  auto [size, serr] = f.size();
  ASSERT_FALSE(serr);
  EXPECT_EQ(size, 10);
  char buf[8];
  // Asks for 8 bytes at offset 6 of a 10-byte file: 4 bytes are left, the read after them returns
  // 0, and readAt stops with a count of 4 and no error.
  auto [n, rerr] = f.readAt(buf, 8, 6);
  EXPECT_FALSE(rerr);
  EXPECT_EQ(std::string(buf, n), "6789");
  // An offset past the end gives a count of 0, not an error.
  auto [n2, rerr2] = f.readAt(buf, 4, 100);
  EXPECT_FALSE(rerr2);
  EXPECT_EQ(n2, 0u);
  EXPECT_FALSE(f.close());
  // The first close() set the descriptor to -1, so the second finds none and cannot close a number
  // that has since been reused.
  EXPECT_EQ(f.close(), errInvalidArgument);
}

// A directory holding one of each kind of entry the server may meet under a served name.
class EntryKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir + "/regular") << "bytes";
    ASSERT_EQ(::mkdir((dir + "/directory").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    // A listening Unix socket: opening it fails with ENXIO, whatever the flags.
    sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir + "/socket";
    // sun_path is a small fixed array; the strict comparison leaves room for the NUL that is
    // copied with the path.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Binding is what creates the socket's entry in the directory.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A link stands in for a device node, which takes privileges to create. open follows it, so
    // fstat reports a character device.
    ASSERT_EQ(::symlink("/dev/null", (dir + "/device").c_str()), 0);
  }
  void TearDown() override {
    if (sock >= 0) ::close(sock);
  }
  // Must stay declared before dir, which is initialized from it.
  TempDir tmp;
  const std::string dir = tmp.path();
  int sock = -1;
};

TEST_F(EntryKinds, OpenRegularOrDirectoryNeverWaitsAndKeepsOnlyFilesAndDirectories) {
  struct Case {
    const char* name;
    bool opens;
    std::string error;  // when it does not open
  } cases[] = {
      {"regular", true, ""},
      {"directory", true, ""},
      // Without O_NONBLOCK this open would wait for a writer for ever.
      {"fifo", false, "not a regular file"},
      {"device", false, "not a regular file"},
      {"socket", false, "open " + dir + "/socket: No such device or address"},
      {"missing", false, "open " + dir + "/missing: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name;
    auto [f, err] = File::openRegularOrDirectory(path);
    EXPECT_EQ(f.isOpen(), c.opens);
    EXPECT_EQ(err.text(), c.error);
    if (!c.opens) continue;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(f.identity(), (FileIdentity{st.st_dev, st.st_ino}));
  }
  EXPECT_EQ(File::openRegularOrDirectory(dir + "/fifo").second, errNotRegular);
  // The 8 characters of "/regular", the NUL and the x make 10, so the NUL reaches the check in
  // openDescriptor.
  EXPECT_EQ(File::openRegularOrDirectory(dir + std::string("/regular\0x", 10)).second,
            errInvalidArgument);
}

TEST_F(EntryKinds, IdentityFollowsTheFileNotTheName) {
  std::string path = dir + "/regular";
  FileIdentity before = File::openRegularOrDirectory(path).first.identity();

  std::ofstream(path, std::ios::trunc) << "rewritten in place, longer than before";
  FileIdentity rewritten = File::openRegularOrDirectory(path).first.identity();
  EXPECT_EQ(rewritten, before) << "truncating and writing keeps the file";

  // The new file is created while the old one still exists, so the two cannot have the same inode
  // number.
  std::ofstream(dir + "/new") << "another file";
  ASSERT_EQ(::rename((dir + "/new").c_str(), path.c_str()), 0);
  auto [renamed, err] = File::openRegularOrDirectory(path);
  ASSERT_FALSE(err);
  EXPECT_NE(renamed.identity(), before) << "a file renamed over the name is another file";

  FileIdentity moved = renamed.identity();
  File kept = std::move(renamed);
  EXPECT_EQ(kept.identity(), moved) << "a moved File keeps its identity";
}

TEST(File, OutOfDescriptorsIsToldApartFromOtherOpenFailures) {
  TempDir tmp;
  std::string path = tmp.write("file", "x");
  // The sanitizer's dynamic type checks probe memory through a pipe: let them see an Error's
  // shared text once while descriptors are still to be had.
  EXPECT_TRUE(isOutOfDescriptors(Error(systemError("open", path, EMFILE))));
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  // With a soft limit of 0 new opens fail with EMFILE, while descriptors already open keep
  // working. The hard limit stays as it was, so the soft one can be raised again.
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  auto [f, err] = File::openRegularOrDirectory(path);
  // Restored before the checks, so that nothing after the open has to run without descriptors.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(f.isOpen());
  EXPECT_EQ(err.text(), "open " + path + ": Too many open files");
  EXPECT_TRUE(isOutOfDescriptors(err));
  EXPECT_TRUE(isOutOfDescriptors(systemError("open", path, ENFILE)));

  EXPECT_FALSE(isOutOfDescriptors(File::open("/nonexistent-dir/x").second));
  // A fixed error and success both report system code 0, which matches neither EMFILE nor ENFILE.
  EXPECT_FALSE(isOutOfDescriptors(errNotRegular));
  EXPECT_FALSE(isOutOfDescriptors(Error()));
}

TEST(Error, IdentityNotText) {
  Error a = Error::make("x");
  Error b = Error::make("x");
  Error a2 = a;
  EXPECT_TRUE(a == a2);
  // Same text, but separate make calls and therefore separate records.
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(Error());
  EXPECT_EQ(Error().text(), "");
  EXPECT_EQ(a.systemCode(), 0);
  Error sys = systemError("open", "p", ENOENT);
  EXPECT_EQ(sys.systemCode(), ENOENT);
  EXPECT_EQ(Error(sys).systemCode(), ENOENT) << "copies keep the number";
}

}  // namespace
}  // namespace vessard
