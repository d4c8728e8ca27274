/*
 * Turns an address string into one bound socket per event loop and runs an accept coroutine on
 * each. The first socket settles the endpoint and the others bind to the same one. Opening is
 * finished before any coroutine starts, so opening errors go straight back to the caller. After
 * that each coroutine owns its socket, passes connections to the starter, and reports a lasting
 * end to the AcceptOutcome they share, where the first report wakes the waiting thread.
 */
#include "platform/server/listener.h"

#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/lifecycle/drain.h"
#include "platform/log/logger.h"
#include "platform/server/listen_address.h"
#include "platform/server/server.h"
#include "platform/server/workers.h"

namespace vessard::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

Error listenError(const std::string& address, std::string_view detail) {
  std::string text = "listen tcp " + address + ": ";
  text.append(detail);
  return Error::make(std::move(text));
}

// Puts the failed step before the system's message, as in "bind: Address already in use".
Error listenError(const std::string& address, std::string_view op,
                  const boost::system::error_code& ec) {
  std::string detail(op);
  detail.append(": ").append(ec.message());
  return listenError(address, detail);
}

// The endpoint to bind for host, resolving a name when it is not an address; IPv4 first.
std::pair<tcp::endpoint, Error> endpointFor(const std::string& address, const HostPort& hp) {
  boost::system::error_code ec;
  net::ip::address ip = net::ip::make_address(hp.host, ec);
  if (!ec) return {tcp::endpoint(ip, hp.port), {}};
  // A context of its own serves the synchronous lookup, which blocks the calling thread until the
  // resolver answers.
  net::io_context context;
  tcp::resolver resolver(context);
  auto results = resolver.resolve(hp.host, std::to_string(hp.port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    return {{},
            listenError(address, "lookup " + hp.host + ": " +
                                     (ec ? ec.message() : std::string("no such host")))};
  }
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) return {r.endpoint(), {}};
  }
  // No IPv4 result was found, so the first of the others is taken; the list is known not to be
  // empty here.
  return {results.begin()->endpoint(), {}};
}

// Decides whether acceptOnLoop retries or gives up. The category is tested first because the errno
// values below mean something only for system errors.
bool isTemporaryAcceptError(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ECONNABORTED:
    case ENOBUFS:
    case ENOMEM:
    case EINTR:
    case EAGAIN:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

// How a listening socket takes part in SO_REUSEPORT sharing. joinable turns it on after the
// bind, so the bind still fails on an address held by anyone else; joining turns it on
// before, to bind beside a joinable socket of this process.
enum class Sharing { joinable, joining };

// Leaves ec alone on success, so bindAndListen can call it after another option and still see that
// option's error.
void allowSharing(tcp::acceptor& acceptor, boost::system::error_code& ec) {
  int on = 1;
  if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    ec.assign(errno, boost::system::system_category());
  }
}

// Opens acceptor for endpoint, dual-stack when it is the IPv6 any-address. A failure here
// means the address family is missing.
void openFor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
             boost::system::error_code& ec) {
  acceptor.open(endpoint.protocol(), ec);
  // The option must be set between open and bind, since a bound socket no longer accepts a change
  // to it.
  if (!ec && endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
    acceptor.set_option(net::ip::v6_only(false), ec);
  }
}

// Expects an acceptor already opened by openFor. The place of allowSharing relative to bind is
// what tells the two modes apart: moving it ahead of bind for the first socket would let it join
// another process's shared port instead of failing.
Error bindAndListen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, Sharing sharing,
                    const std::string& address) {
  boost::system::error_code ec;
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (sharing == Sharing::joining) allowSharing(acceptor, ec);
  if (ec) return listenError(address, "setsockopt", ec);
  acceptor.bind(endpoint, ec);
  if (ec) return listenError(address, "bind", ec);
  if (sharing == Sharing::joinable) allowSharing(acceptor, ec);
  if (ec) return listenError(address, "setsockopt", ec);
  acceptor.listen(tcp::acceptor::max_listen_connections, ec);
  if (ec) return listenError(address, "listen", ec);
  return Error();
}

