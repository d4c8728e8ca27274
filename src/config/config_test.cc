/*
 * Writes small YAML texts to temporary files, runs loadConfig on them as a command line would, and
 * checks either the exact error text or the settings that come back. The fixture turns a text into
 * a path and the path into an argument list, and keeps the returned settings in a member that the
 * tests read afterwards. Several failure cases put two faults in one file to pin which is reported
 * first.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/temp_files.h"

namespace vessard {
namespace {

// Each case loads the settings of its own file.
class LoadConfig : public ::testing::Test {
 protected:
  Error load(const std::string& yaml) { return loadPath(temp.write("config.yaml", yaml)); }
  Error loadPath(const std::string& path) {
    // argv needs pointers to writable characters, so the program name is a local string that lives
    // through the call and the path's const is cast away. The closing nullptr is not counted in
    // the 2.
    std::string program = "bin/vessard";
    char* argv[] = {program.data(), const_cast<char*>(path.c_str()), nullptr};
    auto [settings, err] = loadConfig(2, argv);
    // Stored even when err is set, so a test has to check the error before it relies on loaded.
    loaded = std::move(settings);
    return err;
  }

  testing::TempDir temp;
  // Initialised from temp, so temp must stay declared above it.
  const std::string& dir = temp.path();
  Settings loaded;  // what the last load returned
};

TEST_F(LoadConfig, Usage) {
  std::string program = "./vessard", a = "a", b = "b";
  struct Case {
    const char* name;
    std::vector<char*> argv;
    const char* want;
  } cases[] = {
      {"no argument", {program.data()}, "Usage: ./vessard <config>"},
      {"two arguments", {program.data(), a.data(), b.data()}, "Usage: ./vessard <config>"},
      {"not even argument 0", {}, "Usage: vessard <config>"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted before the terminating nullptr is added. In the last case argc is 0 and argv[0] is
    // that nullptr, so the usage text has to fall back to a fixed program name.
    int argc = static_cast<int>(c.argv.size());
    c.argv.push_back(nullptr);
    Error err = loadConfig(argc, c.argv.data()).second;
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), c.want);
  }
}

TEST_F(LoadConfig, FileErrors) {
  Error err = loadPath(dir + "/missing.yaml");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open " + dir + "/missing.yaml: No such file or directory");

  // A directory can be opened for reading and fails at the first read, so the message starts with
  // "read" where the missing file's starts with "open".
  temp.mkdir("sub");
  err = loadPath(dir + "/sub");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "read " + dir + "/sub: Is a directory");
}

// Decoding comes before compiling, the black list before the white list, and the white list before
// both the referer check and the search path check. For example, DirWhiteList ['('] alone also
// lacks search paths, yet the expression is what gets reported.
TEST_F(LoadConfig, FailuresInOrder) {
  // Put in front of the cases that must not stop at the missing search paths.
  const std::string search = "SearchPaths: [{Match: m, Search: [d]}]\n";
  struct Case {
    const char* name;
    std::string yaml;
    const char* want;
  } cases[] = {
      {"empty file", "", "No search paths configured"},
      {"no search paths and no listener", "Listen: ''\n", "No search paths configured"},
      {"no listener", search + "Listen: ''\n", "At least one of Listen or ListenTLS must be set"},
      {"TLS without key", search + "ListenTLS: :8443\nCertFile: c.pem\n",
       "CertFile and KeyFile must be set if ListenTLS is set"},
      {"TLS without certificate, plain listener set", search + "ListenTLS: :8443\nKeyFile: k\n",
       "CertFile and KeyFile must be set if ListenTLS is set"},
      {"bad white list before the checks", "DirWhiteList: ['(']\n",
       "invalid expression \"(\": missing ): ("},
      {"black list compiled before white list", "DirWhiteList: ['(']\nPakBlackList: ['a', '[']\n",
       "invalid expression \"[\": missing ]: ["},
      {"white list compiled before referer check", "RefererCheck: '*'\nDirWhiteList: ['x)']\n",
       "invalid expression \"x)\": unexpected ): x)"},
      {"bad referer check", search + "RefererCheck: 'a**'\n",
       "invalid expression \"a**\": bad repetition operator: **"},
      {"decoding before compiling", "PakBlackList: ['(']\nLogLevel: x\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `x` into int64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = load(c.yaml);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), c.want);
  }
}

TEST_F(LoadConfig, CompilesListsInOrder) {
  Error err = load(
      "SearchPaths: [{Match: ^/, Search: [d]}]\n"
      "PakBlackList:\n  - ^secret/\n  -\n  - \\.bak$\n"
      "DirWhiteList: ['\\.txt$']\n"
      "RefererCheck: ^https://good/\n");
  ASSERT_FALSE(err) << err.text();
  // The bare dash in the file is a null item and yields no expression. Compiled as an empty one it
  // would match every text, and so every path.
  ASSERT_EQ(loaded.pakBlackList.size(), 2u);
  EXPECT_EQ(loaded.pakBlackList[0]->pattern(), "^secret/");
  EXPECT_EQ(loaded.pakBlackList[1]->pattern(), "\\.bak$");
  ASSERT_EQ(loaded.dirWhiteList.size(), 1u);
  EXPECT_TRUE(matchRegexpList(loaded.dirWhiteList, "a/readme.txt"));
  ASSERT_NE(loaded.refererCheck, nullptr);
  EXPECT_TRUE(matchesAnywhere(*loaded.refererCheck, "https://good/page"));
  EXPECT_FALSE(matchesAnywhere(*loaded.refererCheck, "https://bad/"));
  // The file does not set Listen, so the default stands.
  EXPECT_EQ(loaded.config.Listen, ":8080");
}

TEST_F(LoadConfig, DefaultRefererCheckAcceptsEverything) {
  Error err = load("SearchPaths: [{Match: ^/, Search: [d]}]\n");
  ASSERT_FALSE(err) << err.text();
  // Without RefererCheck the expression is still set, not null, so it can be dereferenced without
  // a test.
  ASSERT_NE(loaded.refererCheck, nullptr);
  EXPECT_TRUE(matchesAnywhere(*loaded.refererCheck, ""));
  EXPECT_TRUE(loaded.pakBlackList.empty());
  EXPECT_TRUE(loaded.dirWhiteList.empty());
  EXPECT_EQ(loaded.config.ContentType, "application/octet-stream");
}

TEST_F(LoadConfig, TlsOnly) {
  // Listen is emptied on purpose: left out, it would keep its default. No c.pem or k.pem is
  // created, so the load succeeds on the names alone.
  Error err = load(
      "SearchPaths: [{Match: ^/, Search: [d]}]\nListen: ''\nListenTLS: :8443\n"
      "CertFile: c.pem\nKeyFile: k.pem\n");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(loaded.config.Listen, "");
  EXPECT_EQ(loaded.config.ListenTLS, ":8443");
}

}  // namespace
}  // namespace vessard
