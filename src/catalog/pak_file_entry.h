// One indexed archive member, a plain value copied into the member map.
#pragma once

#include <cstdint>

namespace vessard {

// Where one member's stored bytes lie in its archive file, and how they are encoded.
// For PAK members filecrc, filelen, mtime and method are 0.
struct PakFileEntry {
  std::int64_t offset = 0;    // first byte of the stored data, from the start of the file
  std::uint32_t size = 0;     // stored (compressed) length
  std::uint32_t filecrc = 0;  // CRC-32 of the uncompressed data
  std::uint32_t filelen = 0;  // uncompressed length
  std::uint32_t mtime = 0;    // modification time, Unix seconds, low 32 bits
  std::uint16_t method = 0;   // 0 stored, 8 deflate; others kept as stored
};

}  // namespace vessard
