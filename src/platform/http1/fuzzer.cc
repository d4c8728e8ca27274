// libFuzzer target: the bytes are one HTTP/1.x connection's input, served through the real
// session, parser, router and writer over an in-memory stream; the answers are discarded.
// The handler varies the answer's framing by path so that every writer path is reached.
// clang-format off
#include "platform/base/asio_prelude.h"
// clang-format on

#include <cstddef>
#include <cstdint>

#include "platform/http/router.h"
#include "platform/http1/test_stream_transport.h"
#include "tests/support/fuzz_answers.h"

namespace {

using namespace vessard::http;
using vessard::testing::answerByPath;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Handler handler = answerByPath;
  std::string answer = converse({reinterpret_cast<const char*>(data), size}, handler);
  // Whatever came in, what goes out is HTTP answers or nothing.
  if (!answer.empty() && answer.compare(0, 7, "HTTP/1.") != 0) __builtin_trap();
  return 0;
}
