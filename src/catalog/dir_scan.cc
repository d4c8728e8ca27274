#include "catalog/dir_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "catalog/member_index.h"
#include "config/config.h"
#include "platform/log/logger.h"
#include "platform/text/lower.h"
#include "platform/text/path.h"

namespace vessard {

namespace {

// One archive candidate with what the priority comparison looks at, computed once.
struct Candidate {
  std::string name;   // as listed
  std::string lower;  // lower-cased
  bool isPak = false;
  bool hasNumber = false;
  std::int64_t number = 0;
};

Candidate makeCandidate(std::string_view name) {
  Candidate c;
  c.name = name;
  c.lower = lowerUtf8(name);
  c.isPak = c.lower.starts_with("pak");
  if (c.isPak) std::tie(c.number, c.hasNumber) = atoi(c.lower);
  return c;
}

bool before(const Candidate& a, const Candidate& b) {
  if (a.isPak && b.isPak) {
    if (a.hasNumber && b.hasNumber) return a.number > b.number;
    return a.lower > b.lower;
  }
  if (a.isPak != b.isPak) return b.isPak;
  return a.lower > b.lower;
}

// The archive kinds by the suffix of the lower-cased name, and the scanner of each.
struct ArchiveKind {
  std::string_view suffix;
  std::pair<SearchPath, Error> (*scan)(const std::string& path);
};
constexpr ArchiveKind archiveKinds[] = {{".pak", scanpak}, {".pkz", scanzip}};

// The kind of an entry by its lower-cased name; nullptr when it is no archive.
const ArchiveKind* kindOf(std::string_view lower) {
  for (const ArchiveKind& kind : archiveKinds) {
    if (lower.ends_with(kind.suffix)) return &kind;
  }
  return nullptr;
}

// The directory's entry names, "." and ".." left out. The directory is opened first and
// listed second, so a regular file opens and then fails to list. O_NONBLOCK lets a FIFO in
// the directory's place open at once and fail to list the same way, where a plain open would
// wait for a writer with the rebuild under way.
std::pair<std::vector<std::string>, Error> listNames(const std::string& dir) {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {{}, systemError("open", dir, errno)};
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int e = errno;
    ::close(fd);
    return {{}, systemError("readdirent", dir, e)};
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      if (errno != 0) {
        int e = errno;
        ::closedir(d);
        return {{}, systemError("readdirent", dir, e)};
      }
      break;
    }
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  return {std::move(names), Error()};
}

}  // namespace

std::pair<std::int64_t, bool> atoi(std::string_view text) {
  // Find the first run of digit characters.
  std::size_t i = 0;
  auto digitAt = [&](std::size_t at) -> std::pair<char32_t, std::size_t> {
    auto [c, len] = decodeUtf8(text.substr(at));
    bool digit = c <= 0xFF ? (c >= '0' && c <= '9') : isDecimalDigit(c);
    return {digit ? c : char32_t(0), len};
  };
  while (i < text.size()) {
    auto [c, len] = digitAt(i);
    if (c != 0) break;
    i += len;
  }
  if (i == text.size()) return {0, false};

  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  bool ok = true;
  while (i < text.size()) {
    auto [c, len] = digitAt(i);
    if (c == 0) break;
    if (c > '9') {
      ok = false;
    } else if (ok) {
      int d = int(c - '0');
      if (value > (max - d) / 10) {
        ok = false;
      } else {
        value = value * 10 + d;
      }
    }
    i += len;
  }
  return ok ? std::pair<std::int64_t, bool>{value, true} : std::pair<std::int64_t, bool>{0, false};
}

bool archiveComesBefore(std::string_view x, std::string_view y) {
  return before(makeCandidate(x), makeCandidate(y));
}

std::pair<std::vector<SearchPath>, Error> scandir(const Settings& settings, const std::string& dir,
                                                  DirCache& dirCache) {
  if (auto hit = dirCache.find(dir); hit != dirCache.end()) return {hit->second, Error()};

  auto [names, err] = listNames(dir);
  if (err) return {{}, err};

  std::vector<Candidate> candidates;
  for (const std::string& n : names) {
    Candidate c = makeCandidate(n);
    if (kindOf(c.lower) != nullptr) candidates.push_back(std::move(c));
  }
  // The comparison is not a strict weak order when some pak numbers cannot be read; a merge
  // sort stays within bounds whatever the comparison says, where an introsort may not.
  std::stable_sort(candidates.begin(), candidates.end(), before);

  std::vector<SearchPath> list;
  for (const Candidate& c : candidates) {
    std::string path = joinPath(dir, c.name);
    auto [location, scanErr] = kindOf(c.lower)->scan(path);
    if (scanErr) {
      logLine("ERROR: scan \"" + c.name + "\": " + scanErr.text(), Priority::error);
      continue;
    }
    list.push_back(std::move(location));
  }
  if (!settings.dirWhiteList.empty()) {
    list.push_back(SearchPath{dir, nullptr});
  } else if (list.empty()) {
    logLine("WARNING: directory \"" + dir + "\" ignored due to empty DirWhiteList",
            Priority::warning);
  }
  dirCache.emplace(dir, list);
  return {std::move(list), Error()};
}

}  // namespace vessard
