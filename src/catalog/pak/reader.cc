#include "catalog/pak/reader.h"

#include <algorithm>
#include <cstring>

#include "platform/base/little_endian.h"

namespace vessard::pak {

const Error errBadIdent = Error::make("pak: bad ident");
const Error errBadDirLen = Error::make("pak: bad directory length");
const Error errTooManyFiles = Error::make("pak: too many files");
const Error errBadDirOfs = Error::make("pak: bad directory offset");
const Error errBadFileLen = Error::make("pak: bad file length");
const Error errBadFilePos = Error::make("pak: bad file position");

namespace {

constexpr std::uint32_t ident = 0x4B434150;
constexpr std::uint32_t maxOffset = 0x7FFFFFFF;
constexpr std::size_t headerSize = 12;
constexpr std::size_t entrySize = 64;
constexpr std::size_t nameSize = 56;

// Reads up to n bytes at offset, never past size: the archive is read as the size bytes the
// file system reported at open, even if the file has grown since.
std::pair<std::size_t, Error> readWithin(const ReaderAt& source, std::int64_t size,
                                         unsigned char* buf, std::size_t n, std::int64_t offset) {
  if (offset >= size) return {0, Error()};
  std::size_t want =
      static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), size - offset));
  return source.readAt(buf, want, offset);
}

// The error of a sequential read of `need` bytes that found only `got`.
Error shortRead(std::size_t got) { return got == 0 ? errEOF : errUnexpectedEOF; }

}  // namespace

Error Reader::init(const ReaderAt& source, std::int64_t size) {
  File.clear();
  unsigned char header[headerSize];
  auto [got, err] = readWithin(source, size, header, headerSize, 0);
  if (got < headerSize) return err ? err : shortRead(got);

  if (le32(header) != ident) return errBadIdent;
  std::uint32_t dirofs = le32(header + 4);
  std::uint32_t dirlen = le32(header + 8);
  if (dirlen % entrySize != 0) return errBadDirLen;
  std::uint32_t count = dirlen / entrySize;
  if (count > maxFiles) return errTooManyFiles;
  // dirlen is at most maxFiles * 64 here, so the subtraction cannot wrap.
  if (dirofs > maxOffset - dirlen) return errBadDirOfs;

  // The whole directory in one read (at most 2.8 MB, and never more than the file holds);
  // entries past what it returned are cut off by the end of the file, or by the read error.
  std::size_t inFile =
      dirofs >= size ? 0 : std::size_t(std::min<std::int64_t>(dirlen, size - dirofs));
  std::vector<unsigned char> dir(inFile);
  auto [dirGot, dirErr] = readWithin(source, size, dir.data(), inFile, dirofs);

  std::vector<pak::File> files(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t at = std::size_t(i) * entrySize;
    if (at + entrySize > dirGot) return dirErr ? dirErr : shortRead(at >= dirGot ? 0 : 1);
    const unsigned char* e = dir.data() + at;
    std::uint32_t filepos = le32(e + nameSize);
    std::uint32_t filelen = le32(e + nameSize + 4);
    if (filelen > maxOffset) return errBadFileLen;
    if (filepos > maxOffset - filelen) return errBadFilePos;
    const char* name = reinterpret_cast<const char*>(e);
    files[i].Name.assign(name, strnlen(name, nameSize));
    files[i].Filepos = filepos;
    files[i].Filelen = filelen;
  }
  File = std::move(files);
  return Error();
}

std::pair<ReadCloser, Error> OpenReader(const std::string& name) {
  auto [file, err] = vessard::File::openRegularOrDirectory(name);
  if (err) return {ReadCloser(), err};
  auto [size, sizeErr] = file.size();
  if (sizeErr) return {ReadCloser(), sizeErr};
  ReadCloser rc;
  if (Error initErr = rc.init(FileReaderAt(file), size)) return {ReadCloser(), initErr};
  rc.f = std::move(file);
  return {std::move(rc), Error()};
}

}  // namespace vessard::pak
