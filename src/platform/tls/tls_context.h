// The server's TLS context: the PEM certificate chain and private key, loaded once, and ALPN.
//
// loadServerContext reads both files itself, so a missing or unreadable file is reported as
// "open PATH: REASON"; a file that is not usable PEM, and a key that does not belong to the
// certificate, are errors naming the file and OpenSSL's reason. ALPN offers "h2", then
// "http/1.1", in the server's order, but "h2" only when the negotiated cipher suite is one
// HTTP/2 allows (AEAD with an ephemeral key exchange); a client offering neither gets no ALPN.
// Protocol versions and ciphers are OpenSSL's defaults. The context is shared by every connection
// of the listener (OpenSSL contexts are safe to use from many threads once set up).
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vessard::tls {

std::pair<std::shared_ptr<boost::asio::ssl::context>, Error> loadServerContext(
    const std::string& certFile, const std::string& keyFile);

// The protocol ALPN chose on a finished handshake ("h2", "http/1.1"), or "" for none.
std::string_view selectedProtocol(const SSL* ssl);

}  // namespace vessard::tls
