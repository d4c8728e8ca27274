#include "config/config.h"

#include <string>

#include "config/config_decoder.h"
#include "platform/base/file.h"
#include "platform/log/logger.h"

namespace vessard {

Config config;
std::vector<Expression> pakBlackList;
std::vector<Expression> dirWhiteList;
Expression refererCheck;

namespace {

std::pair<std::string, Error> readWhole(const File& file) {
  std::string data;
  auto [size, err] = file.size();
  if (err) return {std::string(), err};
  // The size is only a first guess: the file may grow while it is read, or report none.
  std::size_t chunk = size > 0 ? static_cast<std::size_t>(size) + 1 : 64 * 1024;
  for (;;) {
    std::size_t have = data.size();
    data.resize(have + chunk);
    auto [n, rerr] = file.readAt(data.data() + have, chunk, static_cast<std::int64_t>(have));
    data.resize(have + n);
    if (rerr) return {std::string(), rerr};
    if (n < chunk) return {std::move(data), Error()};
    chunk = 64 * 1024;
  }
}

Error compileList(const std::vector<std::string>& texts, std::vector<Expression>& out) {
  for (const std::string& text : texts) {
    auto [re, err] = compileExpression(text);
    if (err) return err;
    out.push_back(std::move(re));
  }
  return Error();
}

Error checkRunnable(const Config& c) {
  if (c.SearchPaths.empty()) return Error::make("No search paths configured");
  if (c.Listen.empty() && c.ListenTLS.empty()) {
    return Error::make("At least one of Listen or ListenTLS must be set");
  }
  if (!c.ListenTLS.empty() && (c.CertFile.empty() || c.KeyFile.empty())) {
    return Error::make("CertFile and KeyFile must be set if ListenTLS is set");
  }
  return Error();
}

}  // namespace

Error loadConfig(int argc, char** argv) {
  auto [text, err] = readConfigArgument(argc, argv);
  if (err) return err;
  return loadConfigText(text);
}

std::pair<std::string, Error> readConfigArgument(int argc, char** argv) {
  if (argc != 2) {
    const char* program = argc > 0 && argv[0] ? argv[0] : "vessard";
    return {std::string(), Error::make(std::string("Usage: ") + program + " <config>")};
  }
  return readConfigFile(argv[1]);
}

Error loadConfigText(std::string_view text) {
  if (Error err = decodeConfig(text, config)) return err;
  if (Error err = compileList(config.PakBlackList, pakBlackList)) return err;
  if (Error err = compileList(config.DirWhiteList, dirWhiteList)) return err;
  auto [referer, err] = compileExpression(config.RefererCheck);
  if (err) return err;
  refererCheck = std::move(referer);
  if (Error check = checkRunnable(config)) return check;
  if (config.LogTimeStamps) setLogTimestamps(true);
  return Error();
}

std::pair<std::string, Error> readConfigFile(const std::string& path) {
  auto [file, err] = File::open(path);
  if (err) return {std::string(), err};
  return readWhole(file);
}

}  // namespace vessard
