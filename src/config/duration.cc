/*
 * Turns a value such as 1.5s into whole milliseconds, or into a reason for refusing it. The unit
 * is taken off the end, the rest is split at the first point, and both halves are added up as
 * integer microseconds, so no floating-point rounding comes in.
 */
#include "config/duration.h"

#include <cstdint>

namespace vessard {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::pair<std::chrono::milliseconds, Error> parseDuration(std::string_view text) {
  using std::chrono::milliseconds;
  const Error malformed =
      Error::make("want a decimal number and a unit, ms, s or m, as in 500ms, 10s or 2m");
  // Tested before the form, so a leading minus gets this reason whatever follows it.
  if (text.starts_with('-')) return {milliseconds(0), Error::make("must be above zero")};
  // Microseconds per unit; "ms" is tried before "m".
  std::int64_t unit;
  if (text.ends_with("ms")) {
    unit = 1'000;
    text.remove_suffix(2);
  } else if (text.ends_with('s')) {
    unit = 1'000'000;
    text.remove_suffix(1);
  } else if (text.ends_with('m')) {
    unit = 60'000'000;
    text.remove_suffix(1);
  } else {
    return {milliseconds(0), malformed};
  }
  std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // Refuses "s", ".5s" and "1.s": a point needs digits on both sides.
  if (whole.empty() || (point != std::string_view::npos && fraction.empty())) {
    return {milliseconds(0), malformed};
  }
  // Past these many digits the value is too long anyway, and the sums below cannot overflow.
  constexpr std::size_t maxWholeDigits = 9;
  // Later digits are still checked but add nothing. Nine digits times the largest unit stay below
  // 6 * 10^16, which fits 64 bits.
  constexpr std::size_t maxFractionDigits = 9;
  const Error tooLong =
      Error::make("must be at most " + std::to_string(maxDuration.count() / 60'000) + "m");
  for (char c : whole) {
    if (!isDigit(c)) return {milliseconds(0), malformed};
  }
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  // Leading zeros are gone by now, so 0000000000010s counts as two digits.
  if (whole.size() > maxWholeDigits) return {milliseconds(0), tooLong};
  std::int64_t number = 0;
  for (char c : whole) number = number * 10 + (c - '0');
  std::int64_t micros = number * unit;
  std::int64_t scale = 1;
  std::int64_t digits = 0;
  for (std::size_t i = 0; i < fraction.size(); ++i) {
    if (!isDigit(fraction[i])) return {milliseconds(0), malformed};
    if (i < maxFractionDigits) {
      digits = digits * 10 + (fraction[i] - '0');
      scale *= 10;
    }
  }
  // For 1.5s, digits is 5 and scale 10, so 500'000 joins the 1'000'000 of the whole part, giving
  // 1500 ms.
  micros += digits * unit / scale;
  milliseconds result(micros / 1000);
  // 0.5ms is 500 microseconds: not zero, yet zero whole milliseconds, hence the two reasons.
  if (result.count() == 0) {
    return {result, Error::make(micros == 0 ? "must be above zero" : "must be at least 1ms")};
  }
  if (result > maxDuration) return {milliseconds(0), tooLong};
  return {result, Error()};
}

}  // namespace vessard
