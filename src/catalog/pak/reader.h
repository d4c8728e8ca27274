// Reads the directory of a PAK archive and lists its members in directory order.
//
// Never reads member data and never checks that members lie inside the file. Returns the
// errors declared below, errEOF and errUnexpectedEOF where the header or the directory is
// cut short, or the system's error unchanged. The File records are copies and stay valid
// after Close. A ReadCloser belongs to one task from OpenReader until Close.
//
// Layout, every number an unsigned 32-bit little-endian integer:
//
//   header, 12 bytes at offset 0       directory entry, 64 bytes each
//   +0  Ident   "PACK" (0x4B434150)    +0   Name     56 bytes, up to the first zero byte
//   +4  Dirofs  directory offset       +56  Filepos  offset of the member's data
//   +8  Dirlen  directory length       +60  Filelen  length of the member's data
//
// The directory is Dirlen / 64 entries starting at Dirofs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalog/reader_at.h"
#include "platform/base/error.h"
#include "platform/base/file.h"

namespace vessard::pak {

extern const Error errBadIdent;      // "pak: bad ident"
extern const Error errBadDirLen;     // "pak: bad directory length"
extern const Error errTooManyFiles;  // "pak: too many files"
extern const Error errBadDirOfs;     // "pak: bad directory offset"
extern const Error errBadFileLen;    // "pak: bad file length"
extern const Error errBadFilePos;    // "pak: bad file position"

// The largest directory the reader accepts, in entries.
constexpr std::uint32_t maxFiles = 44096;

// One member: its name bytes as stored (no character set assumed) and where its data lies.
struct File {
  std::string Name;
  std::uint32_t Filepos = 0;
  std::uint32_t Filelen = 0;
};

struct Reader {
  // Reads and checks the header and the directory of the size bytes of source and fills
  // File. The first failed check ends the read and leaves File empty.
  Error init(const ReaderAt& source, std::int64_t size);

  std::vector<pak::File> File;  // directory order, duplicates included
};

// A Reader that owns the open archive file until Close.
class ReadCloser : public Reader {
 public:
  // Closes the archive file; errInvalidArgument when none is attached.
  Error Close() { return f.close(); }
  // The archive file's identity as opened (see File::openRegularOrDirectory).
  FileIdentity identity() const { return f.identity(); }

 private:
  friend std::pair<ReadCloser, Error> OpenReader(const std::string& name);
  vessard::File f;
};

// Opens the archive at name and reads its directory. On failure no file stays open. A name
// that is not a regular file or a directory gives errNotRegular without waiting in open.
std::pair<ReadCloser, Error> OpenReader(const std::string& name);

}  // namespace vessard::pak
