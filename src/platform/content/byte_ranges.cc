#include "platform/content/byte_ranges.h"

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

enum class PieceVerdict { malformed, dropped, kept };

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

}  // namespace

ParsedRanges parseByteRanges(std::string_view value, std::int64_t size) {
  if (!value.starts_with(unitPrefix)) return {RangeVerdict::malformed, {}};
  value.remove_prefix(unitPrefix.size());

  ParsedRanges out{RangeVerdict::ranges, {}};
  bool anyPiece = false;
  bool wellFormed = forEachListItem(value, [&](std::string_view item) {
    std::string_view piece = trimBlanks(item);
    if (piece.empty()) return true;
    anyPiece = true;
    ByteRange range;
    PieceVerdict verdict = parsePiece(piece, size, range);
    if (verdict == PieceVerdict::kept) out.ranges.push_back(range);
    return verdict != PieceVerdict::malformed;
  });
  if (!wellFormed) return {RangeVerdict::malformed, {}};

  if (!anyPiece) return {RangeVerdict::wholeContent, {}};
  if (out.ranges.empty()) return {RangeVerdict::noOverlap, {}};
  std::int64_t total = 0;
  for (const ByteRange& r : out.ranges) {
    // Each length is at most size, so comparing before adding cannot overflow.
    if (r.length > size - total) return {RangeVerdict::wholeContent, {}};
    total += r.length;
  }
  return out;
}

}  // namespace vessard::content
