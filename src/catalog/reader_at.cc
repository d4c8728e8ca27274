/*
 * Serves reads from bytes in memory, cutting each one to what lies behind the offset, so the end
 * shows as a short count and not as an error.
 */
#include "catalog/reader_at.h"

#include <algorithm>
#include <cstring>

namespace vessard {

std::pair<std::size_t, Error> BytesReaderAt::readAt(void* buf, std::size_t n,
                                                    std::int64_t offset) const {
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= bytes.size()) return {0, Error()};
  std::size_t count = std::min(n, bytes.size() - static_cast<std::size_t>(offset));
  if (count > 0) std::memcpy(buf, bytes.data() + offset, count);
  return {count, Error()};
}

}  // namespace vessard
