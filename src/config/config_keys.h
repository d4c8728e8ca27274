// The keys the configuration file may hold, by level, for telling an operator about keys that
// nothing reads (a misspelt key is otherwise ignored without a word). A key the decoder learns
// is added here too, one line.
#pragma once

#include <string_view>

namespace vessard {

// Keys of the top-level mapping.
inline constexpr std::string_view configKeys[] = {
    "Listen",
    "ListenTLS",
    "CertFile",
    "KeyFile",
    "ContentType",
    "RefererCheck",
    "PakBlackList",
    "DirWhiteList",
    "SearchPaths",
    "LogLevel",
    "LogTimeStamps",
    // Archive files kept open between requests.
    "KeepArchivesOpen",
    // Connection draining, the admin listener, the PROXY protocol and the time-outs.
    "DrainTimeout",
    "DrainDelay",
    "AdminListen",
    "ProxyProtocol",
    "HeaderTimeout",
    "IdleTimeout",
    "HandshakeTimeout",
};

// Keys of each mapping in SearchPaths.
inline constexpr std::string_view searchPathKeys[] = {
    "Match",
    "Search",
};

}  // namespace vessard
