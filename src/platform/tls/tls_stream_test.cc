// The TLS stream against OpenSSL's own client (through Asio's SSL stream) over loopback TCP:
// bulk data both ways byte for byte, reads that take many records at once, writes bounded per
// call, and how the peer's endings and garbage are reported.
#include "platform/tls/tls_stream.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>

namespace vessard::tls {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;

// Runs a PEM writer against a memory BIO and returns what it wrote. BIO_get_mem_data hands back a
// pointer into the BIO's own memory, so the text is copied out before BIO_free.
std::string pem(const std::function<int(BIO*)>& write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return text;
}

// A server context with a fresh self-signed P-256 certificate.
ssl::context serverContext() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Both times are offsets in seconds from now, so the certificate is valid for one hour from the
  // moment the fixture is built.
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer and subject are the same name, which makes the certificate self-signed. The signature
  // covers every field, so all of them have to be set before X509_sign.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_sign(cert, key, EVP_sha256());
  // The Asio context loads certificate and key from PEM buffers, so both objects go through text,
  // and only then can they be freed.
  std::string certPem = pem([&](BIO* b) { return PEM_write_bio_X509(b, cert); });
  std::string keyPem = pem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  X509_free(cert);
  EVP_PKEY_free(key);
  ssl::context context(ssl::context::tls_server);
  context.use_certificate_chain(net::buffer(certPem));
  context.use_private_key(net::buffer(keyPem), ssl::context::pem);
  return context;
}

// Test bytes that repeat every 251 places. Since 251 is prime, the period never lines up with
// power-of-two sizes: losing 16384 bytes shifts the pattern by 69 places and shows up in a
// comparison. With seed 1 the bytes start 1, 132, 12.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) % 251);
  return s;
}

// One server connection and one client connection on loopback, run on one event loop for at
// most ten seconds.
class TlsStreamTest : public ::testing::Test {
 protected:
  // Spawns both sides on the fixture's loop and drives them until they are done or time is up. The
  // coroutines hold references to this function's locals, including the acceptor and the counter.
  void run(std::function<net::awaitable<void>(Stream&)> server,
           std::function<net::awaitable<void>(tcp::socket&)> client) {
    // A loop that ran out of work stays stopped, so without the restart a second run in the same
    // test, as the table tests do, would return at once.
    io.restart();
    // Port 0 lets the system pick a free port, which the client reads back from the acceptor. The
    // acceptor listens as soon as it is constructed, so the client may connect before the accept
    // starts.
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    int finished = 0;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
          tcp::socket socket = co_await acceptor.async_accept(net::use_awaitable);
          Stream stream(std::move(socket), context);
          co_await server(stream);
          // Reached only when the server side returns normally. An exception skips it and
          // net::detached drops the exception, so the count is what reveals a side that threw or
          // hung.
          ++finished;
        },
        net::detached);
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
          tcp::socket socket(io);
          co_await socket.async_connect(acceptor.local_endpoint(), net::use_awaitable);
          co_await client(socket);
          ++finished;
        },
        net::detached);
    io.run_for(std::chrono::seconds(10));
    EXPECT_EQ(finished, 2) << "both sides ran to their end";
  }

  // Hands the handshake's result back as a value. With plain use_awaitable a failure would throw,
  // and the tests could not compare the error.
  static net::awaitable<ErrorCode> serverHandshake(Stream& s) {
    ErrorCode ec;
    co_await s.async_handshake(ssl::stream_base::server,
                               net::redirect_error(net::use_awaitable, ec));
    co_return ec;
  }

  net::io_context io;
  // Built anew for each test, key and certificate included. The client context keeps the default
  // verify mode, which does not reject a self-signed certificate.
  ssl::context context = serverContext();
  ssl::context clientContext{ssl::context::tls_client};
};

