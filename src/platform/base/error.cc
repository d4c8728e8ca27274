/*
 * Keeps each failure as a shared immutable record, so copying an Error copies a pointer and two
 * failures are equal only when they come from the same make call.
 */
#include "platform/base/error.h"

#include <cstring>

namespace vessard {

Error Error::make(std::string text) { return make(std::move(text), 0); }

Error Error::make(std::string text, int systemCode) {
  Error e;
  e.rep = std::make_shared<const Rep>(Rep{std::move(text), systemCode});
  return e;
}

// For a failure, the reference lasts only as long as some copy of that Error does; success returns
// a static empty string.
const std::string& Error::text() const {
  static const std::string empty;
  return rep ? rep->text : empty;
}

int Error::systemCode() const { return rep ? rep->systemCode : 0; }

Error systemError(std::string_view op, std::string_view path, int errnum) {
  char buf[256];
  // The GNU strerror_r returns a pointer that may or may not be buf.
  const char* reason = strerror_r(errnum, buf, sizeof buf);
  std::string text;
  text.reserve(op.size() + path.size() + 64);
  text.append(op).append(" ").append(path).append(": ").append(reason);
  return Error::make(std::move(text), errnum);
}

const Error errEOF = Error::make("EOF");
const Error errUnexpectedEOF = Error::make("unexpected EOF");
const Error errInvalidArgument = Error::make("invalid argument");

}  // namespace vessard
