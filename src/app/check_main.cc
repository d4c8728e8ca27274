// vessard-check: start-up as the server does it, short of listening, for trying a
// configuration before it is put to use (also while the server runs on the same ports).
//
// It loads and checks the configuration, builds the catalogue and prints the search path
// table (to standard output), checks that each listen address parses and that the certificate
// and key load and match, and warns about keys that nothing reads. Messages and warnings go to
// standard error, every fault with the server's own message. Exit status 0 when the server
// would start, 1 when it would not (and, with --strict, when a key is unknown).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/fatal.h"
#include "app/startup.h"
#include "app/version.h"
#include "config/config.h"
#include "config/unknown_keys.h"
#include "platform/log/logger.h"
#include "platform/server/server.h"
#include "platform/tls/tls_context.h"

using namespace vessard;

namespace {

constexpr std::string_view usage =
    "Usage: vessard-check [--strict] CONFIG\n"
    "       vessard-check --version | --help\n"
    "\n"
    "Checks the vessard configuration file CONFIG as the server would at start-up, without\n"
    "listening: the settings and expressions, every search directory (the search path table\n"
    "goes to standard output), the listen addresses, and the certificate and key.\n"
    "Warns about keys the server does not know; --strict makes such a warning an error.\n"
    "Exit status: 0 when the server would start, 1 otherwise.\n";

void writeOut(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

struct Options {
  bool strict = false;
  std::string config;
};

// The warnings for keys nothing reads, when the text parses at all; loading it afterwards
// reports whatever else is wrong.
std::size_t warnAboutUnknownKeys(std::string_view text) {
  std::vector<UnknownKey> unknown = findUnknownKeys(text);
  for (const UnknownKey& u : unknown)
    logLine("WARNING: " + describeUnknownKey(u), Priority::warning);
  return unknown.size();
}

// The checks the listeners make when they start, in their order: TLS first.
Error checkListeners(const Config& config) {
  if (!config.ListenTLS.empty()) {
    if (Error err = http::checkListenAddress(config.ListenTLS)) return err;
    if (Error err = tls::loadServerContext(config.CertFile, config.KeyFile).second) return err;
  }
  if (!config.Listen.empty()) {
    if (Error err = http::checkListenAddress(config.Listen)) return err;
  }
  return Error();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      writeOut(usage);
      return 0;
    }
    if (arg == "--version") {
      writeOut("vessard-check " + std::string(programVersion) + " (commit " +
               std::string(buildCommit) + ")\n");
      return 0;
    }
    if (arg == "--strict") {
      options.strict = true;
    } else if (options.config.empty() && !arg.starts_with("-")) {
      options.config = arg;
    } else {
      fatal(std::string(usage.substr(0, usage.find('\n'))));
    }
  }
  if (options.config.empty()) fatal(std::string(usage.substr(0, usage.find('\n'))));

  setLogTimestamps(false);
  setListingToStandardOutput();
  // Read once, so that a pipe or a file being replaced is checked as one text.
  auto [text, readErr] = readConfigFile(options.config);
  if (readErr) fatal(readErr.text());
  std::size_t warnings = warnAboutUnknownKeys(text);
  auto [settings, err] = prepareToServe(text, TableListing::always);
  if (err) fatal(err.text());
  if (Error listenErr = checkListeners(settings.config)) fatal(listenErr.text());
  std::fflush(stdout);

  if (options.strict && warnings > 0) {
    fatal("configuration \"" + options.config + "\" has " + std::to_string(warnings) +
          (warnings == 1 ? " unknown key" : " unknown keys") + " (--strict)");
  }
  logLine("configuration \"" + options.config + "\" is valid");
  return 0;
}
