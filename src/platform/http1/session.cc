#include "platform/http1/session.h"

namespace vessard::http {

std::string_view refusal(int status) {
  switch (status) {
    case 431:
      return "HTTP/1.1 431 Request Header Fields Too Large\r\n"
             "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 35\r\n"
             "Connection: close\r\n\r\n"
             "431 Request Header Fields Too Large";
    default:
      return "HTTP/1.1 400 Bad Request\r\n"
             "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 15\r\n"
             "Connection: close\r\n\r\n"
             "400 Bad Request";
  }
}

}  // namespace vessard::http
