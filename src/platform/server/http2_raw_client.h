// A minimal HTTP/2 client for tests that need to send what well-behaved clients never do:
// resets, floods, broken frames, a peer that stops reading. Frames go out exactly as given;
// header blocks use HPACK literals without indexing, so no encoder state is needed.
//
// Connects over TLS (ALPN "h2", no certificate check) to 127.0.0.1 only. Every read waits at
// most five seconds, so a test never hangs on a silent server. One client, one thread.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vessard::http2::testing {

enum FrameType : std::uint8_t {
  frameData = 0,
  frameHeaders = 1,
  frameRstStream = 3,
  frameSettings = 4,
  framePing = 6,
  frameGoaway = 7,
  frameWindowUpdate = 8,
  frameContinuation = 9,
};
constexpr std::uint8_t flagEndStream = 0x1;
constexpr std::uint8_t flagAck = 0x1;
constexpr std::uint8_t flagEndHeaders = 0x4;

struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return ssl != nullptr; }

  // Writes bytes as they are; false once the connection fails.
  bool send(std::string_view bytes);
  bool sendFrame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                 std::string_view payload);
  // The client preface and a SETTINGS frame with the given (id, value) pairs.
  bool sendPreface(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& settings = {});
  // A GET (or the given method) for path on stream, with END_STREAM and END_HEADERS.
  bool sendRequest(std::uint32_t stream, std::string_view path, const Fields& extra = {},
                   std::string_view method = "GET");

  // The next frame; nullopt when the connection ends, fails, or stays silent for 5 s.
  std::optional<Frame> readFrame();
  // Reads until a frame of that type (and stream, unless any) arrives, answering nothing.
  std::optional<Frame> waitFor(std::uint8_t type, std::uint32_t stream, bool anyStream = false);
  // Reads and drops frames until the server closes; false if it keeps the connection open.
  bool waitForClose();

  // The bytes sendFrame and sendRequest write, for sending several frames at once.
  static std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                           std::string_view payload);
  static std::string request(std::uint32_t stream, std::string_view path, const Fields& extra = {},
                             std::string_view method = "GET");
  static std::string headerBlock(const Fields& fields);
  static std::string settingsPayload(const std::vector<std::pair<std::uint16_t, std::uint32_t>>&);

 private:
  bool readExactly(char* out, std::size_t n);

  int fd = -1;
  bool timedOut = false;  // the last failed read was the five-second limit
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
};

// The error code of a RST_STREAM or GOAWAY frame.
std::uint32_t errorCodeOf(const Frame& frame);

}  // namespace vessard::http2::testing
