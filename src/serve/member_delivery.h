// Sending one archive member as the body of a 200 answer, straight from the archive's bytes.
//
// A stored member goes out byte for byte. A compressed member (any method but 0 is taken as
// raw deflate) goes out as its raw deflate bytes under "deflate", wrapped in a gzip envelope
// built from the index record under "gzip", or inflated on the fly with no content coding,
// whichever the client's "Accept-Encoding" allows. Nothing is ever recompressed.
//
// The gzip envelope, all numbers little-endian:
//
//   offset      length  value
//   0           4       1F 8B 08 00   ID1, ID2, CM deflate, FLG none
//   4           4       mtime         MTIME
//   8           2       00 03         XFL none, OS Unix
//   10          size    the member's stored bytes, unchanged
//   10 + size   4       filecrc       CRC32
//   14 + size   4       filelen       ISIZE
//
// Each operation sets its own "Content-Length" (and "Content-Encoding"), writes status 200,
// then the body when there is a data reader (none for HEAD). The caller has set
// "Content-Type" and written nothing else. Status and headers are final before the first data
// byte is read, so no failure is reported: a short archive, a failed read, corrupt deflate data
// or a client that went away only ends the body short. Never more than "Content-Length" bytes
// are sent. Memory stays constant whatever the member's size.
//
// An operation's awaitable must be awaited at once, while the writer and reader live: handleRaw
// and deliverMember do their work up to the body when called and hand back the body's own
// awaitable, so that a small member costs no coroutine frame of theirs.
//
// The operations keep no state and run on many tasks at once, each with its own writer and
// reader; the entry is only read. The reader borrows the open archive file, which the caller
// owns and closes after the operation returns.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "catalog/search_location.h"
#include "platform/base/error.h"
#include "platform/base/file.h"
#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace vessard {

// The content codings a request accepts, as far as member delivery cares.
struct AcceptEncoding {
  bool hasGzip = false;
  bool hasDeflate = false;
};

// Reads every "Accept-Encoding" line, splits at ',', trims and lower-cases each piece; a piece
// that is then exactly "gzip" or "deflate" sets its flag. Pieces with parameters ("gzip;q=1"),
// "x-gzip", "identity" and "*" count for nothing.
AcceptEncoding parseAcceptEncoding(const http::Request& r);

// Reads exactly one member's stored bytes: the size bytes at offset of the archive file, by
// positioned reads, so no file position is used or shared. The end position is held at the
// largest signed 64-bit value when offset + size would overflow.
class MemberReader {
 public:
  MemberReader(const File& file, std::int64_t offset, std::uint32_t size);

  // Reads up to n bytes at the current position and moves past them. Fewer than asked means
  // the member or the file ended, or a read failed (then with the error).
  std::pair<std::size_t, Error> read(char* buf, std::size_t n);

  // Moves past n bytes that were sent some other way.
  void skip(std::int64_t n) { pos += n; }

  const File& file() const { return *archive; }
  std::int64_t position() const { return pos; }
  std::int64_t remaining() const { return end - pos; }

 private:
  const File* archive;
  std::int64_t pos;
  std::int64_t end;
};

// How a found member is sent, by its method and what the client accepts.
enum class Delivery {
  stored,   // method 0: the stored bytes, no content coding
  gzip,     // the gzip envelope, "Content-Encoding: gzip"
  deflate,  // the raw deflate bytes, "Content-Encoding: deflate"
  inflate,  // decompressed, no content coding
};

// method 0 is always stored; otherwise gzip wins over deflate, and neither means inflate.
Delivery chooseDelivery(const PakFileEntry& e, AcceptEncoding accept);

// "Content-Length" size; "Content-Encoding: deflate" when the method is not 0; the stored
// bytes as they are.
boost::asio::awaitable<void> handleRaw(const PakFileEntry& e, http::ResponseWriter& w,
                                       MemberReader* data);

// "Content-Length" size + 18 (64-bit), "Content-Encoding: gzip"; the 10-byte header as one
// write, the stored bytes, the 8-byte trailer as one write even after a short copy.
boost::asio::awaitable<void> handleGzip(const PakFileEntry& e, http::ResponseWriter& w,
                                        MemberReader* data);

// "Content-Length" filelen; the stored bytes through a raw inflater, stopping at the end of
// the stream, at the first error, or when the input runs out. Output beyond filelen is handed
// to the writer like the rest, which cuts it at the length and fails that write (and then
// closes an HTTP/1.x connection); the inflater stops there.
boost::asio::awaitable<void> handleInflate(const PakFileEntry& e, http::ResponseWriter& w,
                                           MemberReader* data);

// Sends the member the way chooseDelivery says. A compressed member's answer carries
// "Vary: Accept-Encoding", since its bytes depend on that field; a stored member's does not.
boost::asio::awaitable<void> deliverMember(const PakFileEntry& e, http::ResponseWriter& w,
                                           MemberReader* data, AcceptEncoding accept);

}  // namespace vessard
