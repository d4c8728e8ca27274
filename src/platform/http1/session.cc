/*
 * Picks the ready-made HTTP/1.1 answer for a refused request. Each is a string literal, so the
 * returned view stays valid through the session's asynchronous write, and 400 serves a status
 * without its own case.
 */
#include "platform/http1/session.h"

namespace vessard::http {

std::string_view refusal(int status) {
  switch (status) {
    case 431:
      // Content-Length is counted by hand and must follow the text: "431 " is 4 bytes and the
      // phrase 31, which makes 35.
      return "HTTP/1.1 431 Request Header Fields Too Large\r\n"
             "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 35\r\n"
             "Connection: close\r\n\r\n"
             "431 Request Header Fields Too Large";
    case 501:
      return "HTTP/1.1 501 Not Implemented\r\n"
             "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 19\r\n"
             "Connection: close\r\n\r\n"
             "501 Not Implemented";
    case 505:
      return "HTTP/1.1 505 HTTP Version Not Supported\r\n"
             "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 30\r\n"
             "Connection: close\r\n\r\n"
             "505 HTTP Version Not Supported";
    default:
      return "HTTP/1.1 400 Bad Request\r\n"
             "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 15\r\n"
             "Connection: close\r\n\r\n"
             "400 Bad Request";
  }
}

}  // namespace vessard::http
