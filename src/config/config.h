// The process-wide configuration and its compiled expressions.
//
// loadConfig fills `config` from the YAML file over the defaults below, compiles the
// expression settings and checks that the result can run. Everything here is written only by
// loadConfig, on the main thread before any other thread exists, and is read without locks
// afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
};

extern Config config;
extern std::vector<Expression> pakBlackList;
extern std::vector<Expression> dirWhiteList;
extern Expression refererCheck;

// Reads the file named by the one command-line argument into `config`. argv[0] names the
// program in the usage message. Returns the one fatal message to report on failure (the
// caller logs it and exits with status 1). On success, with LogTimeStamps set, the logger has
// been switched to the date-and-time prefix. The same as readConfigArgument, then
// loadConfigText.
Error loadConfig(int argc, char** argv);

// The text of the file named by the one command-line argument, or the usage message when
// there is not exactly one, or the error of the open or the read.
std::pair<std::string, Error> readConfigArgument(int argc, char** argv);

// The whole text of the configuration file at path, read once; the error is the system's,
// from the open or the read.
std::pair<std::string, Error> readConfigFile(const std::string& path);

// Decodes the text into `config`, compiles the expressions and checks that the result can
// run, as loadConfig does after reading.
Error loadConfigText(std::string_view text);

}  // namespace vessard
