// A completion condition for boost::asio::async_write that offers each write call everything
// still unsent. Asio's own transfer_all hands a stream at most 64 KiB a call, which splits a
// large batch into several writes (and, over TLS, ends writes in short records).
#pragma once

#include <boost/system/error_code.hpp>
#include <cstddef>

namespace vessard {

// total is the size of the buffers being written.
inline auto offerRest(std::size_t total) {
  return [total](const boost::system::error_code& failed, std::size_t sent) -> std::size_t {
    return failed ? 0 : total - sent;
  };
}

}  // namespace vessard
