#include "platform/log/logger.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

namespace vessard {
namespace {

std::mutex logMutex;
std::atomic<bool> timestamps{false};

void writeAll(const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report a failing standard error.
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

void logLine(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 21);
  if (timestamps.load(std::memory_order_relaxed)) {
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    char prefix[32];
    std::size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
    line.append(prefix, n);
  }
  line.append(message);
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(logMutex);
  writeAll(line.data(), line.size());
}

void setLogTimestamps(bool on) { timestamps.store(on, std::memory_order_relaxed); }

}  // namespace vessard
