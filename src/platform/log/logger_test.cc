/*
 * Checks the two parts of the logger that return a value: the bytes of a formatted line, and the
 * match of a JOURNAL_STREAM value against a descriptor. Nothing is written to the log, so the
 * tests need no capture of standard error.
 */
#include "platform/log/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace vessard {
namespace {

TEST(FormatLogLine, PriorityOnlyForTheJournalAndAheadOfTheDate) {
  struct Case {
    std::string_view message;
    Priority priority;
    std::string_view date;
    bool journal;
    std::string_view want;
  };
  const Case cases[] = {
      {"served", Priority::info, "", false, "served\n"},
      {"WARNING: x", Priority::warning, "2026/01/02 03:04:05 ", false,
       "2026/01/02 03:04:05 WARNING: x\n"},
      {"served", Priority::info, "", true, "<6>served\n"},
      {"WARNING: x", Priority::warning, "", true, "<4>WARNING: x\n"},
      {"open a: no such file", Priority::error, "2026/01/02 03:04:05 ", true,
       "<3>2026/01/02 03:04:05 open a: no such file\n"},
      // Every line of a message of several lines keeps its priority in the journal.
      {"yaml: unmarshal errors:\n  line 2: x\n  line 3: y", Priority::error, "", true,
       "<3>yaml: unmarshal errors:\n<3>  line 2: x\n<3>  line 3: y\n"},
      {"yaml: unmarshal errors:\n  line 2: x", Priority::error, "", false,
       "yaml: unmarshal errors:\n  line 2: x\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatLogLine(c.message, c.priority, c.date, c.journal), c.want) << c.message;
  }
}

TEST(IsJournalStream, MatchesOnlyTheDeviceAndInodeOfTheDescriptor) {
  char path[] = "/tmp/vessard-logger-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the inode alive, so fstat still works and no file is left behind if
  // an assertion fails.
  unlink(path);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  std::string dev = std::to_string(st.st_dev);
  std::string ino = std::to_string(st.st_ino);

  EXPECT_TRUE(isJournalStream(dev + ":" + ino, fd));
  // One number off by one at a time shows that the device and the inode are each compared.
  EXPECT_FALSE(isJournalStream(dev + ":" + std::to_string(st.st_ino + 1), fd));
  EXPECT_FALSE(isJournalStream(std::to_string(st.st_dev + 1) + ":" + ino, fd));
  // In turn: empty, no colon, no inode, no device, trailing text and a sign.
  for (std::string bad :
       {std::string(), dev, dev + ":", ":" + ino, dev + ":" + ino + "x", "-" + dev + ":" + ino}) {
    EXPECT_FALSE(isJournalStream(bad, fd)) << bad;
  }
  close(fd);
  // The value still has the right form, but fstat fails on the closed descriptor, and that counts
  // as no match.
  EXPECT_FALSE(isJournalStream(dev + ":" + ino, fd));
}

}  // namespace
}  // namespace vessard
