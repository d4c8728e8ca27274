// Reads the central directory of a ZIP archive and finds where each entry's data begins.
//
// Only positioned reads through a ReaderAt; nothing is memory-mapped. readDirectory looks
// for the end-of-central-directory record in the last 65,557 bytes (22 plus the longest
// comment), follows a zip64 locator to the zip64 end record when the 32-bit fields are
// saturated, and reads the records in central-directory order. findBodyOffsets reads every
// entry's 30-byte local header, batching nearby headers into one read.
//
// Hostile input gives an error or entries, never more memory than the file's size can hold
// in records: nothing is reserved by a claimed count beyond what the file could contain.
//
// Errors: errFormat ("zip: not a valid zip file"), errUnexpectedEOF when the records are cut
// off by the end of the file, or the system's error unchanged. A Directory and its entries
// are plain values owned by the caller; Entry's views point into the Directory's own bytes,
// which stay put when the Directory is moved.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/reader_at.h"
#include "platform/base/error.h"

namespace vessard::zip {

extern const Error errFormat;  // "zip: not a valid zip file"

// One central-directory record, with the values the member index needs.
struct Entry {
  std::string_view Name;             // stored bytes, no character set conversion
  std::string_view Extra;            // the central directory's extra field
  std::uint16_t CreatorVersion = 0;  // "version made by"; the high byte is the host system
  std::uint16_t Flags = 0;
  std::uint16_t Method = 0;
  std::uint16_t ModifiedTime = 0;  // MS-DOS time
  std::uint16_t ModifiedDate = 0;  // MS-DOS date
  std::uint32_t CRC32 = 0;
  std::uint32_t CompressedSize = 0;    // the 32-bit field as stored
  std::uint32_t UncompressedSize = 0;  // the 32-bit field as stored
  std::uint32_t ExternalAttrs = 0;
  std::uint64_t HeaderOffset = 0;  // local header offset, from the zip64 field when saturated
};

struct Directory {
  std::vector<Entry> entries;  // central-directory order
  std::vector<char> bytes;     // names and extra fields that the entries' views point into
};

// Reads the central directory of the size bytes of source.
std::pair<Directory, Error> readDirectory(const ReaderAt& source, std::int64_t size);

// Where an entry's data begins: HeaderOffset + 30 + the name and extra lengths of the local
// header. err is errFormat for a header without its signature, errEOF for one that does not
// lie wholly inside the file, or the system's error.
struct BodyOffset {
  std::int64_t offset = 0;
  Error err;
};

// One result per entry, in the order of entries.
std::vector<BodyOffset> findBodyOffsets(const ReaderAt& source, std::int64_t size,
                                        const std::vector<Entry>& entries);

}  // namespace vessard::zip
