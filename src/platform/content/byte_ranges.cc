#include "platform/content/byte_ranges.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/text/ascii.h"

namespace vessard::content {
namespace {

constexpr std::string_view unitPrefix = "bytes=";
constexpr std::int64_t saturated = std::numeric_limits<std::int64_t>::max();

// Digits only; nullopt for an empty or non-decimal text. Values past 2^63-1 saturate: every
// caller compares them with a size, which never gets that large.
std::optional<std::int64_t> parseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    v = v > (saturated - digit) / 10 ? saturated : v * 10 + digit;
  }
  return v;
}

enum class PieceVerdict { end, malformed, dropped, kept };

// One trimmed, non-empty piece against the size; fills range when it is kept.
PieceVerdict parsePiece(std::string_view piece, std::int64_t size, ByteRange& range) {
  auto dash = piece.find('-');
  if (dash == std::string_view::npos) return PieceVerdict::malformed;
  std::string_view firstText = piece.substr(0, dash);
  std::string_view lastText = piece.substr(dash + 1);

  if (firstText.empty()) {
    auto suffix = parseDecimal(lastText);
    if (!suffix) return PieceVerdict::malformed;
    std::int64_t length = *suffix < size ? *suffix : size;
    if (length == 0) return PieceVerdict::dropped;
    range = {size - length, length};
    return PieceVerdict::kept;
  }

  auto first = parseDecimal(firstText);
  if (!first) return PieceVerdict::malformed;
  std::int64_t last = size - 1;
  if (!lastText.empty()) {
    auto given = parseDecimal(lastText);
    if (!given || *given < *first) return PieceVerdict::malformed;
    if (*given < last) last = *given;
  }
  if (*first >= size) return PieceVerdict::dropped;
  range = {*first, last - *first + 1};
  return PieceVerdict::kept;
}

// The next non-empty piece of the pieces in rest (the text after the unit), which it leaves
// behind the piece's comma; end when none is left.
PieceVerdict nextPiece(std::string_view& rest, std::int64_t size, ByteRange& range) {
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view piece = trimBlanks(rest.substr(0, comma));
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    if (!piece.empty()) return parsePiece(piece, size, range);
  }
  return PieceVerdict::end;
}

}  // namespace

ParsedRanges parseByteRanges(std::string_view value, std::int64_t size) {
  if (!value.starts_with(unitPrefix)) return {RangeVerdict::malformed, 0, {}};
  value.remove_prefix(unitPrefix.size());

  ParsedRanges out{RangeVerdict::ranges, 0, {}};
  bool anyPiece = false;
  std::int64_t total = 0;
  bool tooLong = false;
  ByteRange range;
  for (PieceVerdict v; (v = nextPiece(value, size, range)) != PieceVerdict::end;) {
    anyPiece = true;
    if (v == PieceVerdict::malformed) return {RangeVerdict::malformed, 0, {}};
    if (v != PieceVerdict::kept) continue;
    if (out.count++ == 0) out.first = range;
    // Each length is at most size, so comparing before adding cannot overflow. Later pieces
    // are still read: a malformed one spoils the value all the same.
    if (range.length > size - total) tooLong = true;
    if (!tooLong) total += range.length;
  }

  if (!anyPiece) return {RangeVerdict::wholeContent, 0, {}};
  if (out.count == 0) return {RangeVerdict::noOverlap, 0, {}};
  if (tooLong) return {RangeVerdict::wholeContent, 0, {}};
  return out;
}

ByteRangeWalk::ByteRangeWalk(std::string_view value, std::int64_t size)
    : rest(value.substr(std::min(value.size(), unitPrefix.size()))), size(size) {}

bool ByteRangeWalk::next(ByteRange& range) {
  for (PieceVerdict v; (v = nextPiece(rest, size, range)) != PieceVerdict::end;) {
    if (v == PieceVerdict::kept) return true;
  }
  return false;
}

}  // namespace vessard::content