TEST_F(TlsStreamTest, BulkDataBothWays) {
  // The two directions use different seeds as well as different sizes, so bytes sent back by
  // mistake would not match.
  const std::string up = pattern(1 << 20, 1);
  const std::string down = pattern(3 << 20, 2);
  std::string received;
  std::size_t largestRead = 0;
  std::size_t firstWrite = 0;
  run(
      [&](Stream& s) -> net::awaitable<void> {
        EXPECT_FALSE(co_await serverHandshake(s));
        ErrorCode ec;
        // A TLS record carries at most 16384 bytes of plaintext, so this buffer has room for four
        // full ones, and a read of more than 16384 bytes must have joined several.
        std::string buffer(64 * 1024, '\0');
        while (received.size() < up.size() && !ec) {
          std::size_t n = co_await s.async_read_some(net::buffer(buffer),
                                                     net::redirect_error(net::use_awaitable, ec));
          received.append(buffer, 0, n);
          largestRead = std::max(largestRead, n);
        }
        EXPECT_FALSE(ec) << ec.message();
        // One call takes at most its bound; net::async_write goes on until all is sent.
        firstWrite = co_await s.async_write_some(net::buffer(down),
                                                 net::redirect_error(net::use_awaitable, ec));
        // Starts right behind what the single call took, so the client sees the 3 MiB without a
        // gap or a repeat.
        co_await net::async_write(s,
                                  net::buffer(down.data() + firstWrite, down.size() - firstWrite),
                                  net::redirect_error(net::use_awaitable, ec));
        EXPECT_FALSE(ec) << ec.message();
      },
      [&](tcp::socket& socket) -> net::awaitable<void> {
        ssl::stream<tcp::socket&> c(socket, clientContext);
        co_await c.async_handshake(ssl::stream_base::client, net::use_awaitable);
        co_await net::async_write(c, net::buffer(up), net::use_awaitable);
        std::string got(down.size(), '\0');
        // Fills the whole buffer or throws. A short answer therefore shows up as an unfinished
        // client in run, not as a mismatch here.
        co_await net::async_read(c, net::buffer(got), net::use_awaitable);
        EXPECT_TRUE(got == down) << "the client got back other bytes";
      });
  EXPECT_TRUE(received == up) << "the server read other bytes";
  EXPECT_GT(largestRead, 16384u) << "a read decrypts more than one record";
  // Holds only while the bound is no larger than the 3 MiB offered to that one call.
  EXPECT_EQ(firstWrite, Stream::kMaxPlainPerWrite);
}

// A key update the client asks for: the server answers it ahead of its next write, and the
// conversation goes on under the new keys.
TEST_F(TlsStreamTest, KeyUpdateDuringReads) {
  std::string heard;
  std::string answer;
  run(
      [&](Stream& s) -> net::awaitable<void> {
        EXPECT_FALSE(co_await serverHandshake(s));
        heard.resize(4);
        ErrorCode ec;
        co_await net::async_read(s, net::buffer(heard),
                                 net::redirect_error(net::use_awaitable, ec));
        EXPECT_FALSE(ec) << ec.message();
        // The string_view leaves out the literal's closing NUL. A buffer over the array itself
        // would send five bytes.
        co_await net::async_write(s, net::buffer(std::string_view("pong")),
                                  net::redirect_error(net::use_awaitable, ec));
        EXPECT_FALSE(ec) << ec.message();
      },
      [&](tcp::socket& socket) -> net::awaitable<void> {
        ssl::stream<tcp::socket&> c(socket, clientContext);
        co_await c.async_handshake(ssl::stream_base::client, net::use_awaitable);
        // Only schedules the update; the message leaves with the next write, ahead of "ping". The
        // server's read therefore meets it before any data, and REQUESTED obliges the server to
        // change its own sending keys too.
        EXPECT_EQ(SSL_key_update(c.native_handle(), SSL_KEY_UPDATE_REQUESTED), 1);
        co_await net::async_write(c, net::buffer(std::string_view("ping")), net::use_awaitable);
        answer.resize(4);
        co_await net::async_read(c, net::buffer(answer), net::use_awaitable);
      });
  EXPECT_EQ(heard, "ping");
  EXPECT_EQ(answer, "pong");
}

