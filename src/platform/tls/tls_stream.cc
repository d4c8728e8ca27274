#include "platform/tls/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstring>
#include <new>

#include "platform/tls/spare_buffers.h"
#include "platform/tls/tls_context.h"

namespace vessard::tls {

namespace ssl = boost::asio::ssl;

static_assert(Stream::kInputSize == SpareBuffers::blockSize, "input buffers are spare blocks");

// The BIO between OpenSSL and the stream's buffers: reads take ciphertext the socket brought,
// writes append to the output that the next send takes whole.
struct BioAccess {
  static Stream& of(BIO* bio) { return *static_cast<Stream*>(BIO_get_data(bio)); }

  static int read(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    Stream& s = of(bio);
    std::size_t available = s.inTail - s.inHead;
    if (available == 0) {
      BIO_set_retry_read(bio);
      return -1;
    }
    std::size_t n = std::min(available, static_cast<std::size_t>(size));
    std::memcpy(data, s.in.get() + s.inHead, n);
    s.inHead += n;
    return static_cast<int>(n);
  }

  static int write(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    try {
      of(bio).out.append(data, static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return -1;
    }
    return size;
  }

  static long control(BIO*, int command, long, void*) {
    // OpenSSL flushes after every handshake flight; the stream sends when the step ends.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
  }

  static int create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  // Made once for the process and never freed; OpenSSL only reads it.
  static BIO_METHOD* method() {
    static BIO_METHOD* const instance = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vessard stream");
      if (m != nullptr) {
        BIO_meth_set_read(m, read);
        BIO_meth_set_write(m, write);
        BIO_meth_set_ctrl(m, control);
        BIO_meth_set_create(m, create);
      }
      return m;
    }();
    return instance;
  }
};

namespace {

[[noreturn]] void throwOpenSsl(const char* what) {
  boost::system::error_code ec(static_cast<int>(ERR_get_error()),
                               boost::asio::error::get_ssl_category());
  throw boost::system::system_error(ec, what);
}

// An OpenSSL failure as Asio's SSL stream reports it.
boost::system::error_code failure(int sslError) {
  int code = static_cast<int>(ERR_get_error());
  switch (sslError) {
    case SSL_ERROR_SSL:
      return {code, boost::asio::error::get_ssl_category()};
    case SSL_ERROR_SYSCALL:
      if (code == 0) return ssl::error::unspecified_system_error;
      return {code, boost::asio::error::get_ssl_category()};
    case SSL_ERROR_ZERO_RETURN:
      return boost::asio::error::eof;
    default:
      return ssl::error::unexpected_result;
  }
}

// Empties the thread's OpenSSL error queue before an operation, so that a failure reports its
// own reason and SSL_get_error takes no older entry for one. Looking at an empty queue costs a
// small part of emptying it, and the queue is almost always empty.
void clearErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

}  // namespace

Stream::Stream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context)
    : socket(std::move(socket)), gate(this->socket.get_executor()) {
  // Reads follow a readiness wait and must never block the event loop.
  boost::system::error_code ec;
  this->socket.non_blocking(true, ec);
  if (ec) throw boost::system::system_error(ec, "non_blocking");
  ssl = SSL_new(context.native_handle());
  if (ssl == nullptr) throwOpenSsl("SSL_new");
  SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);  // until the handshake has chosen the protocol
  BIO* bio = BioAccess::method() ? BIO_new(BioAccess::method()) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl);
    throwOpenSsl("BIO_new");
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl, bio, bio);  // one reference, owned by ssl from here
}

Stream::~Stream() {
  SSL_free(ssl);
  dropInput();
  dropOutput();
}

Stream::Want Stream::handshake(ErrorCode& ec) {
  // A server speaks second: OpenSSL's handshake state (a 16 KiB message buffer among it) is
  // made only once the client's first bytes are here.
  if (SSL_is_server(ssl) == 1 && inTail == inHead && !handshakeBegun) return Want::input;
  handshakeBegun = true;
  clearErrors();
  int r = SSL_do_handshake(ssl);
  if (r == 1) {
    // See the header: OpenSSL frees its record buffers after every record only for h2.
    if (selectedProtocol(ssl) != "h2") SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
    return Want::done;
  }
  int e = SSL_get_error(ssl, r);
  if (e == SSL_ERROR_WANT_READ) return Want::input;
  ec = failure(e);
  return Want::done;
}

Stream::Want Stream::decrypt(void* data, std::size_t size, ErrorCode& ec, std::size_t& n) {
  if (readError) {
    ec = readError;
    return Want::done;
  }
  char* p = static_cast<char*>(data);
  clearErrors();
  // One SSL_read returns at most one record: go on while the caller has room and another
  // record may be there (OpenSSL or the input buffer holds bytes); a read that can only come
  // back empty is skipped, as it is far from free.
  while (n < size) {
    std::size_t got = 0;
    int r = SSL_read_ex(ssl, p + n, size - n, &got);
    if (r == 1) {
      n += got;
      if (inHead == inTail && SSL_has_pending(ssl) == 0) return Want::done;
      continue;
    }
    int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_READ) return n > 0 ? Want::done : Want::input;
    ErrorCode failed = failure(e);
    if (n == 0) {
      ec = failed;
    } else {
      readError = failed;  // the bytes go first; the next read reports it
    }
    return Want::done;
  }
  return Want::done;
}

bool Stream::encrypt(const void* data, std::size_t size, ErrorCode& ec) {
  clearErrors();
  std::size_t written = 0;
  int r = SSL_write_ex(ssl, data, size, &written);
  if (r == 1 && written == size) return true;
  ec = failure(SSL_get_error(ssl, r));
  return false;
}

Stream::Want Stream::shutdown(ErrorCode& ec) {
  clearErrors();
  int r = SSL_shutdown(ssl);
  if (r < 0) ec = failure(SSL_get_error(ssl, r));
  return Want::done;
}

Stream::ErrorCode Stream::inputError(const ErrorCode& ec) const {
  if (ec != boost::asio::error::eof) return ec;
  if (inTail > inHead || (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) == 0) {
    return ssl::error::stream_truncated;
  }
  return ec;
}

void Stream::releaseSender() {
  senderBusy = false;
  gate.cancel();
}

bool Stream::hasInput() const { return inTail > inHead || SSL_pending(ssl) > 0 || readError; }

bool Stream::readSocket(ErrorCode& ec) {
  if (!in) in = SpareBuffers::takeBlock();
  std::size_t n = socket.read_some(boost::asio::buffer(in.get(), kInputSize), ec);
  if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
    ec.clear();
    dropInput();
    releaseRecordBuffers();
    return false;
  }
  inHead = 0;
  inTail = n;
  return true;
}

void Stream::releaseRecordBuffers() { SSL_free_buffers(ssl); }

void Stream::dropInput() {
  inHead = inTail = 0;
  SpareBuffers::give(in);
}

void Stream::reserveOutput(std::size_t n) {
  // A string without storage of its own still has room for a few bytes.
  if (out.capacity() <= std::string().capacity()) out = SpareBuffers::takeString();
  // A TLS record carries at most 16 KiB; header, tag and padding stay well under 256 bytes.
  std::size_t records = n / kRecordSize + 1;
  out.reserve(out.size() + n + records * 256);
}

void Stream::dropOutput() {
  SpareBuffers::give(out);
  SpareBuffers::give(sending);
}

}  // namespace vessard::tls
