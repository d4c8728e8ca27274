// Opening listening sockets and accepting on them, the one way every listener accepts.
//
// openOnLoops parses the address (listen_address.h) and gives every loop a listening socket of
// its own on that address (SO_REUSEPORT: the kernel spreads new connections over them); its
// errors read "listen tcp ADDRESS: REASON". The first socket allows sharing only once it is
// bound, so an address that another process holds still fails with "bind: Address already in
// use". acceptOnLoops then accepts on each loop, so a connection (TCP_NODELAY on) starts on the
// loop that took it, with no hand-over between threads. Running out of descriptors or memory,
// or a connection aborted before it was taken, is waited out with a backoff from 5 ms doubling
// to 1 s, and logged; any other accept failure ends that loop's accepting and is reported
// through the AcceptOutcome, while the other loops go on. acceptOnLoops registers its sockets
// for a drain (drain.h); once the drain has shut them, the outcome ends with no error.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace vessard::http {

// Called on the loop that accepted, with the connection's socket and the peer's address as
// requests report it.
using ConnectionStarter = std::function<void(boost::asio::ip::tcp::socket, std::string)>;

// Bound, listening sockets for one address, one per loop, not yet accepting.
struct LoopListeners {
  std::vector<boost::asio::ip::tcp::acceptor> acceptors;
  std::string address;  // as configured, for error texts
};

std::pair<LoopListeners, Error> openOnLoops(const std::vector<boost::asio::io_context*>& loops,
                                            const std::string& address);

// The first lasting accept failure of any loop. Safe from any thread.
class AcceptOutcome {
 public:
  void end(Error err);
  // Blocks until a loop has failed for good and returns its error.
  Error wait();

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;  // guarded by mutex
  Error first;         // guarded by mutex
};

// Starts accepting on every socket, on its own loop, and returns at once.
std::shared_ptr<AcceptOutcome> acceptOnLoops(LoopListeners listeners, ConnectionStarter start);

// openOnLoops and acceptOnLoops on the worker loops, then blocks until accepting fails for good
// on one of them and returns that error (or the opening's). onListening, when set, runs once
// every loop's socket accepts. startWorkers must have run.
Error acceptOnEveryLoop(const std::string& address, ConnectionStarter start,
                        const std::function<void()>& onListening = {});

// "1.2.3.4:5" or "[::1]:5"; an IPv4 peer on a dual-stack socket shows as plain IPv4.
std::string formatRemoteAddress(const boost::asio::ip::tcp::endpoint& peer);

// The completion of a connection task: reports an exception that escaped it.
void connectionDone(std::exception_ptr e);

}  // namespace vessard::http
