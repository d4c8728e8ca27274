// libFuzzer target: the bytes are a configuration file's text, decoded over the defaults by the
// real decoder; on success every expression setting is compiled as start-up compiles it.
// Whatever the text, the outcome is a Config or one message in the decoder's own wording, and
// each failed expression is named in the compiler's wording.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "config/config_decoder.h"
#include "config/expression.h"

namespace {

void requirePrefix(const vessard::Error& err, std::string_view prefix) {
  if (!err.text().starts_with(prefix)) __builtin_trap();
}

// The decoder's two wordings (config_decoder.h): "yaml: ..." for syntax, conversion, repeated
// key and alias failures, and "line N: ..." for a value that decodes but cannot be used.
void requireDecoderMessage(const vessard::Error& err) {
  std::string_view text = err.text();
  if (text.starts_with("yaml: ")) return;
  if (!text.starts_with("line ")) __builtin_trap();
  text.remove_prefix(5);
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || !text.substr(digits).starts_with(": ")) __builtin_trap();
}

void compile(std::string_view text) {
  auto [re, err] = vessard::compileExpression(text);
  if (err) {
    requirePrefix(err, "invalid expression \"");
  } else if (re == nullptr) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vessard::Config config;
  if (vessard::Error err = vessard::decodeConfig(text, config)) {
    requireDecoderMessage(err);
    return 0;
  }
  for (const auto& t : config.PakBlackList) compile(t);
  for (const auto& t : config.DirWhiteList) compile(t);
  for (const auto& p : config.SearchPaths) compile(p.Match);
  compile(config.RefererCheck);
  return 0;
}
