#include "catalog/member_index.h"

#include <memory>

#include "catalog/pak/reader.h"
#include "catalog/reader_at.h"
#include "platform/base/file.h"
#include "platform/base/little_endian.h"
#include "platform/log/logger.h"
#include "platform/text/ascii.h"
#include "platform/text/lower.h"

namespace vessard {

namespace {

constexpr std::uint32_t saturated32 = 0xFFFFFFFF;

// Calls f(tag, data, size) for each tag-size-data record of an extra field, stopping where
// fewer than 4 bytes remain or a record claims more than what remains.
template <typename F>
void forEachRecord(const unsigned char* p, std::size_t left, F f) {
  while (left >= 4) {
    std::uint16_t tag = le16(p);
    std::size_t size = le16(p + 2);
    if (size > left - 4) return;
    f(tag, p + 4, size);
    p += 4 + size;
    left -= 4 + size;
  }
}

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1 to 12).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t dosTimeToUnix(std::uint16_t date, std::uint16_t time) {
  std::int64_t year = 1980 + (date >> 9);
  std::int64_t month = (date >> 5) & 15;
  std::int64_t day = date & 31;
  // Month 0 is December of the year before, 13 to 15 fall into the next year; day 0 is the
  // last day of the month before, and hours, minutes and seconds add up past their ranges.
  std::int64_t m0 = month - 1;
  std::int64_t y = year + (m0 < 0 ? -1 : m0 / 12);
  std::int64_t m = (m0 % 12 + 12) % 12 + 1;
  std::int64_t days = daysFromCivil(y, m, 1) + day - 1;
  return days * 86400 + std::int64_t(time >> 11) * 3600 + std::int64_t((time >> 5) & 63) * 60 +
         2 * std::int64_t(time & 31);
}

constexpr std::int64_t ntfsEpochToUnix = 11644473600;  // seconds from 1601 to 1970

SearchPath archiveLocation(const std::string& path, FileIdentity identity,
                           std::shared_ptr<MemberMap> files) {
  SearchPath sp;
  sp.path = path;
  sp.files = std::move(files);
  sp.identity = identity;
  return sp;
}

}  // namespace

std::string normalizeName(std::string_view name) {
  std::string out;
  normalizeNameInto(name, out);
  return out;
}

void normalizeNameInto(std::string_view name, std::string& out) {
  // Cleaning and ASCII lower-casing go together in one pass over the bytes; only a name with
  // a non-ASCII byte goes through the full UTF-8 mapping afterwards, which agrees with this
  // pass on ASCII and never makes or removes a '/' or a '.'.
  out.resize(name.size());
  char* o = out.data();
  std::size_t len = 0;
  bool ascii = true;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t j = i;
    while (j < name.size() && name[j] != '/' && name[j] != '\\') ++j;
    std::string_view element = name.substr(i, j - i);
    if (element.empty() || element == ".") {
      // dropped
    } else if (element == "..") {
      while (len > 0 && o[len - 1] != '/') --len;
      if (len > 0) --len;
    } else {
      if (len > 0) o[len++] = '/';
      for (char ch : element) {
        auto b = static_cast<unsigned char>(ch);
        ascii &= b < 0x80;
        o[len++] = lowerAscii(ch);
      }
    }
    i = j + 1;
  }
  out.resize(len);
  if (!ascii) out = lowerUtf8(out);
}

bool isZipDirectory(const zip::Entry& entry) {
  if (!entry.Name.empty() && entry.Name.back() == '/') return true;
  switch (entry.CreatorVersion >> 8) {
    case 3:   // Unix
    case 19:  // OS X
      return ((entry.ExternalAttrs >> 16) & 0xF000) == 0x4000;
    case 0:   // MS-DOS
    case 11:  // NTFS
    case 14:  // VFAT
      return (entry.ExternalAttrs & 0x10) != 0;
    default:
      return false;
  }
}

std::int64_t zipModificationTime(std::string_view extra, std::uint16_t dosDate,
                                 std::uint16_t dosTime) {
  bool found = false;
  std::int64_t seconds = 0;
  auto set = [&](std::int64_t s) {
    found = true;
    seconds = s;
  };
  forEachRecord(reinterpret_cast<const unsigned char*>(extra.data()), extra.size(),
                [&](std::uint16_t tag, const unsigned char* data, std::size_t size) {
                  switch (tag) {
                    case 0x000A:  // NTFS: 4 reserved bytes, then attributes
                      if (size < 4) break;
                      forEachRecord(
                          data + 4, size - 4,
                          [&](std::uint16_t attr, const unsigned char* a, std::size_t asize) {
                            if (attr == 1 && asize == 24) {
                              // 100 ns ticks since 1601, so the quotient fits.
                              set(std::int64_t(le64(a) / 10000000) - ntfsEpochToUnix);
                            }
                          });
                      break;
                    case 0x000D:  // Unix
                    case 0x5855:  // older Info-ZIP Unix
                      if (size >= 8) set(le32(data + 4));
                      break;
                    case 0x5455:  // extended timestamp
                      if (size >= 5 && (data[0] & 1)) set(le32(data + 1));
                      break;
                    default:
                      break;
                  }
                });
  return found ? seconds : dosTimeToUnix(dosDate, dosTime);
}

std::pair<SearchPath, Error> scanpak(const std::string& path) {
  auto [archive, err] = pak::OpenReader(path);
  if (err) return {SearchPath(), err};
  auto files = std::make_shared<MemberMap>();
  files->reserve(archive.File.size());
  std::string key;
  for (const pak::File& f : archive.File) {
    PakFileEntry entry;
    entry.offset = f.Filepos;
    entry.size = f.Filelen;
    normalizeNameInto(f.Name, key);
    files->stage(key, entry);
  }
  files->commit();
  FileIdentity identity = archive.identity();
  (void)archive.Close();
  return {archiveLocation(path, identity, std::move(files)), Error()};
}

std::pair<SearchPath, Error> scanzip(const std::string& path) {
  auto [file, err] = File::openRegularOrDirectory(path);
  if (err) return {SearchPath(), err};
  FileIdentity identity = file.identity();
  auto [size, sizeErr] = file.size();
  if (sizeErr) return {SearchPath(), sizeErr};
  FileReaderAt source(file);
  auto [dir, dirErr] = zip::readDirectory(source, size);
  if (dirErr) return {SearchPath(), dirErr};
  std::vector<zip::BodyOffset> bodies = zip::findBodyOffsets(source, size, dir.entries);
  (void)file.close();

  auto files = std::make_shared<MemberMap>();
  files->reserve(dir.entries.size());
  std::string key;
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    const zip::Entry& e = dir.entries[i];
    if (bodies[i].err) {
      logLine(bodies[i].err.text(), Priority::warning);
      continue;
    }
    if (isZipDirectory(e)) continue;
    if (e.CompressedSize == saturated32 || e.UncompressedSize == saturated32) {
      std::string line = "WARNING: skipping oversize file \"";
      line.append(e.Name).append("\" in \"").append(path).append("\"");
      logLine(line, Priority::warning);
      continue;
    }
    PakFileEntry entry;
    entry.offset = bodies[i].offset;
    entry.size = e.CompressedSize;
    entry.filecrc = e.CRC32;
    entry.filelen = e.UncompressedSize;
    entry.mtime = std::uint32_t(zipModificationTime(e.Extra, e.ModifiedDate, e.ModifiedTime));
    entry.method = e.Method;
    normalizeNameInto(e.Name, key);
    files->stage(key, entry);
  }
  files->commit();
  return {archiveLocation(path, identity, std::move(files)), Error()};
}

}  // namespace vessard
