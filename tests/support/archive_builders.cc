#include "tests/support/archive_builders.h"

namespace vessard::testing {

void putLe16(std::string& out, std::uint16_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}
void putLe32(std::string& out, std::uint32_t v) {
  putLe16(out, std::uint16_t(v & 0xFFFF));
  putLe16(out, std::uint16_t(v >> 16));
}
void putLe64(std::string& out, std::uint64_t v) {
  putLe32(out, std::uint32_t(v & 0xFFFFFFFF));
  putLe32(out, std::uint32_t(v >> 32));
}

std::uint32_t crc32(std::string_view data) {
  std::uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::string pakHeader(std::uint32_t dirofs, std::uint32_t dirlen, std::string_view ident) {
  std::string out(ident.substr(0, 4));
  out.resize(4, '\0');
  putLe32(out, dirofs);
  putLe32(out, dirlen);
  return out;
}

std::string pakEntry(std::string_view name, std::uint32_t filepos, std::uint32_t filelen) {
  std::string out(name.substr(0, 56));
  out.resize(56, '\0');
  putLe32(out, filepos);
  putLe32(out, filelen);
  return out;
}

std::string buildPak(const std::vector<PakMember>& members) {
  std::string data;
  std::string dir;
  for (const PakMember& m : members) {
    dir += pakEntry(m.name, std::uint32_t(12 + data.size()), std::uint32_t(m.data.size()));
    data += m.data;
  }
  return pakHeader(std::uint32_t(12 + data.size()), std::uint32_t(dir.size())) + data + dir;
}

std::string extraRecord(std::uint16_t tag, std::string_view data) {
  std::string out;
  putLe16(out, tag);
  putLe16(out, std::uint16_t(data.size()));
  out.append(data);
  return out;
}

std::string extendedTimestamp(std::uint32_t mtime) {
  std::string d(1, '\x01');
  putLe32(d, mtime);
  return extraRecord(0x5455, d);
}

std::string unixExtra(std::uint32_t atime, std::uint32_t mtime) {
  std::string d;
  putLe32(d, atime);
  putLe32(d, mtime);
  putLe16(d, 1000);
  putLe16(d, 1000);
  return extraRecord(0x000D, d);
}

std::string ntfsTimes(std::uint64_t mtimeTicks) {
  std::string d(4, '\0');
  std::string times;
  putLe64(times, mtimeTicks);
  putLe64(times, mtimeTicks);
  putLe64(times, mtimeTicks);
  d += extraRecord(1, times);
  return extraRecord(0x000A, d);
}

std::string zip64Extra(const std::vector<std::uint64_t>& values) {
  std::string d;
  for (std::uint64_t v : values) putLe64(d, v);
  return extraRecord(0x0001, d);
}

std::string buildZip(const std::vector<ZipMember>& members, const ZipOptions& options) {
  std::string out;
  std::string central;
  for (const ZipMember& m : members) {
    std::uint32_t offset = std::uint32_t(out.size());
    std::uint32_t crc = m.crc.value_or(crc32(m.data));
    std::uint32_t csize = m.compressedSize.value_or(std::uint32_t(m.data.size()));
    std::uint32_t usize = m.uncompressedSize.value_or(std::uint32_t(m.data.size()));

    putLe32(out, m.breakLocalSignature ? 0x04034B51 : 0x04034B50);
    putLe16(out, 20);
    putLe16(out, 0);
    putLe16(out, m.method);
    putLe16(out, m.dosTime);
    putLe16(out, m.dosDate);
    putLe32(out, crc);
    putLe32(out, csize);
    putLe32(out, usize);
    putLe16(out, std::uint16_t(m.name.size()));
    putLe16(out, std::uint16_t(m.localExtra.size()));
    out += m.name;
    out += m.localExtra;
    out += m.data;

    putLe32(central, 0x02014B50);
    putLe16(central, m.creatorVersion);
    putLe16(central, 20);
    putLe16(central, 0);
    putLe16(central, m.method);
    putLe16(central, m.dosTime);
    putLe16(central, m.dosDate);
    putLe32(central, crc);
    putLe32(central, csize);
    putLe32(central, usize);
    putLe16(central, std::uint16_t(m.name.size()));
    putLe16(central, std::uint16_t(m.centralExtra.size()));
    putLe16(central, 0);  // comment
    putLe16(central, 0);  // disk
    putLe16(central, 0);  // internal attributes
    putLe32(central, m.externalAttrs);
    putLe32(central, m.headerOffsetField.value_or(offset));
    central += m.name;
    central += m.centralExtra;
  }
  std::uint64_t dirOffset = options.dirOffset.value_or(out.size());
  std::uint64_t records = options.records.value_or(members.size());
  std::uint64_t dirSize = central.size();
  out += central;

  if (options.zip64) {
    std::uint64_t endAt = out.size();
    putLe32(out, 0x06064B50);
    putLe64(out, 44);
    putLe16(out, 45);
    putLe16(out, 45);
    putLe32(out, 0);
    putLe32(out, 0);
    putLe64(out, records);
    putLe64(out, records);
    putLe64(out, dirSize);
    putLe64(out, dirOffset);
    putLe32(out, 0x07064B50);
    putLe32(out, 0);
    putLe64(out, endAt);
    putLe32(out, 1);
  }
  putLe32(out, 0x06054B50);
  putLe16(out, 0);
  putLe16(out, 0);
  std::uint16_t records16 = options.zip64 ? 0xFFFF : std::uint16_t(records);
  putLe16(out, records16);
  putLe16(out, records16);
  putLe32(out, options.zip64 ? 0xFFFFFFFF : std::uint32_t(dirSize));
  putLe32(out, options.zip64 ? 0xFFFFFFFF : std::uint32_t(dirOffset));
  putLe16(out, std::uint16_t(options.comment.size()));
  out += options.comment;
  out += options.trailing;
  return out;
}

}  // namespace vessard::testing