// Opens the first socket for an address and returns it listening, or a null pointer with the
// error. The acceptor closes its socket when an error path drops it.
std::pair<std::unique_ptr<tcp::acceptor>, Error> openSharableListener(net::io_context& context,
                                                                      const std::string& address,
                                                                      Sharing sharing) {
  auto [hp, err] = splitHostPort(address);
  if (err) return {nullptr, listenError(address, err.text())};
  auto acceptor = std::make_unique<tcp::acceptor>(context);
  boost::system::error_code ec;
  tcp::endpoint endpoint;
  if (hp.host.empty()) {
    // Every local address: one dual-stack socket, or IPv4 alone where IPv6 is missing.
    endpoint = tcp::endpoint(tcp::v6(), hp.port);
    openFor(*acceptor, endpoint, ec);
    if (ec) {
      // A fresh acceptor is needed because the first may already be open, when only its dual-stack
      // option failed, and an open acceptor cannot be opened again.
      acceptor = std::make_unique<tcp::acceptor>(context);
      endpoint = tcp::endpoint(tcp::v4(), hp.port);
      ec = {};
      openFor(*acceptor, endpoint, ec);
    }
  } else {
    auto [ep, lookupErr] = endpointFor(address, hp);
    if (lookupErr) return {nullptr, lookupErr};
    endpoint = ep;
    openFor(*acceptor, endpoint, ec);
  }
  if (ec) return {nullptr, listenError(address, "socket", ec)};
  if (Error bindErr = bindAndListen(*acceptor, endpoint, sharing, address)) {
    return {nullptr, bindErr};
  }
  return {std::move(acceptor), Error()};
}

// Starting from 0 the waits are 5, 10, 20, 40, 80, 160, 320, 640 and then 1000 ms, where doubling
// to 1280 meets the cap.
std::chrono::milliseconds nextDelay(std::chrono::milliseconds delay) {
  using std::chrono::milliseconds;
  return delay.count() == 0 ? milliseconds(5) : std::min(delay * 2, milliseconds(1000));
}

void logAcceptRetry(const boost::system::error_code& ec, std::chrono::milliseconds delay) {
  logLine("http: Accept error: " + ec.message() + "; retrying in " + std::to_string(delay.count()) +
          "ms");
}

// One loop's accepting: each connection starts on this loop.
net::awaitable<void> acceptOnLoop(tcp::acceptor acceptor, std::string address,
                                  ConnectionStarter start, std::shared_ptr<AcceptOutcome> outcome) {
  // Runs on the acceptor's executor, so a backoff suspends this coroutine without blocking the
  // loop's other work.
  net::steady_timer pause(acceptor.get_executor());
  std::chrono::milliseconds delay{0};
  for (;;) {
    boost::system::error_code ec;
    tcp::endpoint peer;
    tcp::socket socket =
        co_await acceptor.async_accept(peer, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      // Tested before the error's kind, so that a socket shut on purpose is neither retried nor
      // reported as a failure.
      if (drain::listenersClosed()) {
        outcome->end(Error());  // shut by a drain
        co_return;
      }
      if (!isTemporaryAcceptError(ec)) {
        outcome->end(Error::make("accept tcp " + address + ": " + ec.message()));
        co_return;
      }
      delay = nextDelay(delay);
      logAcceptRetry(ec, delay);
      pause.expires_after(delay);
      co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    // One successful accept ends the backoff, so the next shortage starts again at 5 ms.
    delay = std::chrono::milliseconds(0);
    // The result is not looked at: a connection that refuses the option is still served.
    socket.set_option(tcp::no_delay(true), ec);
    // The starter runs inside this coroutine, and the next accept waits until it returns, so it
    // should start the connection's work and not carry it out here.
    start(std::move(socket), formatRemoteAddress(peer));
  }
}

}  // namespace

