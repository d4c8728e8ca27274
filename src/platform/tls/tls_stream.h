// A server-side TLS stream over one TCP socket, with whole batches per socket write.
//
// OpenSSL runs over an in-memory BIO of ours: every record that SSL_write makes for one
// async_write_some call (up to kMaxPlainPerWrite plaintext bytes, many records) is collected
// and sent with one socket write, and a socket read takes up to kInputSize ciphertext bytes,
// from which async_read_some decrypts as many records as fit the caller's buffer. The
// handshake sends and reads as OpenSSL asks. The SSL object comes from the given context, so
// the certificate, ALPN and every protocol setting are the context's.
//
// An idle connection holds no I/O buffer: the stream waits for the socket to become readable
// before it takes an input buffer, drops its ciphertext buffers once they are sent or used up,
// and has OpenSSL free its own record buffers whenever the socket has nothing more to read and
// after a write of more than one record, so that a busy HTTP/1.1 connection keeps them from one
// small answer to the next (SSL_MODE_RELEASE_BUFFERS frees and makes them again for every
// record and every empty read). That mode stays on through the handshake, and after it when
// ALPN chose h2: an HTTP/2 connection writes while its read waits and was measured to keep
// more memory when idle without it.
// async_wait_input lets a caller wait the same way before it takes a buffer of its own.
//
// The stream owns its socket and its SSL object; it lives on one single-threaded event loop
// and is neither copied nor moved (OpenSSL's BIO points at it). One read and one write may be
// outstanding at once, as with any Asio stream; the stream must outlive them. Operations take
// any Asio completion token with the usual signatures (error_code, size_t) or (error_code), so
// the composed net::async_read / async_write / async_read_until work on it. An operation that
// finishes without touching the socket completes through the executor, never inline.
//
// Errors: the socket's own, eof after the peer's close_notify, ssl::error::stream_truncated
// when the peer closes the connection without one, and OpenSSL's errors in Asio's SSL category
// (so their texts are OpenSSL's reasons, e.g. "http request").
#pragma once

// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/base/offer_rest.h"

namespace vessard::tls {

class Stream {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  using next_layer_type = boost::asio::ip::tcp::socket;
  using lowest_layer_type = boost::asio::ip::tcp::socket::lowest_layer_type;

  // Plaintext taken by one async_write_some; net::async_write hands over 64 KiB at a time.
  static constexpr std::size_t kMaxPlainPerWrite = 256 * 1024;
  // Ciphertext read from the socket at once.
  static constexpr std::size_t kInputSize = 32 * 1024;
  // The plaintext one TLS record carries at most.
  static constexpr std::size_t kRecordSize = 16 * 1024;

  // Throws boost::system::system_error when OpenSSL cannot make the SSL object.
  Stream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  executor_type get_executor() { return socket.get_executor(); }
  next_layer_type& next_layer() { return socket; }
  lowest_layer_type& lowest_layer() { return socket.lowest_layer(); }
  SSL* native_handle() { return ssl; }

