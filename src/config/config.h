// The process-wide configuration and its compiled expressions.
//
// loadConfig fills `config` from the YAML file over the defaults below, compiles the
// expression settings and checks that the result can run. Everything here is written only by
// loadConfig, on the main thread before any other thread exists, and is read without locks
// afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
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
};

extern Config config;
extern std::vector<Expression> pakBlackList;
extern std::vector<Expression> dirWhiteList;
extern Expression refererCheck;

// Reads the file named by the one command-line argument into `config`. argv[0] names the
// program in the usage message. Returns the one fatal message to report on failure (the
// caller logs it and exits with status 1). On success, with LogTimeStamps set, the logger has
// been switched to the date-and-time prefix.
Error loadConfig(int argc, char** argv);

}  // namespace vessard
