// In-memory PAK and ZIP builders for tests: whole archives from a list of members, and the
// single records, so that a test can break exactly one field.
//
// Everything returns bytes; nothing touches the file system. ZIP members are written as
// given: a test that wants method 8 passes raw deflate bytes and the real CRC and sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vessard::testing {

std::uint32_t crc32(std::string_view data);

// ---- PAK ----

struct PakMember {
  std::string name;  // up to 56 bytes; exactly 56 leaves no terminating zero
  std::string data;
};

std::string pakHeader(std::uint32_t dirofs, std::uint32_t dirlen, std::string_view ident = "PACK");
std::string pakEntry(std::string_view name, std::uint32_t filepos, std::uint32_t filelen);

// Header, the members' data, then the directory.
std::string buildPak(const std::vector<PakMember>& members);

// ---- ZIP ----

constexpr std::uint16_t madeByUnix = 3 << 8 | 30;
constexpr std::uint16_t madeByDos = 0 << 8 | 20;
constexpr std::uint32_t unixRegularFile = 0100644u << 16;
constexpr std::uint32_t unixDirectory = 0040755u << 16;

struct ZipMember {
  ZipMember(std::string name = "", std::string data = "")
      : name(std::move(name)), data(std::move(data)) {}

  std::string name;
  std::string data;  // the stored bytes
  std::uint16_t method = 0;
  std::uint16_t creatorVersion = madeByUnix;
  std::uint32_t externalAttrs = unixRegularFile;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::string centralExtra;
  std::string localExtra;
  std::optional<std::uint32_t> crc;                // default: CRC-32 of data
  std::optional<std::uint32_t> compressedSize;     // default: data.size()
  std::optional<std::uint32_t> uncompressedSize;   // default: data.size()
  std::optional<std::uint32_t> headerOffsetField;  // default: the real offset
  bool breakLocalSignature = false;
};

struct ZipOptions {
  std::string comment;
  bool zip64 = false;                      // write zip64 end record and locator, saturate
  std::optional<std::uint64_t> records;    // announced count (default: the real one)
  std::optional<std::uint64_t> dirOffset;  // announced central directory offset
  std::string trailing;                    // bytes after the end record's comment
};

// Local headers with data, the central directory, the end records.
std::string buildZip(const std::vector<ZipMember>& members, const ZipOptions& options = {});

// Extra-field records.
std::string extraRecord(std::uint16_t tag, std::string_view data);
std::string extendedTimestamp(std::uint32_t mtime);               // 0x5455 with the mtime bit
std::string unixExtra(std::uint32_t atime, std::uint32_t mtime);  // 0x000D
std::string ntfsTimes(std::uint64_t mtimeTicks);                  // 0x000A, attribute 1 of 24 bytes
std::string zip64Extra(const std::vector<std::uint64_t>& values);  // 0x0001

}  // namespace vessard::testing