  template <class Token>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token) {
    if (type == boost::asio::ssl::stream_base::server) {
      SSL_set_accept_state(ssl);
    } else {
      SSL_set_connect_state(ssl);
    }
    return run(HandshakeStep{}, std::forward<Token>(token));
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return run(ReadStep<MutableBuffers>{buffers}, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return run(WriteStep<ConstBuffers>{buffers}, std::forward<Token>(token));
  }

  // Completes (error_code) when async_read_some may have plaintext without waiting: input is
  // already buffered, or the socket is readable (or failed: the read reports it).
  template <class Token>
  auto async_wait_input(Token&& token) {
    return run(WaitInputStep{}, std::forward<Token>(token), ShutdownSignature{});
  }

  // Sends close_notify; does not wait for the peer's (the caller drains the socket).
  template <class Token>
  auto async_shutdown(Token&& token) {
    return run(ShutdownStep{}, std::forward<Token>(token), ShutdownSignature{});
  }

 private:
  using ErrorCode = boost::system::error_code;
  struct ShutdownSignature {};

  // What an engine step leaves the operation to do: finish, read the socket and retry, or
  // only wait until the socket is readable.
  enum class Want { done, input, readable };

  // Engine steps, on OpenSSL alone; ciphertext they make lands in `out`.
  Want handshake(ErrorCode& ec);
  Want decrypt(void* data, std::size_t size, ErrorCode& ec, std::size_t& n);
  // Encrypts size bytes into out; false with ec on failure.
  bool encrypt(const void* data, std::size_t size, ErrorCode& ec);
  Want shutdown(ErrorCode& ec);

  struct HandshakeStep {
    static constexpr bool readsOnly = false;
    Want operator()(Stream& s, ErrorCode& ec, std::size_t&) { return s.handshake(ec); }
  };
  template <class Buffers>
  struct ReadStep {
    // A read leaves output it made (an alert) to a write under way, which sends it after its own.
    static constexpr bool readsOnly = true;
    Buffers buffers;
    Want operator()(Stream& s, ErrorCode& ec, std::size_t& n) {
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers); ++it) {
        boost::asio::mutable_buffer b(*it);
        if (b.size() > 0) return s.decrypt(b.data(), b.size(), ec, n);
      }
      return Want::done;
    }
  };
  template <class Buffers>
  struct WriteStep {
    static constexpr bool readsOnly = false;
    Buffers buffers;
    Want operator()(Stream& s, ErrorCode& ec, std::size_t& n) {
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers) && n < kMaxPlainPerWrite; ++it) {
        boost::asio::const_buffer b(*it);
        std::size_t take = std::min(b.size(), kMaxPlainPerWrite - n);
        s.reserveOutput(take);
        if (take == 0) continue;
        ErrorCode failed;
        if (!s.encrypt(b.data(), take, failed)) {
          if (n == 0) ec = failed;  // otherwise the next write reports it
          break;
        }
        n += take;
      }
      // The records are all in out; a large write's buffers may wait long for the socket.
      if (n > kRecordSize) s.releaseRecordBuffers();
      return Want::done;
    }
  };
  struct WaitInputStep {
    static constexpr bool readsOnly = true;
    Want operator()(Stream& s, ErrorCode&, std::size_t&) {
      return s.hasInput() ? Want::done : Want::readable;
    }
  };
  struct ShutdownStep {
    static constexpr bool readsOnly = false;
    Want operator()(Stream& s, ErrorCode& ec, std::size_t&) { return s.shutdown(ec); }
  };

  // Drives one step: runs it, sends what it left in `out` (one sender at a time), reads the
  // socket when it wants input, and completes with the step's result.
  template <class Step, bool withSize>
  struct Operation {
    enum class State { start, afterWait, afterSend, afterGate, posted };
    Operation(Stream& s, Step step) : s(s), step(std::move(step)) {}
    Stream& s;
    Step step;
    State state = State::start;
    Want want = Want::done;
    ErrorCode result;
    std::size_t n = 0;
    bool touchedSocket = false;

    template <class Self>
    void operator()(Self& self, ErrorCode ec = {}, std::size_t = 0) {
      switch (state) {
        case State::start:
          break;
        case State::afterWait:
          if (ec) return finish(self, s.inputError(ec));
          return act(self);
        case State::afterSend:
          s.sending.clear();
          if (ec) {
            s.releaseSender();
            result = ec;
            return finish(self, result);
          }
          if (!s.out.empty()) return send(self);
          s.dropOutput();
          s.releaseSender();
          return act(self);
        case State::afterGate:
          return sendOrAct(self);
        case State::posted:
          return complete(self);
      }
      want = step(s, result, n);
      sendOrAct(self);
    }

    template <class Self>
    void sendOrAct(Self& self) {
      if (!s.out.empty()) {
        if (!s.senderBusy) {
          s.senderBusy = true;
          return send(self);
        }
        if (!Step::readsOnly) {
          state = State::afterGate;
          touchedSocket = true;
          s.gate.expires_at(boost::asio::steady_timer::time_point::max());
          s.gate.async_wait(std::move(self));
          return;
        }
      }
      act(self);
    }

    template <class Self>
    void send(Self& self) {
      state = State::afterSend;
      touchedSocket = true;
      s.out.swap(s.sending);
      // The whole batch is offered to each socket write.
      boost::asio::async_write(s.socket, boost::asio::buffer(s.sending),
                               offerRest(s.sending.size()), std::move(self));
    }

    // Reads the socket while the step wants input, as Asio's own reads do: at once, and only
    // when it has nothing does the stream (without an input buffer) wait for it.
    template <class Self>
    void act(Self& self) {
      while (want != Want::done && !result) {
        ErrorCode readEc;
        if (!s.readSocket(readEc)) return wait(self);
        if (readEc) return finish(self, s.inputError(readEc));
        if (want == Want::readable) break;
        want = step(s, result, n);
        if (!s.out.empty() && (!s.senderBusy || !Step::readsOnly)) return sendOrAct(self);
      }
      finish(self, result);
    }

    template <class Self>
    void wait(Self& self) {
      state = State::afterWait;
      touchedSocket = true;
      s.socket.async_wait(boost::asio::ip::tcp::socket::wait_read, std::move(self));
    }

    template <class Self>
    void finish(Self& self, const ErrorCode& ec) {
      result = ec;
      if (touchedSocket) return complete(self);
      state = State::posted;
      boost::asio::post(s.socket.get_executor(), std::move(self));
    }

    template <class Self>
    void complete(Self& self) {
      if constexpr (withSize) {
        self.complete(result, n);
      } else {
        self.complete(result);
      }
    }
  };

  template <class Step, class Token>
  auto run(Step step, Token&& token) {
    return boost::asio::async_compose<Token, void(ErrorCode, std::size_t)>(
        Operation<Step, true>{*this, std::move(step)}, token, socket);
  }

  template <class Step, class Token>
  auto run(Step step, Token&& token, ShutdownSignature) {
    return boost::asio::async_compose<Token, void(ErrorCode)>(
        Operation<Step, false>{*this, std::move(step)}, token, socket);
  }

  // A failed socket read: eof becomes stream_truncated unless the peer sent close_notify.
  ErrorCode inputError(const ErrorCode& ec) const;
  void releaseSender();
  // Whether ciphertext or decrypted bytes wait to be read.
  bool hasInput() const;
  // Reads what the socket has into the input buffer (made if there is none); false when it has
  // nothing (the buffer is then freed, so a waiting connection holds none), true with ec on a
  // failure or the peer's close.
  bool readSocket(ErrorCode& ec);
  void dropInput();
  // Lets OpenSSL free its record buffers, unless it holds part of a record.
  void releaseRecordBuffers();
  // Room in out for the records of n more plaintext bytes, so appending never reallocates.
  void reserveOutput(std::size_t n);
  void dropOutput();

  friend struct BioAccess;

  boost::asio::ip::tcp::socket socket;
  SSL* ssl = nullptr;
  // Ciphertext from the socket: [inHead, inTail) not yet taken. Null while nothing is read.
  std::unique_ptr<char[]> in;
  std::size_t inHead = 0;
  std::size_t inTail = 0;
  // Both are freed once everything made has been sent.
  std::string out;      // ciphertext OpenSSL has made and nobody is sending yet
  std::string sending;  // ciphertext on its way to the socket
  bool senderBusy = false;
  bool handshakeBegun = false;     // OpenSSL has been asked to handshake
  boost::asio::steady_timer gate;  // a writer waits here while a read sends its output
  ErrorCode readError;             // an error met after some plaintext was returned
};

}  // namespace vessard::tls
