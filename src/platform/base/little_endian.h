// Little-endian integers as the PAK, ZIP and gzip formats store them: read from bytes, stored
// into bytes and appended to a string. The caller guarantees that the bytes are there.
#pragma once

#include <cstdint>
#include <string>

namespace vessard {

inline std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }

inline std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

inline std::uint64_t le64(const unsigned char* p) {
  return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}

inline void storeLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void appendLe16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}

inline void appendLe32(std::string& out, std::uint32_t v) {
  appendLe16(out, static_cast<std::uint16_t>(v));
  appendLe16(out, static_cast<std::uint16_t>(v >> 16));
}

inline void appendLe64(std::string& out, std::uint64_t v) {
  appendLe32(out, static_cast<std::uint32_t>(v));
  appendLe32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace vessard
