// The catalogue's records: one indexed archive member, and one searchable location.
//
// A member map is complete when its scanner returns and is never changed afterwards; it is
// then shared, read-only and without locks, by the table that published it and by every
// request that chose a list holding it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vessard {

// Where one member's stored bytes lie in its archive file, and how they are encoded.
// For PAK members filecrc, filelen, mtime and method are 0.
struct PakFileEntry {
  std::int64_t offset = 0;   // first byte of the stored data, from the start of the file
  std::uint32_t size = 0;    // stored (compressed) length
  std::uint32_t filecrc = 0; // CRC-32 of the uncompressed data
  std::uint32_t filelen = 0; // uncompressed length
  std::uint32_t mtime = 0;   // modification time, Unix seconds, low 32 bits
  std::uint16_t method = 0;  // 0 stored, 8 deflate; others kept as stored
};

// Hash and equality that accept std::string_view keys without building a std::string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct NameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// Normalised member name to entry.
using MemberMap = std::unordered_map<std::string, PakFileEntry, NameHash, NameEqual>;

// One location: an archive (files set; path is the archive file) or a loose directory
// (files null; path is the directory as configured).
struct SearchPath {
  std::string path;
  std::shared_ptr<const MemberMap> files;

  bool isArchive() const { return files != nullptr; }
};

}  // namespace vessard
