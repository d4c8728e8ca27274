// A summary of the archives a catalogue holds, for an operator to compare replicas: how many
// archives and members, and a generation that names the set of archives.
//
// The generation is a 64-bit FNV-1a hash, in 16 hex digits, over every archive's file name
// (without its directory), size and modification time, sorted by name, so replicas that hold
// the same copies (times kept) agree wherever their directories lie. Sizes and times are
// read from the files when the summary is made; a file that has gone counts with size and
// time 0. Runs on the building thread; touches no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/search_location.h"

namespace vessard {

struct CatalogSummary {
  std::uint64_t archives = 0;
  std::uint64_t members = 0;
  std::string generation;
};

CatalogSummary summarizeCatalog(const std::vector<SearchPath>& archives);

}  // namespace vessard
