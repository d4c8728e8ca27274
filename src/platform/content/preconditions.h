// Evaluates a request's precondition fields for content that has no validator: no entity tag
// and no modification time.
//
// The fields are taken in the order RFC 7232 gives them:
// - "If-Match": the wildcard passes; any other non-empty value fails (no tag can match);
// - "If-Unmodified-Since": ignored, there is no time to compare;
// - "If-None-Match": the wildcard fails, which means 304 for GET and HEAD and 412 for every
//   other method; any other value passes;
// - "If-Modified-Since": ignored;
// - "If-Range": for GET and HEAD, any non-empty value means the "Range" field is not used; for
//   other methods it is not looked at.
// The wildcard is a field value that is exactly "*" (blanks around it aside), with every field
// of the name joined by ", " first. "*" inside a list of tags is not the wildcard: the grammar
// allows "*" only on its own, and such a list is read as tags, none of which can match.
//
// A pure function of the request; safe on any thread.
#pragma once

#include "platform/http/request.h"

namespace vessard::content {

enum class PreconditionVerdict {
  serve,               // go on and honour "Range"
  serveIgnoringRange,  // go on, but send the whole content
  notModified,         // answer 304
  preconditionFailed,  // answer 412
};

PreconditionVerdict evaluatePreconditions(const http::Request& r);

}  // namespace vessard::content
