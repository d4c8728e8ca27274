/*
 * Formats the GMT time into a per-thread buffer and hands out a view of it, so calls within the
 * same second reuse the text without formatting.
 */
#include "platform/http/http_date.h"

#include <ctime>

namespace vessard::http {

std::string_view currentHttpDate() {
  struct Cache {
    std::time_t second = -1;
    char text[32] = {};
    std::size_t length = 0;
  };
  thread_local Cache cache;
  std::time_t now = std::time(nullptr);
  if (now != cache.second) {
    std::tm tm;
    gmtime_r(&now, &tm);
    cache.length = std::strftime(cache.text, sizeof cache.text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cache.second = now;
  }
  return {cache.text, cache.length};
}

}  // namespace vessard::http
