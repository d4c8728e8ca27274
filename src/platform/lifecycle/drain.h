// The graceful drain of the content listeners, and the registry it works through.
//
// A drain has three steps, each started from the thread that runs it (the main thread):
// markDraining (the health check turns 503; safe inside a signal handler), closeListeners
// (every registered listening socket is shut, so its accept loop ends and new connections
// are refused), and drainConnections (every registered hook runs once, on its own loop,
// telling its connection to finish what it is doing and close). Connections and hooks that
// start after drainConnections see draining() and act on it themselves.
//
// Registrations are per thread: a connection registers on the worker loop that serves it
// and is only ever touched there, so registering costs no lock and shares no cache line.
// openConnections sums the per-thread counts from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <functional>

namespace vessard::drain {

void markDraining();
bool draining();

// Listening sockets, by descriptor, registered when they start listening.
void registerListener(int fd);
void closeListeners();
// True once closeListeners ran: an accept that fails now has ended by design.
bool listenersClosed();

// Runs every hook registered so far on its own loop (posted there), once.
void drainConnections();
// How many OpenConnection objects live now, over all threads.
std::size_t openConnections();

// One connection of a content listener, from accept to close; lives on one thread.
class OpenConnection {
 public:
  OpenConnection();
  ~OpenConnection();
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;
};

// A hook that drainConnections runs on the executor's thread, which must be the thread that
// creates and destroys the hook. Destroying it unregisters it; it never runs after that.
class OnDrain {
 public:
  OnDrain(boost::asio::any_io_executor executor, std::function<void()> hook);
  ~OnDrain();
  OnDrain(const OnDrain&) = delete;
  OnDrain& operator=(const OnDrain&) = delete;

  void run() {
    if (hook) hook();
  }

 private:
  std::function<void()> hook;
};

}  // namespace vessard::drain
