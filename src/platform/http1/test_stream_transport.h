// The HTTP/1.x session over Beast's in-memory test stream, for unit tests and the fuzz target:
// the input is appended to the server's end, the answers collect at the client's end.
//
// converse() runs one connection to completion on a private loop and returns every byte the
// server wrote. Single-threaded; each call has its own loop and streams.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <string>

#include "platform/http1/session.h"

namespace vessard::http {

// Reads until the client's end is closed, then closes this end.
net::awaitable<void> drainTestStream(boost::beast::test::stream& s);

template <>
struct Http1Transport<boost::beast::test::stream> {
  static constexpr bool kSendsFiles = false;
  static constexpr bool kHoldsLastBytes = false;

  static void abort(boost::beast::test::stream& s) { s.close(); }
  // What the test appended is read at once: nothing waits unread.
  static bool hasUnreadInput(boost::beast::test::stream&) { return false; }

  static net::awaitable<void> closeGracefully(boost::beast::test::stream& s) {
    return drainTestStream(s);
  }
  static net::awaitable<void> closeAfterLastRequest(boost::beast::test::stream& s) {
    return drainTestStream(s);
  }
};

// Serves input through handler as one connection that the client ends after sending it.
inline std::string converse(std::string_view input, const Handler& handler) {
  net::io_context context;
  boost::beast::test::stream server(context);
  boost::beast::test::stream client = boost::beast::test::connect(server);
  server.append({input.data(), input.size()});
  server.close_remote();
  net::co_spawn(context, serveHttp1(server, "192.0.2.1:1234", handler), net::detached);
  context.run();
  auto out = client.str();
  return {out.data(), out.size()};
}

}  // namespace vessard::http
