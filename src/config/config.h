// The configuration and its compiled expressions, as one value.
//
// loadConfig decodes the YAML file over the defaults below, compiles the expression settings,
// checks that the result can run and returns it all as a Settings. Nothing here is global:
// start-up keeps the one Settings for the life of the process and hands it, read-only, to the
// catalogue and the handler, which read it from many threads at once without locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/expression.h"
#include "platform/base/error.h"

namespace vessard {

struct ConfigSearchPath {
  std::string Match;                // expression choosing the request paths served
  std::vector<std::string> Search;  // directories, in priority order
};

struct Config {
  std::string Listen = ":8080";
  std::string ListenTLS;
  std::string CertFile;
  std::string KeyFile;
  std::string ContentType = "application/octet-stream";
  std::string RefererCheck;
  std::vector<std::string> PakBlackList;
  std::vector<std::string> DirWhiteList;
  std::vector<ConfigSearchPath> SearchPaths;
  std::int64_t LogLevel = 0;
  bool LogTimeStamps = false;

  // Opt-in behaviour for running behind a balancer; every one is off when absent. A zero
  // duration means the key was not given.
  std::chrono::milliseconds DrainTimeout{0};      // SIGQUIT drains, for at most this long
  std::chrono::milliseconds DrainDelay{0};        // health 503 this long before listeners close
  std::string AdminListen;                        // /healthz and /metrics; empty: none
  std::vector<std::string> ProxyProtocol;         // networks that must send a PROXY header
  std::chrono::milliseconds HeaderTimeout{0};     // first byte of a request to its empty line
  std::chrono::milliseconds IdleTimeout{0};       // no request in progress
  std::chrono::milliseconds HandshakeTimeout{0};  // accept to the end of the TLS handshake
  // Beyond the specified behaviour, and off by default: archive files stay open between
  // requests, watched for changes (see serve/kept_archives.h).
  bool KeepArchivesOpen = false;
};

// The decoded configuration with its compiled expressions. The defaults are those of a
// Config{} with empty lists and an expression that matches everything for refererCheck.
struct Settings {
  Config config;
  std::vector<Expression> pakBlackList;
  std::vector<Expression> dirWhiteList;
  Expression refererCheck = matchEverything();
};

// Reads the file named by the one command-line argument. argv[0] names the program in the
// usage message. Returns the settings, or the one fatal message to report (the caller logs it
// and exits with status 1). On success, with LogTimeStamps set, the logger has been switched
// to the date-and-time prefix. The same as readConfigArgument, then loadConfigText.
std::pair<Settings, Error> loadConfig(int argc, char** argv);

// The text of the file named by the one command-line argument, or the usage message when
// there is not exactly one, or the error of the open or the read.
std::pair<std::string, Error> readConfigArgument(int argc, char** argv);

// The whole text of the configuration file at path, read once; the error is the system's,
// from the open or the read.
std::pair<std::string, Error> readConfigFile(const std::string& path);

// Decodes the text over the defaults, compiles the expressions and checks that the result can
// run, as loadConfig does after reading.
std::pair<Settings, Error> loadConfigText(std::string_view text);

}  // namespace vessard
