// zlib round trips for tests: raw deflate to build method-8 members, and the two decoders a
// test checks delivered bytes with (raw inflate and a whole gzip stream).
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace vessard::testing {

// Raw deflate of in. With finish false the stream is flushed to a byte boundary but not
// ended, so bytes appended to it are read as the next block header.
std::string rawDeflate(const std::string& in, bool finish = true);

// The raw deflate stream in inflated into plainSize bytes; ok when the stream ends exactly
// there.
std::pair<std::string, bool> rawInflate(const std::string& in, std::size_t plainSize);

// A whole gzip stream decoded; ok when zlib found its CRC and length right and nothing follows.
std::pair<std::string, bool> gunzip(const std::string& in);

}  // namespace vessard::testing
