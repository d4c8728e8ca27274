#include "config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vessard {
namespace {

// Each case loads into fresh globals, as a new process would.
class LoadConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vessard-config-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    reset();
  }
  void TearDown() override {
    std::remove((dir + "/config.yaml").c_str());
    rmdir((dir + "/sub").c_str());
    rmdir(dir.c_str());
    reset();
  }
  static void reset() {
    config = Config{};
    pakBlackList.clear();
    dirWhiteList.clear();
    refererCheck.reset();
  }

  Error load(const std::string& yaml) {
    std::string path = dir + "/config.yaml";
    std::ofstream(path) << yaml;
    return loadPath(path);
  }
  Error loadPath(const std::string& path) {
    std::string program = "bin/vessard";
    char* argv[] = {program.data(), const_cast<char*>(path.c_str()), nullptr};
    return loadConfig(2, argv);
  }

  std::string dir;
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
    int argc = static_cast<int>(c.argv.size());
    c.argv.push_back(nullptr);
    Error err = loadConfig(argc, c.argv.data());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), c.want);
  }
}

TEST_F(LoadConfig, FileErrors) {
  Error err = loadPath(dir + "/missing.yaml");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "open " + dir + "/missing.yaml: No such file or directory");

  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  err = loadPath(dir + "/sub");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "read " + dir + "/sub: Is a directory");
}

TEST_F(LoadConfig, FailuresInOrder) {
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
    reset();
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
  ASSERT_EQ(pakBlackList.size(), 2u);
  EXPECT_EQ(pakBlackList[0]->pattern(), "^secret/");
  EXPECT_EQ(pakBlackList[1]->pattern(), "\\.bak$");
  ASSERT_EQ(dirWhiteList.size(), 1u);
  EXPECT_TRUE(matchRegexpList(dirWhiteList, "a/readme.txt"));
  ASSERT_NE(refererCheck, nullptr);
  EXPECT_TRUE(matchesAnywhere(*refererCheck, "https://good/page"));
  EXPECT_FALSE(matchesAnywhere(*refererCheck, "https://bad/"));
  EXPECT_EQ(config.Listen, ":8080");
}

TEST_F(LoadConfig, DefaultRefererCheckAcceptsEverything) {
  Error err = load("SearchPaths: [{Match: ^/, Search: [d]}]\n");
  ASSERT_FALSE(err) << err.text();
  ASSERT_NE(refererCheck, nullptr);
  EXPECT_TRUE(matchesAnywhere(*refererCheck, ""));
  EXPECT_TRUE(pakBlackList.empty());
  EXPECT_TRUE(dirWhiteList.empty());
  EXPECT_EQ(config.ContentType, "application/octet-stream");
}

TEST_F(LoadConfig, TlsOnly) {
  Error err = load(
      "SearchPaths: [{Match: ^/, Search: [d]}]\nListen: ''\nListenTLS: :8443\n"
      "CertFile: c.pem\nKeyFile: k.pem\n");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(config.Listen, "");
  EXPECT_EQ(config.ListenTLS, ":8443");
}

}  // namespace
}  // namespace vessard
