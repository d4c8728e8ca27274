// Feeds arbitrary bytes to the ZIP central-directory reader as a whole archive, then reads
// every entry's local header and time records and normalises its name, as a scan does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/member_index.h"
#include "catalog/zip/central_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessard;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  BytesReaderAt source(bytes);
  auto [dir, err] = zip::readDirectory(source, std::int64_t(size));
  if (err) return 0;
  // Every record takes at least 46 bytes of the file.
  if (dir.entries.size() > size / 46) __builtin_trap();
  auto bodies = zip::findBodyOffsets(source, std::int64_t(size), dir.entries);
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    const zip::Entry& e = dir.entries[i];
    if (!bodies[i].err && std::uint64_t(bodies[i].offset) < e.HeaderOffset + 30) __builtin_trap();
    (void)isZipDirectory(e);
    (void)zipModificationTime(e.Extra, e.ModifiedDate, e.ModifiedTime);
    (void)normalizeName(e.Name);
  }
  return 0;
}
