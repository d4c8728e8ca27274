// One connection of the admin listener: one request read (its header block at most
// maxAdminHead bytes, within adminRequestTime), one answer (admin_answer.h), then the close.
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vessard::admin {

inline constexpr std::size_t maxAdminHead = 16 * 1024;
inline constexpr std::chrono::seconds adminRequestTime{10};

// Makes the exposition text, once per scrape, on the admin loop.
using MetricsText = std::function<std::string()>;

boost::asio::awaitable<void> serveAdminConnection(boost::asio::ip::tcp::socket socket,
                                                  std::shared_ptr<const MetricsText> metrics);

}  // namespace vessard::admin
