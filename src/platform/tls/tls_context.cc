#include "platform/tls/tls_context.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include "platform/base/file.h"

namespace vessard::tls {
namespace ssl = boost::asio::ssl;
namespace {

// The server's preference order, as ALPN wire format: length-prefixed names.
constexpr unsigned char kAlpnPreference[] = "\x02h2\x08http/1.1";
// The same without h2, for a cipher suite that HTTP/2 does not allow.
constexpr unsigned char kAlpnWithoutH2[] = "\x08http/1.1";

// HTTP/2 forbids the TLS 1.2 suites without an AEAD cipher or without an ephemeral key
// exchange; every TLS 1.3 suite (key exchange "any") qualifies.
bool allowedForHttp2(const SSL_CIPHER* cipher) {
  if (cipher == nullptr || SSL_CIPHER_is_aead(cipher) != 1) return false;
  switch (SSL_CIPHER_get_kx_nid(cipher)) {
    case NID_kx_any:
    case NID_kx_ecdhe:
    case NID_kx_dhe:
    case NID_kx_ecdhe_psk:
    case NID_kx_dhe_psk:
      return true;
    default:
      return false;
  }
}

// OpenSSL has chosen the cipher suite by the time it asks for the protocol.
int selectAlpn(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  bool h2 = allowedForHttp2(SSL_get_pending_cipher(ssl));
  const unsigned char* preference = h2 ? kAlpnPreference : kAlpnWithoutH2;
  unsigned int length = h2 ? sizeof kAlpnPreference - 1 : sizeof kAlpnWithoutH2 - 1;
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, preference, length, in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

std::string openSslReason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  return reason ? reason : "unknown error";
}

}  // namespace

std::pair<std::shared_ptr<ssl::context>, Error> loadServerContext(const std::string& certFile,
                                                                  const std::string& keyFile) {
  auto [cert, certErr] = readWholeFile(certFile);
  if (certErr) return {nullptr, certErr};
  auto [key, keyErr] = readWholeFile(keyFile);
  if (keyErr) return {nullptr, keyErr};

  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  boost::system::error_code ec;
  context->use_certificate_chain(boost::asio::buffer(cert), ec);
  if (ec) {
    return {nullptr, Error::make("tls: failed to load certificate chain from " + certFile + ": " +
                                 ec.message())};
  }
  context->use_private_key(boost::asio::buffer(key), ssl::context::pem, ec);
  if (ec) {
    return {nullptr,
            Error::make("tls: failed to load private key from " + keyFile + ": " + ec.message())};
  }
  // A key of another type than the certificate loads without complaint; only this catches it.
  if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
    return {nullptr, Error::make("tls: private key " + keyFile + " does not match certificate " +
                                 certFile + ": " + openSslReason())};
  }
  SSL_CTX_set_alpn_select_cb(context->native_handle(), selectAlpn, nullptr);
  return {std::move(context), {}};
}

std::string_view selectedProtocol(const SSL* ssl) {
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &name, &length);
  if (name == nullptr) return {};
  return {reinterpret_cast<const char*>(name), length};
}

}  // namespace vessard::tls
