/*
 * Turns messages into whole lines and writes them to standard error, or to standard output for
 * listings when so chosen. A line is first built in memory from the journal tag, the date and the
 * message, and only then written under one mutex. The two switches are relaxed atomics, since each
 * stands alone and orders no other data.
 */
#include "platform/log/logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace vessard {
namespace {

std::mutex logMutex;
std::atomic<bool> timestamps{false};
std::atomic<int> listingFd{STDERR_FILENO};

// Which of the two descriptors lead to the journal, decided once from the environment the
// process started with.
struct JournalTargets {
  bool out = false;
  bool err = false;
};

JournalTargets detectJournal() {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return {};
  return {isJournalStream(value, STDOUT_FILENO), isJournalStream(value, STDERR_FILENO)};
}

bool toJournal(int fd) {
  // Initialised by the first line written, once even with several threads. A descriptor redirected
  // later keeps the answer found here.
  static const JournalTargets targets = detectJournal();
  return fd == STDOUT_FILENO ? targets.out : targets.err;
}

void writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      // An interrupted write that returns an error has written nothing, so the same bytes are
      // tried again.
      if (errno == EINTR) continue;
      return;  // Nowhere left to report a failing standard error.
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

std::string datePrefix() {
  if (!timestamps.load(std::memory_order_relaxed)) return std::string();
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  char prefix[32];
  // The text takes 20 characters, such as "2026/01/02 03:04:05 ", so it fits the buffer.
  std::size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(prefix, n);
}

void writeLine(int fd, std::string_view message, Priority priority) {
  std::string line = formatLogLine(message, priority, datePrefix(), toJournal(fd));
  std::lock_guard<std::mutex> lock(logMutex);
  writeAll(fd, line.data(), line.size());
}

bool parseNumber(std::string_view text, unsigned long long& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed: "12x" stops at the x and fails, as do a leading minus sign,
  // an empty text and a number too large for the type.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

void logLine(std::string_view message, Priority priority) {
  writeLine(STDERR_FILENO, message, priority);
}

void logListing(std::string_view line) {
  writeLine(listingFd.load(std::memory_order_relaxed), line, Priority::info);
}

void setLogTimestamps(bool on) { timestamps.store(on, std::memory_order_relaxed); }

void setListingToStandardOutput() { listingFd.store(STDOUT_FILENO, std::memory_order_relaxed); }

bool isJournalStream(std::string_view journalStream, int fd) {
  std::size_t colon = journalStream.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (!parseNumber(journalStream.substr(0, colon), device) ||
      !parseNumber(journalStream.substr(colon + 1), inode)) {
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  // Inode numbers are unique only within a device, so both must match.
  return st.st_dev == device && st.st_ino == inode;
}

std::string formatLogLine(std::string_view message, Priority priority, std::string_view date,
                          bool toJournal) {
  // The digit comes from the enum's value: warning is 4, so the tag is "<4>".
  char tag[] = {'<', static_cast<char>('0' + static_cast<int>(priority)), '>'};
  std::string line;
  line.reserve(message.size() + date.size() + 8);
  if (toJournal) line.append(tag, sizeof tag);
  line.append(date);
  if (!toJournal) {
    line.append(message);
  } else {
    // The journal takes every line of the stream as an entry of its own, so each needs a tag.
    for (char c : message) {
      line.push_back(c);
      // With Priority::error, "a\nb" becomes "<3>a\n<3>b\n". The final newline is added after the
      // loop and so gets no tag behind it.
      if (c == '\n') line.append(tag, sizeof tag);
    }
  }
  line.push_back('\n');
  return line;
}

}  // namespace vessard
