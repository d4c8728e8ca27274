#include "serve/member_delivery.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/little_endian.h"
#include "platform/http/copy_file_span.h"
#include "platform/text/ascii.h"
#include "platform/text/lower.h"

namespace vessard {

namespace {

namespace net = boost::asio;

// The two buffers of the inflater.
constexpr std::size_t inflateInputSize = 16 * 1024;
constexpr std::size_t inflateOutputSize = 64 * 1024;

// Whether piece, lower-cased (Unicode-aware only where it needs to be), is want, given lower-cased.
bool equalsLowered(std::string_view piece, std::string_view want) {
  bool ascii = std::all_of(piece.begin(), piece.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? equalFold(piece, want) : lowerUtf8(piece) == want;
}

std::string_view asText(const unsigned char* p, std::size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// Copies what is left of the member to the answer. Stops at the end of the member, at a short
// or failed read, or at a failed write.
net::awaitable<void> copyStored(http::ResponseWriter& w, MemberReader& data) {
  http::CopyBuffer buffer;
  http::WriteResult res =
      co_await http::copyFileSpan(w, data.file(), data.position(), data.remaining(), buffer);
  data.skip(static_cast<std::int64_t>(res.n));
}

// An operation with nothing left to send once its headers are set (HEAD).
net::awaitable<void> nothingMore() { co_return; }

void setLength(http::ResponseWriter& w, std::uint64_t n) {
  w.Header().set("Content-Length", std::to_string(n));
}

}  // namespace

AcceptEncoding parseAcceptEncoding(const http::Request& r) {
  AcceptEncoding accept;
  // Walks the fields in place: values() would allocate a list on every request.
  for (const auto& [name, field] : r.header.fields()) {
    if (!equalFold(name, "Accept-Encoding")) continue;
    forEachListItem(field, [&](std::string_view item) {
      std::string_view piece = trimSpace(item);
      if (equalsLowered(piece, "gzip")) {
        accept.hasGzip = true;
      } else if (equalsLowered(piece, "deflate")) {
        accept.hasDeflate = true;
      }
      return true;
    });
  }
  return accept;
}

MemberReader::MemberReader(const File& file, std::int64_t offset, std::uint32_t size)
    : archive(&file), pos(offset) {
  constexpr std::int64_t maxEnd = std::numeric_limits<std::int64_t>::max();
  end = offset > maxEnd - static_cast<std::int64_t>(size)
            ? maxEnd
            : offset + static_cast<std::int64_t>(size);
}

std::pair<std::size_t, Error> MemberReader::read(char* buf, std::size_t n) {
  std::int64_t left = remaining();
  if (left <= 0) return {0, Error()};
  if (static_cast<std::uint64_t>(left) < n) n = static_cast<std::size_t>(left);
  auto [got, err] = archive->readAt(buf, n, pos);
  pos += static_cast<std::int64_t>(got);
  return {got, err};
}

Delivery chooseDelivery(const PakFileEntry& e, AcceptEncoding accept) {
  if (e.method == 0) return Delivery::stored;
  if (accept.hasGzip) return Delivery::gzip;
  if (accept.hasDeflate) return Delivery::deflate;
  return Delivery::inflate;
}

net::awaitable<void> handleRaw(const PakFileEntry& e, http::ResponseWriter& w, MemberReader* data) {
  setLength(w, e.size);
  if (e.method != 0) w.Header().set("Content-Encoding", "deflate");
  w.WriteHeader(200);
  // The copy's own awaitable is the operation's: no frame of this function around it.
  if (data) return copyStored(w, *data);
  return nothingMore();
}

net::awaitable<void> handleGzip(const PakFileEntry& e, http::ResponseWriter& w,
                                MemberReader* data) {
  setLength(w, std::uint64_t{e.size} + 18);
  w.Header().set("Content-Encoding", "gzip");
  w.WriteHeader(200);
  if (!data) co_return;
  std::array<unsigned char, 10> head = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x03};
  storeLe32(&head[4], e.mtime);
  // The three parts are sent whatever the earlier ones achieved: the trailer still follows a
  // short copy, and a gone client just fails every write.
  (void)co_await w.Write(asText(head.data(), head.size()));
  co_await copyStored(w, *data);
  std::array<unsigned char, 8> tail;
  storeLe32(&tail[0], e.filecrc);
  storeLe32(&tail[4], e.filelen);
  (void)co_await w.Write(asText(tail.data(), tail.size()));
}

net::awaitable<void> handleInflate(const PakFileEntry& e, http::ResponseWriter& w,
                                   MemberReader* data) {
  setLength(w, e.filelen);
  w.WriteHeader(200);
  if (!data) co_return;

  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) co_return;
  std::unique_ptr<char[]> in(new char[inflateInputSize]);
  std::unique_ptr<char[]> out(new char[inflateOutputSize]);
  bool inputEnded = false;
  while (true) {
    if (zs.avail_in == 0 && !inputEnded) {
      auto [n, err] = data->read(in.get(), inflateInputSize);
      inputEnded = err || n < inflateInputSize;
      zs.next_in = reinterpret_cast<Bytef*>(in.get());
      zs.avail_in = static_cast<uInt>(n);
    }
    uInt inBefore = zs.avail_in;
    zs.next_out = reinterpret_cast<Bytef*>(out.get());
    zs.avail_out = static_cast<uInt>(inflateOutputSize);
    int ret = inflate(&zs, Z_NO_FLUSH);
    std::size_t produced = inflateOutputSize - zs.avail_out;
    if (produced > 0) {
      // Output past filelen goes to the writer too: it sends nothing beyond the length it
      // announced, fails the write, and so knows that the body was not the one announced.
      http::WriteResult res = co_await w.Write(std::string_view(out.get(), produced));
      if (res.err) break;
    }
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) break;  // corrupt data, or no memory
    // No progress at all: the input ran out before the end of the stream.
    if (produced == 0 && zs.avail_in == inBefore) break;
  }
  inflateEnd(&zs);
}

net::awaitable<void> deliverMember(const PakFileEntry& e, http::ResponseWriter& w,
                                   MemberReader* data, AcceptEncoding accept) {
  // A cache in front must keep one copy per coding asked for, or it hands one client's gzip
  // envelope to another that accepts none.
  if (e.method != 0) w.Header().set("Vary", "Accept-Encoding");
  switch (chooseDelivery(e, accept)) {
    case Delivery::gzip:
      return handleGzip(e, w, data);
    case Delivery::inflate:
      return handleInflate(e, w, data);
    case Delivery::stored:
    case Delivery::deflate:
      break;
  }
  return handleRaw(e, w, data);
}

}  // namespace vessard
