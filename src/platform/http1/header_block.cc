#include "platform/http1/header_block.h"

#include <cstring>

namespace vessard::http {

std::size_t findHeaderBlockEnd(std::string_view data, std::size_t& searched) {
  std::size_t at = searched;
  while (at < data.size()) {
    const void* lf = std::memchr(data.data() + at, '\n', data.size() - at);
    if (!lf) {
      at = data.size();
      break;
    }
    std::size_t i = static_cast<std::size_t>(static_cast<const char*>(lf) - data.data());
    // An empty line follows this line end as LF or CRLF; until the bytes to tell have come,
    // the search resumes at this LF.
    if (i + 1 >= data.size()) {
      at = i;
      break;
    }
    if (data[i + 1] == '\n') return i + 2;
    if (data[i + 1] == '\r') {
      if (i + 2 >= data.size()) {
        at = i;
        break;
      }
      if (data[i + 2] == '\n') return i + 3;
    }
    at = i + 1;
  }
  searched = at;
  return std::string_view::npos;
}

namespace {

// Calls each(i) for every position i of c in text, in order; stops when each returns false.
template <class Each>
void forEachByte(std::string_view text, char c, Each each) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* at = begin; at < end; ++at) {
    at = static_cast<const char*>(std::memchr(at, c, static_cast<std::size_t>(end - at)));
    if (!at || !each(static_cast<std::size_t>(at - begin))) return;
  }
}

}  // namespace

PreparedBlock prepareHeaderBlock(std::string_view block, std::string& scratch) {
  // The line ends are found with memchr: a block is mostly field text.
  bool bareCr = false;
  forEachByte(block, '\r', [&](std::size_t i) {
    bareCr = i + 1 == block.size() || block[i + 1] != '\n';
    return !bareCr;
  });
  if (bareCr) return {BlockVerdict::bareCr, {}};
  bool bareLf = false;
  forEachByte(block, '\n', [&](std::size_t i) {
    bareLf = i == 0 || block[i - 1] != '\r';
    return !bareLf;
  });
  std::string_view text = block;
  if (bareLf) {
    scratch.clear();
    scratch.reserve(block.size() + block.size() / 8);
    for (std::size_t i = 0; i < block.size(); ++i) {
      if (block[i] == '\n' && (i == 0 || block[i - 1] != '\r')) scratch.push_back('\r');
      scratch.push_back(block[i]);
    }
    text = scratch;
  }

  // The version is the last of the request line's three parts: " HTTP/d.d" before its CRLF.
  static constexpr std::size_t kVersionSize = 8;  // "HTTP/1.1"
  std::size_t lineEnd = text.find("\r\n");
  if (lineEnd == std::string_view::npos || lineEnd < kVersionSize + 1)
    return {BlockVerdict::parse, text};
  std::size_t at = lineEnd - kVersionSize;
  std::string_view version = text.substr(at, kVersionSize);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text[at - 1] != ' ' || !version.starts_with("HTTP/") || !digit(version[5]) ||
      version[6] != '.' || !digit(version[7])) {
    return {BlockVerdict::parse, text};
  }
  if (version[5] >= '2') return {BlockVerdict::versionNotSupported, {}};
  if (version[5] == '1' && version[7] > '1') {
    if (!bareLf) scratch.assign(block);
    scratch[at + 7] = '1';
    text = scratch;
  }
  return {BlockVerdict::parse, text};
}

}  // namespace vessard::http
