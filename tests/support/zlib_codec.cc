/*
 * Compresses and decompresses whole in-memory strings through zlib, each call with its own
 * z_stream, so nothing carries over between calls. The raw pair makes one pass into a presized
 * buffer; the gzip decoder loops, growing its result.
 */
#include "tests/support/zlib_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace vessard::testing {

namespace {

Bytef* bytes(const std::string& s) { return reinterpret_cast<Bytef*>(const_cast<char*>(s.data())); }

}  // namespace

std::string rawDeflate(const std::string& in, bool finish) {
  z_stream zs{};
  // Negative window bits select raw deflate: a 32 KiB window with no header or checksum, which
  // rawInflate must match.
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, in.size()) + 16, '\0');
  zs.next_in = bytes(in);
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = bytes(out);
  zs.avail_out = static_cast<uInt>(out.size());
  // One call must take all the input, so out needs room for the flush marker too.
  EXPECT_EQ(deflate(&zs, finish ? Z_FINISH : Z_FULL_FLUSH), finish ? Z_STREAM_END : Z_OK);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::pair<std::string, bool> rawInflate(const std::string& in, std::size_t plainSize) {
  std::string out(plainSize, '\0');
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return {"", false};
  zs.next_in = bytes(in);
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = bytes(out);
  zs.avail_out = static_cast<uInt>(out.size());
  bool ok = inflate(&zs, Z_FINISH) == Z_STREAM_END;
  inflateEnd(&zs);
  return {out, ok};
}

std::pair<std::string, bool> gunzip(const std::string& in) {
  z_stream zs{};
  // Adding 16 makes zlib accept only a gzip wrapper.
  inflateInit2(&zs, 16 + 15);
  std::string out;
  std::vector<char> buf(1 << 16);
  zs.next_in = bytes(in);
  zs.avail_in = static_cast<uInt>(in.size());
  int ret;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    // Truncated input ends the loop with Z_BUF_ERROR once no progress is possible.
    ret = inflate(&zs, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - zs.avail_out);
  } while (ret == Z_OK);
  inflateEnd(&zs);
  return {out, ret == Z_STREAM_END && zs.avail_in == 0};
}

}  // namespace vessard::testing
