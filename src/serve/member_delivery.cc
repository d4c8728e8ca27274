#include "serve/member_delivery.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "platform/text/lower.h"

namespace vessard {

namespace {

namespace net = boost::asio;

// The copy buffer of the read-and-write path, and the two buffers of the inflater.
constexpr std::size_t copyBufferSize = 64 * 1024;
constexpr std::size_t inflateInputSize = 16 * 1024;
constexpr std::size_t inflateOutputSize = 64 * 1024;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool equalsLowered(std::string_view piece, std::string_view want) {
  bool ascii = std::all_of(piece.begin(), piece.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return lowerUtf8(piece) == want;
  if (piece.size() != want.size()) return false;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    char c = piece[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

void putLittleEndian32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

std::string_view asText(const unsigned char* p, std::size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// Copies what is left of the member to the answer: as one file span when the writer offers
// it, else by positioned reads through a fixed buffer. Stops at the end of the member, at a
// short or failed read, or at a failed write.
net::awaitable<void> copyStored(http::ResponseWriter& w, MemberReader& data) {
  std::int64_t left = data.remaining();
  if (left <= 0) co_return;
  if (auto* spans = dynamic_cast<http::FileSpanWriter*>(&w)) {
    http::WriteResult res = co_await spans->WriteFileSpan(data.descriptor(), data.position(), left);
    data.skip(static_cast<std::int64_t>(res.n));
    co_return;
  }
  std::size_t bufSize = static_cast<std::size_t>(
      std::min<std::int64_t>(left, static_cast<std::int64_t>(copyBufferSize)));
  std::unique_ptr<char[]> buf(new char[bufSize]);
  while (data.remaining() > 0) {
    auto [n, err] = data.read(buf.get(), bufSize);
    if (n > 0) {
      http::WriteResult res = co_await w.Write(std::string_view(buf.get(), n));
      if (res.err) co_return;
    }
    if (err || n < bufSize) co_return;
  }
}

void setLength(http::ResponseWriter& w, std::uint64_t n) {
  w.Header().set("Content-Length", std::to_string(n));
}

}  // namespace

AcceptEncoding parseAcceptEncoding(const http::Request& r) {
  AcceptEncoding accept;
  // Walks the fields in place: values() would allocate a list on every request.
  for (const auto& [name, field] : r.header.fields()) {
    if (!http::equalFold(name, "Accept-Encoding")) continue;
    std::string_view value = field;
    while (true) {
      std::size_t comma = value.find(',');
      std::string_view piece = trim(value.substr(0, comma));
      if (equalsLowered(piece, "gzip")) {
        accept.hasGzip = true;
      } else if (equalsLowered(piece, "deflate")) {
        accept.hasDeflate = true;
      }
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return accept;
}

MemberReader::MemberReader(const File& file, std::int64_t offset, std::uint32_t size)
    : file(&file), pos(offset) {
  constexpr std::int64_t maxEnd = std::numeric_limits<std::int64_t>::max();
  end = offset > maxEnd - static_cast<std::int64_t>(size)
            ? maxEnd
            : offset + static_cast<std::int64_t>(size);
}

std::pair<std::size_t, Error> MemberReader::read(char* buf, std::size_t n) {
  std::int64_t left = remaining();
  if (left <= 0) return {0, Error()};
  if (static_cast<std::uint64_t>(left) < n) n = static_cast<std::size_t>(left);
  auto [got, err] = file->readAt(buf, n, pos);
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
  if (data) co_await copyStored(w, *data);
}

net::awaitable<void> handleGzip(const PakFileEntry& e, http::ResponseWriter& w,
                                MemberReader* data) {
  setLength(w, std::uint64_t{e.size} + 18);
  w.Header().set("Content-Encoding", "gzip");
  w.WriteHeader(200);
  if (!data) co_return;
  std::array<unsigned char, 10> head = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x03};
  putLittleEndian32(&head[4], e.mtime);
  // The three parts are sent whatever the earlier ones achieved: the trailer still follows a
  // short copy, and a gone client just fails every write.
  (void)co_await w.Write(asText(head.data(), head.size()));
  co_await copyStored(w, *data);
  std::array<unsigned char, 8> tail;
  putLittleEndian32(&tail[0], e.filecrc);
  putLittleEndian32(&tail[4], e.filelen);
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
  switch (chooseDelivery(e, accept)) {
    case Delivery::stored:
    case Delivery::deflate:
      co_await handleRaw(e, w, data);
      break;
    case Delivery::gzip:
      co_await handleGzip(e, w, data);
      break;
    case Delivery::inflate:
      co_await handleInflate(e, w, data);
      break;
  }
}

}  // namespace vessard
