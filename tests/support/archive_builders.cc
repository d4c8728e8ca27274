/*
 * Assembles archives by appending text and little-endian numbers to strings. buildPak and buildZip
 * grow the data and the directory side by side in two strings, so the data's current length gives
 * the position each directory record needs, and join them at the end. Optional overrides change
 * only the numbers written, not the layout, so one field can disagree with an otherwise consistent
 * archive. The extra-field builders return complete records that can be joined and put into a
 * ZipMember's extra strings.
 */
#include "tests/support/archive_builders.h"

#include "platform/base/little_endian.h"

namespace vessard::testing {

// The CRC-32 that ZIP and gzip use, computed bit by bit without a table. Empty input gives 0, and
// "123456789" gives 0xCBF43926.
std::uint32_t crc32(std::string_view data) {
  std::uint32_t c = 0xFFFFFFFF;
  // Reading as unsigned char keeps bytes from 0x80 up from sign-extending into the upper 24 bits
  // of c.
  for (unsigned char b : data) {
    c ^= b;
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

namespace {

// Both PAK records: a text field of a fixed width, cut or padded with zeros, then two
// little-endian 32-bit numbers.
std::string pakRecord(std::string_view text, std::size_t width, std::uint32_t first,
                      std::uint32_t second) {
  std::string out(text.substr(0, width));
  // Pads short text only, as longer text was cut above. A name of 56 bytes or more thus has no
  // terminating zero.
  out.resize(width, '\0');
  appendLe32(out, first);
  appendLe32(out, second);
  return out;
}

}  // namespace

std::string pakHeader(std::uint32_t dirofs, std::uint32_t dirlen, std::string_view ident) {
  return pakRecord(ident, 4, dirofs, dirlen);
}

std::string pakEntry(std::string_view name, std::uint32_t filepos, std::uint32_t filelen) {
  return pakRecord(name, 56, filepos, filelen);
}

// The directory is built before its own position is known. With members of 2 and 3 bytes the
// positions are 12 and 14, the directory starts at 17 and its length is 2 * 64 = 128.
std::string buildPak(const std::vector<PakMember>& members) {
  std::string data;
  std::string dir;
  for (const PakMember& m : members) {
    // The entry is made before the data is appended, while 12 (the header's length) plus
    // data.size() is still this member's start.
    dir += pakEntry(m.name, std::uint32_t(12 + data.size()), std::uint32_t(m.data.size()));
    data += m.data;
  }
  return pakHeader(std::uint32_t(12 + data.size()), std::uint32_t(dir.size())) + data + dir;
}

std::string extraRecord(std::uint16_t tag, std::string_view data) {
  std::string out;
  appendLe16(out, tag);
  // The length counts the data without the four bytes of tag and length. It is narrowed to 16
  // bits, so data must stay below 65536 bytes.
  appendLe16(out, std::uint16_t(data.size()));
  out.append(data);
  return out;
}

std::string extendedTimestamp(std::uint32_t mtime) {
  // The flag byte 1 says that only the modification time follows, which makes five data bytes.
  std::string d(1, '\x01');
  appendLe32(d, mtime);
  return extraRecord(0x5455, d);
}

std::string unixExtra(std::uint32_t atime, std::uint32_t mtime) {
  std::string d;
  appendLe32(d, atime);
  appendLe32(d, mtime);
  // The user and group ids, which complete the record's 12 data bytes.
  appendLe16(d, 1000);
  appendLe16(d, 1000);
  return extraRecord(0x000D, d);
}

std::string ntfsTimes(std::uint64_t mtimeTicks) {
  // Four reserved bytes come first. The attribute inside has the same tag and length form, so
  // extraRecord builds it too, giving 4 + 4 + 24 = 32 data bytes.
  std::string d(4, '\0');
  std::string times;
  appendLe64(times, mtimeTicks);
  appendLe64(times, mtimeTicks);
  appendLe64(times, mtimeTicks);
  d += extraRecord(1, times);
  return extraRecord(0x000A, d);
}

std::string zip64Extra(const std::vector<std::uint64_t>& values) {
  std::string d;
  // Values are written in the order given. A reader assigns them by position to the saturated
  // fields, so the caller must keep the format's order.
  for (std::uint64_t v : values) appendLe64(d, v);
  return extraRecord(0x0001, d);
}

namespace {

// The fields a local header and a central record both hold, in the same order: from the
// version needed to extract up to the length of the record's own extra field.
void appendSharedFields(std::string& out, const ZipMember& m, std::uint32_t crc,
                        std::uint32_t csize, std::uint32_t usize, const std::string& extra) {
  appendLe16(out, 20);
  // Without flags, the CRC and sizes stand in the header itself and no data descriptor follows the
  // data.
  appendLe16(out, 0);
  appendLe16(out, m.method);
  appendLe16(out, m.dosTime);
  appendLe16(out, m.dosDate);
  appendLe32(out, crc);
  appendLe32(out, csize);
  appendLe32(out, usize);
  appendLe16(out, std::uint16_t(m.name.size()));
  appendLe16(out, std::uint16_t(extra.size()));
}

}  // namespace

std::string buildZip(const std::vector<ZipMember>& members, const ZipOptions& options) {
  std::string out;
  std::string central;
  for (const ZipMember& m : members) {
    // Taken before anything of this member is appended, so it is the position of its local header.
    std::uint32_t offset = std::uint32_t(out.size());
    std::uint32_t crc = m.crc.value_or(crc32(m.data));
    std::uint32_t csize = m.compressedSize.value_or(std::uint32_t(m.data.size()));
    std::uint32_t usize = m.uncompressedSize.value_or(std::uint32_t(m.data.size()));

    // Only the local header is spoiled. The central record still points to it, so the fault shows
    // when the header is read.
    appendLe32(out, m.breakLocalSignature ? 0x04034B51 : 0x04034B50);
    appendSharedFields(out, m, crc, csize, usize, m.localExtra);
    out += m.name;
    out += m.localExtra;
    out += m.data;

    appendLe32(central, 0x02014B50);
    appendLe16(central, m.creatorVersion);
    appendSharedFields(central, m, crc, csize, usize, m.centralExtra);
    appendLe16(central, 0);  // comment
    appendLe16(central, 0);  // disk
    appendLe16(central, 0);  // internal attributes
    appendLe32(central, m.externalAttrs);
    appendLe32(central, m.headerOffsetField.value_or(offset));
    central += m.name;
    central += m.centralExtra;
  }
  // Must be read before central is appended, while out.size() is still where the directory begins.
  std::uint64_t dirOffset = options.dirOffset.value_or(out.size());
  std::uint64_t records = options.records.value_or(members.size());
  std::uint64_t dirSize = central.size();
  out += central;

  if (options.zip64) {
    // The locator below needs the position of the zip64 end record, so it is noted before the
    // record is written.
    std::uint64_t endAt = out.size();
    appendLe32(out, 0x06064B50);
    // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    appendLe64(out, 44);
    appendLe16(out, 45);
    appendLe16(out, 45);
    appendLe32(out, 0);
    appendLe32(out, 0);
    appendLe64(out, records);
    appendLe64(out, records);
    appendLe64(out, dirSize);
    appendLe64(out, dirOffset);
    appendLe32(out, 0x07064B50);
    appendLe32(out, 0);
    appendLe64(out, endAt);
    appendLe32(out, 1);
  }
  appendLe32(out, 0x06054B50);
  appendLe16(out, 0);
  appendLe16(out, 0);
  // With zip64, all-ones values in the count, size and offset send the reader to the zip64 record
  // for the real ones.
  std::uint16_t records16 = options.zip64 ? 0xFFFF : std::uint16_t(records);
  appendLe16(out, records16);
  appendLe16(out, records16);
  appendLe32(out, options.zip64 ? 0xFFFFFFFF : std::uint32_t(dirSize));
  appendLe32(out, options.zip64 ? 0xFFFFFFFF : std::uint32_t(dirOffset));
  appendLe16(out, std::uint16_t(options.comment.size()));
  out += options.comment;
  // Not counted in the comment length, so these bytes lie behind the archive's declared end.
  out += options.trailing;
  return out;
}

}  // namespace vessard::testing
