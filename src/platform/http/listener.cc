/*
 * Opens a listening socket, then accepts connections in a blocking loop and hands each to a
 * starter callback with the peer's address as text. openListener turns an address into a bound,
 * listening acceptor, or a null pointer with an error saying why. acceptLoop takes that acceptor
 * and returns only on an error it does not count as temporary. Because it blocks and sleeps, it
 * should not run on a thread that serves connections.
 */
#include "platform/http/listener.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/http/listen_address.h"
#include "platform/http/workers.h"
#include "platform/log/logger.h"

namespace vessard::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

Error listenError(const std::string& address, std::string_view detail) {
  std::string text = "listen tcp " + address + ": ";
  text.append(detail);
  return Error::make(std::move(text));
}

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
  return {results.begin()->endpoint(), {}};
}

bool isTemporaryAcceptError(const boost::system::error_code& ec) {
  // Error numbers mean something only within their category, so the errno values below are
  // compared only for system errors.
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

}  // namespace

std::pair<std::unique_ptr<tcp::acceptor>, Error> openListener(net::io_context& context,
                                                              const std::string& address) {
  auto [hp, err] = splitHostPort(address);
  if (err) return {nullptr, listenError(address, err.text())};
  auto acceptor = std::make_unique<tcp::acceptor>(context);
  boost::system::error_code ec;
  tcp::endpoint endpoint;
  if (hp.host.empty()) {
    // Every local address: one dual-stack socket, or IPv4 alone where IPv6 is missing.
    endpoint = tcp::endpoint(tcp::v6(), hp.port);
    acceptor->open(tcp::v6(), ec);
    if (!ec) acceptor->set_option(net::ip::v6_only(false), ec);
    // Covers a failed open and a refused dual-stack option alike. The fresh acceptor is needed
    // because one that is already open cannot be opened again as IPv4.
    if (ec) {
      acceptor = std::make_unique<tcp::acceptor>(context);
      endpoint = tcp::endpoint(tcp::v4(), hp.port);
      ec = {};
      acceptor->open(tcp::v4(), ec);
    }
  } else {
    auto [ep, lookupErr] = endpointFor(address, hp);
    if (lookupErr) return {nullptr, lookupErr};
    endpoint = ep;
    acceptor->open(endpoint.protocol(), ec);
  }
  if (ec) return {nullptr, listenError(address, "socket", ec)};
  // Lets a restarted server bind while old connections on the port linger in TIME_WAIT; it must
  // come before bind.
  acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor->bind(endpoint, ec);
  if (ec) return {nullptr, listenError(address, "bind", ec)};
  acceptor->listen(tcp::acceptor::max_listen_connections, ec);
  if (ec) return {nullptr, listenError(address, "listen", ec)};
  return {std::move(acceptor), Error()};
}

Error acceptLoop(tcp::acceptor& acceptor, const std::string& address,
                 const ConnectionStarter& start) {
  using std::chrono::milliseconds;
  milliseconds delay{0};
  for (;;) {
    boost::system::error_code ec;
    tcp::endpoint peer;
    // The new socket is tied to what nextWorker returns, so its later asynchronous work completes
    // there.
    tcp::socket socket = acceptor.accept(nextWorker(), peer, ec);
    if (ec) {
      if (!isTemporaryAcceptError(ec)) {
        return Error::make("accept tcp " + address + ": " + ec.message());
      }
      // Waits 5, 10, 20 and so on up to 640, then 1000 ms while errors repeat, so that running out
      // of descriptors does not spin the loop; one success resets it.
      delay = delay.count() == 0 ? milliseconds(5) : std::min(delay * 2, milliseconds(1000));
      logLine("http: Accept error: " + ec.message() + "; retrying in " +
              std::to_string(delay.count()) + "ms");
      std::this_thread::sleep_for(delay);
      continue;
    }
    delay = milliseconds(0);
    socket.set_option(tcp::no_delay(true), ec);
    start(std::move(socket), formatRemoteAddress(peer));
  }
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

// Completion handler for a connection's coroutine; the pointer is null after a normal end. The
// message can only be read by rethrowing, and the two catches keep the exception from escaping
// into the event loop.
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
