/*
 * Goes from the command line to a finished Settings in steps: pick the one argument, read the file
 * it names, then decode, compile and check its text. The first error ends the chain and comes back
 * beside a default Settings, not a half-filled one. The logger is switched only after the last
 * check has passed.
 */
#include "config/config.h"

#include <string>

#include "config/config_decoder.h"
#include "platform/base/file.h"
#include "platform/log/logger.h"

namespace vessard {

namespace {

// Stops at the first text that does not compile, with the earlier ones already in out.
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
  // Listen starts as ":8080" and a null keeps it, so the file gets here only with an explicit
  // Listen: '' and no ListenTLS.
  if (c.Listen.empty() && c.ListenTLS.empty()) {
    return Error::make("At least one of Listen or ListenTLS must be set");
  }
  if (!c.ListenTLS.empty() && (c.CertFile.empty() || c.KeyFile.empty())) {
    return Error::make("CertFile and KeyFile must be set if ListenTLS is set");
  }
  return Error();
}

}  // namespace

std::pair<Settings, Error> loadConfig(int argc, char** argv) {
  auto [text, err] = readConfigArgument(argc, argv);
  if (err) return {Settings(), err};
  return loadConfigText(text);
}

std::pair<std::string, Error> readConfigArgument(int argc, char** argv) {
  if (argc != 2) {
    // argc can be 0, and then argv[0] is a null pointer.
    const char* program = argc > 0 && argv[0] ? argv[0] : "vessard";
    return {std::string(), Error::make(std::string("Usage: ") + program + " <config>")};
  }
  return readConfigFile(argv[1]);
}

std::pair<Settings, Error> loadConfigText(std::string_view text) {
  Settings s;
  if (Error err = decodeConfig(text, s.config)) return {Settings(), err};
  if (Error err = compileList(s.config.PakBlackList, s.pakBlackList)) return {Settings(), err};
  if (Error err = compileList(s.config.DirWhiteList, s.dirWhiteList)) return {Settings(), err};
  auto [referer, err] = compileExpression(s.config.RefererCheck);
  if (err) return {Settings(), err};
  s.refererCheck = std::move(referer);
  if (Error check = checkRunnable(s.config)) return {Settings(), check};
  if (s.config.LogTimeStamps) setLogTimestamps(true);
  return {std::move(s), Error()};
}

std::pair<std::string, Error> readConfigFile(const std::string& path) {
  return readWholeFile(path);
}

}  // namespace vessard
