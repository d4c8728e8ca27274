// Finding the end of an HTTP/1.x header block and putting its line ends into the one form the
// parser takes.
//
// A line of the block (the request line and each field line) ends in CRLF or in a bare LF; the
// block ends with the first empty line. findHeaderBlockEnd searches bytes as they arrive;
// prepareHeaderBlock then gives the block with every line end as CRLF, and refuses a CR that
// is not followed by LF anywhere in it. Pure functions over the caller's bytes; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vessard::http {

// The length of the header block at the start of data, its final line end included, or npos
// when data holds no empty line yet. searched is where the search resumes: 0 for new data,
// then as this function leaves it, while data only grows at its end.
std::size_t findHeaderBlockEnd(std::string_view data, std::size_t& searched);

// The block with CRLF line ends: the block itself when it has no bare LF, else a copy made in
// scratch. Empty when the block holds a bare CR.
std::string_view prepareHeaderBlock(std::string_view block, std::string& scratch);

}  // namespace vessard::http
