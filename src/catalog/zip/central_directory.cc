// The end-of-central-directory record is found by scanning the file's tail backwards for its
// signature, accepting the first hit whose comment fits in what remains. The records are then
// read front to back through a window of large reads until a signature does not match or the
// file ends; their number must agree with the count announced at the end (only in its low 16
// bits for archives without zip64 records, which some writers overflow silently).
#include "catalog/zip/central_directory.h"

#include <algorithm>

#include "platform/base/little_endian.h"

namespace vessard::zip {

const Error errFormat = Error::make("zip: not a valid zip file");

namespace {

constexpr std::uint32_t endSignature = 0x06054B50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t zip64EndSignature = 0x06064B50;
constexpr std::uint32_t recordSignature = 0x02014B50;
constexpr std::uint32_t localSignature = 0x04034B50;
constexpr std::size_t endSize = 22;
constexpr std::size_t tailSize = endSize + 0xFFFF;
constexpr std::size_t zip64LocatorSize = 20;
constexpr std::size_t zip64EndSize = 56;
constexpr std::size_t recordSize = 46;
constexpr std::size_t localSize = 30;
constexpr std::uint16_t zip64ExtraTag = 0x0001;
constexpr std::uint32_t saturated32 = 0xFFFFFFFF;
constexpr std::size_t directoryWindow = 1 << 20;
constexpr std::int64_t localWindow = 256 << 10;

// Reads exactly n bytes at offset, or says why not: the system's error, or errUnexpectedEOF.
Error readExactly(const ReaderAt& source, unsigned char* buf, std::size_t n, std::int64_t offset) {
  auto [got, err] = source.readAt(buf, n, offset);
  if (err) return err;
  return got == n ? Error() : errUnexpectedEOF;
}

// Sequential reads over [start, size) served from one large buffer, refilled as needed.
class Window {
 public:
  Window(const ReaderAt& source, std::int64_t size) : source(source), size(size) {}

  // Makes n bytes at pos available. Returns them and how many there are (fewer than n only
  // where the file ends), with the system's error if a refill failed.
  struct View {
    const unsigned char* data;
    std::size_t count;
    Error err;
  };
  View at(std::int64_t pos, std::size_t n) {
    if (pos < start || pos + std::int64_t(n) > start + std::int64_t(length)) {
      std::size_t want = std::max(n, directoryWindow);
      if (pos >= size) return {nullptr, 0, Error()};
      want = std::size_t(std::min<std::int64_t>(std::int64_t(want), size - pos));
      if (buf.size() < want) buf.resize(want);
      auto [got, err] = source.readAt(buf.data(), want, pos);
      start = pos;
      length = got;
      if (err && got < n) return {buf.data(), got, err};
    }
    std::size_t off = std::size_t(pos - start);
    return {buf.data() + off, std::min(n, length - off), Error()};
  }

