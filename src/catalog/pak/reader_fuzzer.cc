// Feeds arbitrary bytes to the PAK directory reader as a whole archive.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog/pak/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vessard::pak::Reader reader;
  vessard::Error err = reader.init(vessard::BytesReaderAt(bytes), std::int64_t(size));
  // A successful read lists only whole entries of the bounded directory.
  if (!err && reader.File.size() > vessard::pak::maxFiles) __builtin_trap();
  return 0;
}