void AcceptOutcome::end(Error err) {
  std::lock_guard lock(mutex);
  // Several loops may end, for instance all of them in a drain; later reports are dropped so that
  // the first one stands.
  if (ended) return;
  ended = true;
  first = std::move(err);
  changed.notify_all();
}

Error AcceptOutcome::wait() {
  std::unique_lock lock(mutex);
  // The predicate covers an end() that came before the wait as well as spurious wakeups.
  changed.wait(lock, [&] { return ended; });
  return first;
}

// Needs at least one loop, as at(0) throws on an empty list. An error on a later loop drops the
// listeners gathered so far, which closes their sockets.
std::pair<LoopListeners, Error> openOnLoops(const std::vector<net::io_context*>& loops,
                                            const std::string& address) {
  LoopListeners listeners;
  listeners.address = address;
  auto [first, err] = openSharableListener(*loops.at(0), address, Sharing::joinable);
  if (err) return {LoopListeners(), err};
  // Every other loop binds where the first did: the port it was given for port 0, the
  // address a host name resolved to.
  boost::system::error_code ec;
  // With port 0 the kernel has picked a port by now; binding the other loops to port 0 would give
  // each a different one.
  tcp::endpoint bound = first->local_endpoint(ec);
  if (ec) return {LoopListeners(), listenError(address, "getsockname", ec)};
  listeners.acceptors.push_back(std::move(*first));
  for (std::size_t i = 1; i < loops.size(); ++i) {
    // This reference holds only until the next emplace_back, which may move the vector's elements,
    // so it stays within one pass.
    tcp::acceptor& next = listeners.acceptors.emplace_back(*loops[i]);
    openFor(next, bound, ec);
    if (ec) return {LoopListeners(), listenError(address, "socket", ec)};
    if (Error joinErr = bindAndListen(next, bound, Sharing::joining, address)) {
      return {LoopListeners(), joinErr};
    }
  }
  return {std::move(listeners), Error()};
}

std::shared_ptr<AcceptOutcome> acceptOnLoops(LoopListeners listeners, ConnectionStarter start) {
  auto outcome = std::make_shared<AcceptOutcome>();
  for (tcp::acceptor& acceptor : listeners.acceptors) {
    drain::registerListener(acceptor.native_handle());
    // Handle and executor are both taken before the acceptor is moved into the coroutine. The
    // coroutine's parameters are values because it outlives this call and its listeners.
    auto executor = acceptor.get_executor();
    net::co_spawn(executor, acceptOnLoop(std::move(acceptor), listeners.address, start, outcome),
                  connectionDone);
  }
  return outcome;
}

Error acceptOnEveryLoop(const std::string& address, ConnectionStarter start,
                        const std::function<void()>& onListening) {
  auto [listeners, err] = openOnLoops(workerLoops(), address);
  if (err) return err;
  auto outcome = acceptOnLoops(std::move(listeners), std::move(start));
  // Runs on the calling thread, after every socket listens and before the wait blocks that thread.
  if (onListening) onListening();
  return outcome->wait();
}

// Checks the form and resolves a host name without opening a socket, so a port in use is not
// noticed. An empty host needs no lookup.
Error checkListenAddress(const std::string& address) {
  auto [hp, err] = splitHostPort(address);
  if (err) return listenError(address, err.text());
  if (hp.host.empty()) return Error();
  return endpointFor(address, hp).second;
}

std::string formatRemoteAddress(const tcp::endpoint& peer) {
  net::ip::address a = peer.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  }
  std::string port = std::to_string(peer.port());
  if (a.is_v6()) return "[" + a.to_string() + "]:" + port;
  return a.to_string() + ":" + port;
}

// A null pointer means the task ended normally. Exceptions are logged and go no further, since one
// leaving a completion handler would come out of the loop's run(). The accept coroutines use this
// completion too.
void connectionDone(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    logLine(std::string("http: connection ended by an error: ") + x.what());
  } catch (...) {
    logLine("http: connection ended by an unknown error");
  }
}

}  // namespace vessard::http