 private:
  const ReaderAt& source;
  std::int64_t size;
  std::vector<unsigned char> buf;
  std::int64_t start = 0;
  std::size_t length = 0;
};

struct End {
  std::uint64_t records = 0;
  std::uint64_t offset = 0;
  bool zip64 = false;
};

std::pair<End, Error> readEnd(const ReaderAt& source, std::int64_t size) {
  if (size < std::int64_t(endSize)) return {End(), errFormat};
  std::size_t tailLen = std::size_t(std::min<std::int64_t>(size, tailSize));
  std::int64_t tailStart = size - std::int64_t(tailLen);
  std::vector<unsigned char> tail(tailLen);
  if (Error err = readExactly(source, tail.data(), tailLen, tailStart)) return {End(), err};

  std::size_t at = tailLen - endSize;
  for (;; --at) {
    const unsigned char* p = tail.data() + at;
    if (le32(p) == endSignature && at + endSize + le16(p + 20) <= tailLen) break;
    if (at == 0) return {End(), errFormat};
  }
  const unsigned char* e = tail.data() + at;
  End end;
  end.records = le16(e + 10);
  std::uint32_t dirSize = le32(e + 12);
  end.offset = le32(e + 16);

  std::int64_t endOffset = tailStart + std::int64_t(at);
  bool maybeZip64 = end.records == 0xFFFF || dirSize == saturated32 || end.offset == saturated32;
  if (!maybeZip64 || endOffset < std::int64_t(zip64LocatorSize)) return {end, Error()};
  unsigned char locator[zip64LocatorSize];
  if (Error err = readExactly(source, locator, sizeof locator,
                              endOffset - std::int64_t(zip64LocatorSize))) {
    return {End(), err};
  }
  if (le32(locator) != zip64LocatorSignature) return {end, Error()};

  std::uint64_t recordAt = le64(locator + 8);
  if (recordAt > std::uint64_t(size) || std::uint64_t(size) - recordAt < zip64EndSize) {
    return {End(), errFormat};
  }
  unsigned char record[zip64EndSize];
  if (Error err = readExactly(source, record, sizeof record, std::int64_t(recordAt))) {
    return {End(), err};
  }
  if (le32(record) != zip64EndSignature) return {End(), errFormat};
  end.records = le64(record + 32);
  end.offset = le64(record + 48);
  end.zip64 = true;
  return {end, Error()};
}

// Replaces the saturated 32-bit header offset by the zip64 extended information field's
// value. The field holds, in this order, only the values whose 32-bit fields are saturated:
// uncompressed size, compressed size, header offset.
void applyZip64Extra(Entry& entry) {
  if (entry.HeaderOffset != saturated32) return;
  auto* p = reinterpret_cast<const unsigned char*>(entry.Extra.data());
  std::size_t left = entry.Extra.size();
  while (left >= 4) {
    std::uint16_t tag = le16(p);
    std::size_t len = le16(p + 2);
    if (len > left - 4) return;
    if (tag == zip64ExtraTag) {
      std::size_t skip = (entry.UncompressedSize == saturated32 ? 8 : 0) +
                         (entry.CompressedSize == saturated32 ? 8 : 0);
      if (len >= skip + 8) entry.HeaderOffset = le64(p + 4 + skip);
      return;
    }
    p += 4 + len;
    left -= 4 + len;
  }
}

}  // namespace

std::pair<Directory, Error> readDirectory(const ReaderAt& source, std::int64_t size) {
  auto [end, err] = readEnd(source, size);
  if (err) return {Directory(), err};
  if (end.offset >= std::uint64_t(size)) return {Directory(), errFormat};

  Directory dir;
  // Every record takes at least recordSize bytes of the file.
  std::uint64_t room = (std::uint64_t(size) - end.offset) / recordSize;
  std::size_t expected = std::size_t(std::min(end.records, room));
  dir.entries.reserve(expected);
  // Where each entry's name and extra field sit in dir.bytes; views are made once the bytes
  // have stopped moving.
  struct Span {
    std::size_t at;
    std::uint16_t nameLen, extraLen;
  };
  std::vector<Span> spans;
  spans.reserve(expected);

  Window window(source, size);
  std::int64_t pos = std::int64_t(end.offset);
  bool cutOff = false;
  for (;;) {
    Window::View head = window.at(pos, recordSize);
    if (head.err) return {Directory(), head.err};
    // What follows the last record (the end records) is shorter than a record: the
    // signature decides before the length does.
    if (head.count >= 4 && le32(head.data) != recordSignature) break;
    if (head.count < recordSize) {
      cutOff = true;
      break;
    }
    const unsigned char* r = head.data;
    Entry e;
    e.CreatorVersion = le16(r + 4);
    e.Flags = le16(r + 8);
    e.Method = le16(r + 10);
    e.ModifiedTime = le16(r + 12);
    e.ModifiedDate = le16(r + 14);
    e.CRC32 = le32(r + 16);
    e.CompressedSize = le32(r + 20);
    e.UncompressedSize = le32(r + 24);
    std::uint16_t nameLen = le16(r + 28), extraLen = le16(r + 30), commentLen = le16(r + 32);
    e.ExternalAttrs = le32(r + 38);
    e.HeaderOffset = le32(r + 42);

    std::size_t varLen = std::size_t(nameLen) + extraLen;
    Window::View var = window.at(pos + std::int64_t(recordSize), varLen);
    if (var.err) return {Directory(), var.err};
    if (var.count < varLen) {
      cutOff = true;
      break;
    }
    spans.push_back({dir.bytes.size(), nameLen, extraLen});
    dir.bytes.insert(dir.bytes.end(), var.data, var.data + varLen);
    dir.entries.push_back(e);
    pos += std::int64_t(recordSize + varLen + commentLen);
  }

  std::uint64_t read = dir.entries.size();
  bool countAgrees = end.zip64 ? read == end.records : (read & 0xFFFF) == end.records;
  if (!countAgrees) return {Directory(), cutOff ? errUnexpectedEOF : errFormat};

  const char* bytes = dir.bytes.data();
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    Entry& e = dir.entries[i];
    e.Name = std::string_view(bytes + spans[i].at, spans[i].nameLen);
    e.Extra = std::string_view(bytes + spans[i].at + spans[i].nameLen, spans[i].extraLen);
    applyZip64Extra(e);
  }
  return {std::move(dir), Error()};
}

std::vector<BodyOffset> findBodyOffsets(const ReaderAt& source, std::int64_t size,
                                        const std::vector<Entry>& entries) {
  std::vector<BodyOffset> out(entries.size());
  auto inside = [&](std::uint64_t at) {
    return size >= std::int64_t(localSize) && at <= std::uint64_t(size) - localSize;
  };
  // Local headers in file order, so that neighbours share one read. Writers put the central
  // directory in file order, and then the entries' own order serves.
  bool sorted = std::is_sorted(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.HeaderOffset < b.HeaderOffset;
  });
  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  if (!sorted) {
    order.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) order.push_back({entries[i].HeaderOffset, i});
    std::sort(order.begin(), order.end());
  }
  auto nth = [&](std::size_t k) -> std::pair<std::uint64_t, std::size_t> {
    return sorted ? std::pair{entries[k].HeaderOffset, k} : order[k];
  };

  std::vector<unsigned char> buf;
  std::int64_t bufStart = 0;
  std::size_t bufLen = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    auto [at, i] = nth(k);
    if (!inside(at)) {
      out[i].err = errEOF;
      continue;
    }
    std::int64_t off = std::int64_t(at);
    if (off < bufStart || off + std::int64_t(localSize) > bufStart + std::int64_t(bufLen)) {
      // One read from this header to the last header that fits in the window.
      std::int64_t stop = off + std::int64_t(localSize);
      for (std::size_t j = k + 1; j < entries.size(); ++j) {
        std::uint64_t next = nth(j).first;
        if (!inside(next) || next + localSize - at > std::uint64_t(localWindow)) break;
        stop = std::int64_t(next + localSize);
      }
      std::size_t want = std::size_t(stop - off);
      if (buf.size() < want) buf.resize(want);
      auto [got, err] = source.readAt(buf.data(), want, off);
      bufStart = off;
      bufLen = got;
      if (got < localSize) {
        out[i].err = err ? err : errEOF;
        continue;
      }
    }
    const unsigned char* h = buf.data() + (off - bufStart);
    if (le32(h) != localSignature) {
      out[i].err = errFormat;
      continue;
    }
    out[i].offset = off + std::int64_t(localSize) + le16(h + 26) + le16(h + 28);
  }
  return out;
}

}  // namespace vessard::zip
