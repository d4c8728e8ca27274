// The stream type of one TLS connection, shared by the HTTP/1.x and HTTP/2 sessions.
//
// A TlsStream owns its TCP socket and lives on the event loop of its connection; it is used by
// one coroutine at a time for reads and one for writes, never from two threads. The listener
// performs the handshake (ALPN already chosen) before handing the stream to a session; the
// session reads and writes it with the usual Asio async operations (async_read_some,
// async_write_some, and the composed net::async_read / net::async_write), error_code overloads.
// The stream itself is tls::Stream (platform/tls/tls_stream.h).
#pragma once

// clang-format off
#include "platform/http/prelude.h"
// clang-format on

#include "platform/tls/tls_stream.h"

namespace vessard::http {

using TlsStream = tls::Stream;

}  // namespace vessard::http
