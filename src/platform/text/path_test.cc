/*
 * Table tests for the lexical rules of cleanPath and joinPath, with no file system involved. Each
 * cleanPath result is also cleaned a second time, so a new row must give an expected path that is
 * already clean.
 */
#include "platform/text/path.h"

#include <gtest/gtest.h>

namespace vessard {
namespace {

// In "a/../../b" the first ".." removes "a", the second finds nothing to remove and stays, giving
// "../b". Only whole elements count as dots: "..." and "..b" are ordinary names.
TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"/abc/", "/abc"},
      {"a//b///c", "a/b/c"},
      {"///a//b", "/a/b"},
      {"./a/./b/.", "a/b"},
      {"a/b/..", "a"},
      {"a/b/../..", "."},
      {"a/b/../../..", ".."},
      {"a/../../b", "../b"},
      {"../x", "../x"},
      {"../../x/..", "../.."},
      {"..", ".."},
      {"../..", "../.."},
      {"/..", "/"},
      {"/../..", "/"},
      {"/../a", "/a"},
      {"/a/../..", "/"},
      {"/a/b/../c", "/a/c"},
      {"a/./../b/", "b"},
      {"...", "..."},
      {"a/.../..b/..", "a/..."},
      {"..a/.b", "..a/.b"},
      {"/a/./", "/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanPath(c.in), c.want);
    // A clean path stays as it is.
    EXPECT_EQ(cleanPath(c.want), c.want);
  }
}

// A leading '/' in the name does not make the result absolute, and ".." in the name reaches into
// the directory: "data" with "../../x" gives "../x".
TEST(JoinPath, Table) {
  struct Case {
    const char* dir;
    const char* name;
    const char* want;
  } cases[] = {
      {"data", "maps/a.pak", "data/maps/a.pak"},
      {"data/", "/maps//a", "data/maps/a"},
      {"/srv", "../etc/passwd", "/etc/passwd"},
      {"data", "../../x", "../x"},
      {"data", "", "data"},
      {"/", "x", "/x"},
      {"", "x", "x"},
      {"", "", "."},
      {".", "a/./b", "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
    EXPECT_EQ(joinPath(c.dir, c.name), c.want);
  }
}

}  // namespace
}  // namespace vessard
