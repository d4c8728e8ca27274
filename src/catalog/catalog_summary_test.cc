/*
 * Checks that the summary counts archives and members, and that the generation follows sizes and
 * times but not the directory. The same two archives are written to two replicas, scanned and
 * summarised; then the second replica is altered step by step and compared with the first.
 */
#include "catalog/catalog_summary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "catalog/dir_scan.h"
#include "config/config.h"
#include "tests/support/archive_builders.h"
#include "tests/support/temp_files.h"

namespace vessard {
namespace {

using testing::TempDir;

// The cache is new on each call, so an archive rewritten between two calls is indexed again.
std::vector<SearchPath> scanned(const std::string& dir) {
  DirCache cache;
  auto [list, err] = scandir(Settings(), dir, cache);
  EXPECT_FALSE(err) << err.text();
  return list;
}

void setTime(const std::string& path, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(SummarizeCatalog, CountsAndGeneration) {
  TempDir dir;
  std::string one = testing::buildPak({{"x", "1"}});
  std::string two = testing::buildPak({{"x", "1"}, {"y", "2"}});
  for (const char* replica : {"r1", "r2"}) {
    std::string base = std::string(replica) + "/";
    setTime(dir.write(base + "pak0.pak", one), 1'700'000'000);
    setTime(dir.write(base + "pak1.pak", two), 1'700'000'100);
  }
  CatalogSummary r1 = summarizeCatalog(scanned(dir.path("r1")));
  EXPECT_EQ(r1.archives, 2u);
  // One member in pak0.pak and two in pak1.pak.
  EXPECT_EQ(r1.members, 3u);
  EXPECT_EQ(r1.generation.size(), 16u);
  EXPECT_EQ(summarizeCatalog(scanned(dir.path("r2"))).generation, r1.generation)
      << "the same copies in another directory";

  setTime(dir.path("r2/pak1.pak"), 1'700'000'200);
  CatalogSummary touched = summarizeCatalog(scanned(dir.path("r2")));
  EXPECT_NE(touched.generation, r1.generation) << "a newer time";

  // The time is put back to its first value, so the extra byte is the only change to the file.
  setTime(dir.write("r2/pak1.pak", two + "x"), 1'700'000'100);
  EXPECT_NE(summarizeCatalog(scanned(dir.path("r2"))).generation, r1.generation) << "another size";

  EXPECT_EQ(summarizeCatalog({}).generation, summarizeCatalog({}).generation);
  EXPECT_NE(summarizeCatalog({}).generation, r1.generation);
  EXPECT_EQ(summarizeCatalog({}).archives, 0u);
}

}  // namespace
}  // namespace vessard
