/*
 * Reduces the archive locations of a catalogue to two counts and one hash. Each archive is stamped
 * with its base name and what stat reports; the stamps are sorted before they are hashed, so the
 * result does not depend on the order of the locations. Loose locations are passed over.
 */
#include "catalog/catalog_summary.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace vessard {

namespace {

struct ArchiveStamp {
  std::string name;
  std::int64_t size = 0;
  std::int64_t mtimeNanos = 0;
};

void hashBytes(std::uint64_t& h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
}

}  // namespace

CatalogSummary summarizeCatalog(const std::vector<SearchPath>& archives) {
  CatalogSummary s;
  std::vector<ArchiveStamp> stamps;
  for (const SearchPath& sp : archives) {
    if (!sp.isArchive()) continue;
    ++s.archives;
    s.members += sp.files->size();
    ArchiveStamp a;
    std::size_t slash = sp.path.rfind('/');
    a.name = slash == std::string::npos ? sp.path : sp.path.substr(slash + 1);
    struct stat st;
    if (::stat(sp.path.c_str(), &st) == 0) {
      a.size = st.st_size;
      a.mtimeNanos = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
    stamps.push_back(std::move(a));
  }
  // Archives of the same name in different directories are ordered by size and time, or their
  // order, and so the hash, would be left to chance.
  std::sort(stamps.begin(), stamps.end(), [](const ArchiveStamp& x, const ArchiveStamp& y) {
    return std::tie(x.name, x.size, x.mtimeNanos) < std::tie(y.name, y.size, y.mtimeNanos);
  });
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const ArchiveStamp& a : stamps) {
    // A NUL cannot be part of a file name, so the fields cannot run into each other.
    hashBytes(h, a.name);
    // The explicit length keeps the NUL; a view made from the literal alone would be empty.
    hashBytes(h, std::string_view("\0", 1));
    hashBytes(h, std::to_string(a.size) + ":" + std::to_string(a.mtimeNanos) + "\n");
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  s.generation = hex;
  return s;
}

}  // namespace vessard
