// libFuzzer target: the bytes are what a balancer's connection starts with. The parser must
// never crash, and its answers must agree with each other: a complete header is complete on
// its own bytes too, with the same length and address, and is still incomplete one byte
// short. The same bytes also go to the network parser, which must never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/net/ip_network.h"
#include "platform/net/proxy_header.h"

using namespace vessard::ipnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ProxyHeader h = parseProxyHeader(bytes);
  if (h.state == ProxyState::done) {
    if (h.length == 0 || h.length > size || h.length > maxProxyHeader) std::abort();
    ProxyHeader alone = parseProxyHeader(bytes.substr(0, h.length));
    if (alone.state != ProxyState::done || alone.length != h.length ||
        alone.hasSource != h.hasSource || alone.source != h.source ||
        alone.sourcePort != h.sourcePort) {
      std::abort();
    }
    if (parseProxyHeader(bytes.substr(0, h.length - 1)).state != ProxyState::needMore) {
      std::abort();
    }
  } else if (h.state == ProxyState::needMore && size >= maxProxyHeader) {
    std::abort();  // no header is this long
  }
  auto [network, err] = parseNetwork(bytes);
  if (!err && network.prefix > (network.base.is_v4() ? 32u : 128u)) std::abort();
  return 0;
}
