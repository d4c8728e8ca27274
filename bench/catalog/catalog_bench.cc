// Figures for the catalogue: indexing one large PAK or ZIP, rebuilding a catalogue of many
// archives, and the floor of one positioned read per ZIP local header. Not a test: it only
// prints. Each command runs in a process of its own so that its peak RSS is its own.
//
//   catalog_bench make-pak FILE ENTRIES          write a PAK
//   catalog_bench make-zip FILE ENTRIES          write a stored ZIP (zip64 end records)
//   catalog_bench pak FILE | zip FILE            index it, report entries/s and peak RSS
//   catalog_bench rebuild DIR                    time scanSearchPaths over one directory
//   catalog_bench header-floor DIR               one pread per local header of DIR's ZIPs
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/member_index.h"
#include "catalog/search_path_table.h"
#include "catalog/zip/central_directory.h"
#include "config/config.h"
#include "tests/support/archive_builders.h"

using namespace vessard;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

long peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string memberName(std::size_t i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Maps/Dir%03zu/File%06zu.dat", i / 1000, i);
  return buf;
}

int makePak(const std::string& file, std::size_t n) {
  std::vector<testing::PakMember> members;
  members.reserve(n);
  for (std::size_t i = 0; i < n; ++i) members.push_back({memberName(i), "x"});
  std::ofstream(file, std::ios::binary) << testing::buildPak(members);
  return 0;
}

int makeZip(const std::string& file, std::size_t n) {
  std::vector<testing::ZipMember> members;
  members.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    testing::ZipMember m(memberName(i), "data " + std::to_string(i));
    m.dosDate = 0x5021;
    m.centralExtra = testing::extendedTimestamp(1600000000);
    members.push_back(std::move(m));
  }
  testing::ZipOptions options;
  options.zip64 = n > 0xFFFF;
  std::ofstream(file, std::ios::binary) << testing::buildZip(members, options);
  return 0;
}

int index(const std::string& kind, const std::string& file) {
  auto scan = kind == "pak" ? scanpak : scanzip;
  std::vector<double> times;
  std::size_t entries = 0;
  for (int round = 0; round < 7; ++round) {
    auto start = Clock::now();
    auto [sp, err] = scan(file);
    times.push_back(seconds(start));
    if (err) {
      std::fprintf(stderr, "%s\n", err.text().c_str());
      return 1;
    }
    entries = sp.files->size();
  }
  std::sort(times.begin(), times.end());
  double median = times[times.size() / 2];
  std::printf(
      "%s index: %zu entries, median %.2f ms (best %.2f) of 7, %.1f M entries/s, "
      "peak RSS %ld MiB\n",
      kind.c_str(), entries, median * 1e3, times[0] * 1e3, entries / median / 1e6,
      peakRssKiB() / 1024);
  return 0;
}

int rebuild(const std::string& dir) {
  Settings settings;
  settings.config.SearchPaths = {{"^/", {dir}}};
  std::vector<double> times;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    if (Error err = scanSearchPaths(settings)) {
      std::fprintf(stderr, "%s\n", err.text().c_str());
      return 1;
    }
    times.push_back(seconds(start));
  }
  std::sort(times.begin(), times.end());
  std::printf("rebuild %s: median %.3f s (best %.3f) of 5, peak RSS %ld MiB\n", dir.c_str(),
              times[2], times[0], peakRssKiB() / 1024);
  return 0;
}

std::vector<std::string> archives(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.substr(n.size() - 4) == ".pkz") out.push_back(dir + "/" + n);
  }
  if (d) closedir(d);
  return out;
}

// Reads each ZIP's directory first (not timed), then times one 30-byte pread per entry.
int headerFloor(const std::string& dir) {
  std::size_t reads = 0;
  double total = 0;
  for (const std::string& path : archives(dir)) {
    auto [file, err] = File::open(path);
    auto [size, sizeErr] = file.size();
    if (err || sizeErr) return 1;
    auto [directory, dirErr] = zip::readDirectory(FileReaderAt(file), size);
    if (dirErr) return 1;
    unsigned char header[30];
    auto start = Clock::now();
    for (const zip::Entry& e : directory.entries) {
      if (pread(file.descriptor(), header, sizeof header, off_t(e.HeaderOffset)) != 30) return 1;
      ++reads;
    }
    total += seconds(start);
  }
  std::printf("floor, one pread per local header: %zu reads in %.3f s\n", reads, total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: see the top of catalog_bench.cc\n");
    return 2;
  }
  std::string cmd = argv[1], arg = argv[2];
  if (cmd == "make-pak" && argc == 4) return makePak(arg, std::stoul(argv[3]));
  if (cmd == "make-zip" && argc == 4) return makeZip(arg, std::stoul(argv[3]));
  if (cmd == "pak" || cmd == "zip") return index(cmd, arg);
  if (cmd == "rebuild") return rebuild(arg);
  if (cmd == "header-floor") return headerFloor(arg);
  std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
  return 2;
}
