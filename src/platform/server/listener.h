// Opening listening sockets and the accept loops of the HTTP and HTTPS listeners.
//
// openListener parses the address (listen_address.h), binds and listens; its errors read
// "listen tcp ADDRESS: REASON". acceptLoop accepts on the calling thread for ever, gives each
// connection (TCP_NODELAY on) to the next worker loop, and returns only with an accept failure
// that is not temporary. acceptOnEveryLoop instead gives every worker loop a listening socket
// of its own on the same address (SO_REUSEPORT: the kernel spreads new connections over them)
// and accepts on each loop, so a connection starts on the loop that took it, with no hand-over
// between threads. Its first socket allows sharing only once it is bound, so an address that
// another process holds still fails with "bind: Address already in use".
// In both, running out of descriptors or memory, or a connection aborted before it was taken,
// is waited out with a backoff from 5 ms doubling to 1 s, and logged.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/error.h"

namespace vessard::http {

std::pair<std::unique_ptr<boost::asio::ip::tcp::acceptor>, Error> openListener(
    boost::asio::io_context& context, const std::string& address);

// Called on the accepting thread with a socket that belongs to a worker loop and the peer's
// address as requests report it.
using ConnectionStarter = std::function<void(boost::asio::ip::tcp::socket, std::string)>;

Error acceptLoop(boost::asio::ip::tcp::acceptor& acceptor, const std::string& address,
                 const ConnectionStarter& start);

// Opens a listener per worker loop and accepts on all of them; start runs on the loop that
// accepted. Blocks the calling thread; returns the error that stopped the first loop to fail
// (opening, or accepting for good), and the other loops keep accepting until the process
// ends. onListening, when set, runs once every loop's socket listens. startWorkers must have
// run.
Error acceptOnEveryLoop(const std::string& address, ConnectionStarter start,
                        const std::function<void()>& onListening = {});

// "1.2.3.4:5" or "[::1]:5"; an IPv4 peer on a dual-stack socket shows as plain IPv4.
std::string formatRemoteAddress(const boost::asio::ip::tcp::endpoint& peer);

// The completion of a connection task: reports an exception that escaped it.
void connectionDone(std::exception_ptr e);

}  // namespace vessard::http
