// Error values returned beside results.
//
// An Error is empty on success (`if (err)` means failure) and costs one null pointer then.
// A failed Error carries a fixed text and, when a system call failed, the system's error
// number. Copies share both, so a module's fixed errors are created once and compared by
// identity: `if (err == pak::errBadIdent)`. Two errors made separately are different even when
// their texts agree.
//
// Errors are immutable and safe to share between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vessard {

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new, distinct error with the given text.
  static Error make(std::string text);

  explicit operator bool() const { return rep != nullptr; }

  // The error's text; empty for success.
  const std::string& text() const;

  // The errno of a failed system call (an error from systemError); 0 for any other error and
  // for success.
  int systemCode() const;

  friend bool operator==(const Error& a, const Error& b) { return a.rep == b.rep; }

 private:
  struct Rep {
    std::string text;
    int systemCode;
  };
  static Error make(std::string text, int systemCode);
  friend Error systemError(std::string_view op, std::string_view path, int errnum);

  std::shared_ptr<const Rep> rep;
};

// The error of a failed system call: "OP PATH: REASON", where REASON is the system's
// description of errnum ("open data/x.pak: No such file or directory"). An empty path gives
// "OP : REASON", naming the empty path as it was given.
Error systemError(std::string_view op, std::string_view path, int errnum);

// "EOF": a read found no bytes at all where some were needed.
extern const Error errEOF;
// "unexpected EOF": a read found some of the bytes it needed, but not all.
extern const Error errUnexpectedEOF;
// "invalid argument": an operation on a handle that holds nothing.
extern const Error errInvalidArgument;

}  // namespace vessard
