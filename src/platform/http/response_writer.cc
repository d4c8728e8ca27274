/*
 * Defines the errors for a forbidden body and for writes past the declared length.
 */
#include "platform/http/response_writer.h"

namespace vessard::http {

const Error errBodyNotAllowed =
    Error::make("http: request method or response status code does not allow body");
const Error errContentLength = Error::make("http: wrote more than the declared Content-Length");

}  // namespace vessard::http
