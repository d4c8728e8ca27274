// Finding the end of an HTTP/1.x header block and putting its line ends into the one form the
// parser takes.
//
// A line of the block (the request line and each field line) ends in CRLF or in a bare LF; the
// block ends with the first empty line. findHeaderBlockEnd searches bytes as they arrive;
// prepareHeaderBlock then gives the block with every line end as CRLF, and refuses a CR that
// is not followed by LF anywhere in it. It also settles the protocol version that ends the
// request line: "HTTP/1.2" to "HTTP/1.9" become "HTTP/1.1", so such a request is served as
// HTTP/1.1 in every respect, and a major version of 2 or more is not supported. Any other
// version is left for the parser to take or refuse. Pure functions over the caller's bytes;
// any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vessard::http {

// The length of the header block at the start of data, its final line end included, or npos
// when data holds no empty line yet. searched is where the search resumes: 0 for new data,
// then as this function leaves it, while data only grows at its end.
std::size_t findHeaderBlockEnd(std::string_view data, std::size_t& searched);

enum class BlockVerdict { parse, bareCr, versionNotSupported };

struct PreparedBlock {
  BlockVerdict verdict = BlockVerdict::parse;
  std::string_view text;  // for parse: the block as the parser takes it
};

// The block with CRLF line ends and its version settled: the block itself when nothing needs
// changing, else a copy made in scratch.
PreparedBlock prepareHeaderBlock(std::string_view block, std::string& scratch);

}  // namespace vessard::http