// A TLS 1.2 client that starts a renegotiation: OpenSSL refuses it from inside the server's
// read with a warning alert, which that read sends while no write is under way; the client
// gives up on hearing it with a fatal alert, which ends the server's read.
TEST_F(TlsStreamTest, ReadSendsWhatOpenSslAnswers) {
  // TLS 1.3 has no renegotiation, so the client is held to 1.2. The context belongs to this test's
  // fixture, and other tests keep the default.
  SSL_CTX_set_max_proto_version(clientContext.native_handle(), TLS1_2_VERSION);
  ErrorCode clientError;
  ErrorCode serverError;
  run(
      [&](Stream& s) -> net::awaitable<void> {
        EXPECT_FALSE(co_await serverHandshake(s));
        char byte;
        // The client never sends application data, so this read can end only with an error.
        co_await s.async_read_some(net::buffer(&byte, 1),
                                   net::redirect_error(net::use_awaitable, serverError));
      },
      [&](tcp::socket& socket) -> net::awaitable<void> {
        ssl::stream<tcp::socket&> c(socket, clientContext);
        co_await c.async_handshake(ssl::stream_base::client, net::use_awaitable);
        // Only marks the connection for renegotiation; the handshake call that follows sends the
        // new ClientHello and reads the server's refusal.
        EXPECT_EQ(SSL_renegotiate(c.native_handle()), 1);
        co_await c.async_handshake(ssl::stream_base::client,
                                   net::redirect_error(net::use_awaitable, clientError));
        socket.close();
      });
  EXPECT_EQ(clientError.message(), "no renegotiation");
  // The client's own fatal alert, as OpenSSL names it.
  EXPECT_EQ(serverError.message(), "sslv3 alert handshake failure");
}

TEST_F(TlsStreamTest, HowTheClientEndsIsReported) {
  struct Case {
    const char* name;
    bool closeNotify;
    ErrorCode want;
  };
  // TCP ends in both cases. What tells them apart is whether a close_notify came first: with it
  // the end is a plain eof, without it the data may have been cut short.
  const Case cases[] = {
      {"close_notify, then close", true, net::error::eof},
      {"close without close_notify", false, ssl::error::stream_truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorCode got;
    // Starts at a value the empty read must not return, so the 0 checked below has to come from
    // the call.
    std::size_t zeroRead = 1;
    run(
        [&](Stream& s) -> net::awaitable<void> {
          EXPECT_FALSE(co_await serverHandshake(s));
          ErrorCode ec;
          // An empty buffer completes at once with nothing.
          zeroRead = co_await s.async_read_some(net::mutable_buffer(),
                                                net::redirect_error(net::use_awaitable, ec));
          char byte;
          co_await s.async_read_some(net::buffer(&byte, 1),
                                     net::redirect_error(net::use_awaitable, got));
        },
        [&](tcp::socket& socket) -> net::awaitable<void> {
          ssl::stream<tcp::socket&> client(socket, clientContext);
          co_await client.async_handshake(ssl::stream_base::client, net::use_awaitable);
          if (c.closeNotify) {
            // Completes when the server, which sends no close_notify back, closes.
            ErrorCode ec;
            co_await client.async_shutdown(net::redirect_error(net::use_awaitable, ec));
          }
          // Without the shutdown above, the server sees the TCP stream end with no TLS closing
          // message before it.
          socket.close();
        });
    EXPECT_EQ(got, c.want) << got.message();
    EXPECT_EQ(zeroRead, 0u);
  }
}

TEST_F(TlsStreamTest, GarbageFailsTheHandshake) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;  // the error's text
  };
  // OpenSSL recognises an HTTP method where a record header should be and gives that its own
  // error. The second row sends nothing, so the handshake meets the end of the stream on its first
  // read.
  const Case cases[] = {
      {"plain HTTP", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "http request"},
      {"closed at once", "", ssl::error::make_error_code(ssl::error::stream_truncated).message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorCode got;
    run([&](Stream& s) -> net::awaitable<void> { got = co_await serverHandshake(s); },
        [&](tcp::socket& socket) -> net::awaitable<void> {
          if (!c.bytes.empty()) {
            co_await net::async_write(socket, net::buffer(c.bytes), net::use_awaitable);
          }
          // Closes the sending half only: the server sees the end of input, while the client can
          // still take whatever the server sends back.
          socket.shutdown(tcp::socket::shutdown_send);
          ErrorCode ec;
          char sink[256];
          // Discards any reply and ends once the server's side has finished and its socket is
          // closed, which makes the read fail.
          while (!ec) {
            co_await socket.async_read_some(net::buffer(sink),
                                            net::redirect_error(net::use_awaitable, ec));
          }
        });
    EXPECT_EQ(got.message(), c.want);
  }
}

}  // namespace
}  // namespace vessard::tls
