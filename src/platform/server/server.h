// The HTTP and HTTPS listeners.
//
// The server runs one event loop per CPU the process may run on (its affinity mask); every
// connection lives on one loop, as a coroutine, and every HTTP/2 stream as a coroutine of its
// connection's loop. There are no time-outs unless options set them, and no connection limits.
// Every loop accepts on a listening socket of its own, and a connection stays on the loop that
// accepted it.
//
// Every request first passes the router (router.h); the rest reach the listener's handler, which
// the listener keeps alive as long as any of its connections runs.
// The server's own diagnostics (failed TLS handshakes and the like) go through the logger.
#pragma once

#include <functional>
#include <string>

#include "platform/base/error.h"
#include "platform/http/handler.h"
#include "platform/lifecycle/connection_options.h"

namespace vessard::http {

// Starts the worker loops once; later calls do nothing.
void startWorkers();

// Runs once, on the listener's thread, when the listener accepts connections.
using ListeningCallback = std::function<void()>;

// Listens on address ("host:port"; an empty host means every local address) and serves plain
// HTTP/1.x until serving fails. Blocks the calling thread; returns only with the error that
// ended serving, whose text names the address ("listen tcp :8080: ..."), or with no error
// when a drain closed the listener (drain.h). options: the time-outs, and the networks whose
// connections must start with a PROXY header (its source then names the client).
Error listenAndServe(const std::string& address, Handler handler,
                     lifecycle::ConnectionOptions options = {},
                     const ListeningCallback& onListening = {});

// The same over TLS, after loading the PEM certificate chain and key once: ALPN offers h2,
// then http/1.1. A missing, unreadable or mismatched file is an error naming the file. A
// PROXY header comes before the TLS handshake. onListening runs once the certificate and key
// are loaded as well.
Error listenAndServeTLS(const std::string& address, const std::string& certFile,
                        const std::string& keyFile, Handler handler,
                        lifecycle::ConnectionOptions options = {},
                        const ListeningCallback& onListening = {});

// What a listener would make of address short of opening a socket: the error it would report
// when the address does not parse or its host name does not resolve, else none.
Error checkListenAddress(const std::string& address);

}  // namespace vessard::http
