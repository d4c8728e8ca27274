/*
 * Tests decodeConfig through its public signature with two tables, one of texts that must decode
 * and one of texts that must fail. A decoded Config is compared as a whole with an expected one,
 * built by applying a small edit to the same starting value, so a case also proves that nothing
 * else changed. Failures are compared by their full message, which pins line numbers, order and
 * wording. Small generators build the inputs too large to write out, such as alias bombs and long
 * merge chains.
 */
#include "config/config_decoder.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vessard {

// Both operators stand in vessard and not in the unnamed namespace below, so that
// argument-dependent lookup finds them from inside the standard library and the test framework.
// The comparison of two SearchPaths vectors calls this one for its elements.
bool operator==(const ConfigSearchPath& a, const ConfigSearchPath& b) {
  return a.Match == b.Match && a.Search == b.Search;
}

// Covers each field of Config. A field added to the struct has to be added here as well, or a case
// that decodes it wrongly would still pass.
bool operator==(const Config& a, const Config& b) {
  return a.Listen == b.Listen && a.ListenTLS == b.ListenTLS && a.CertFile == b.CertFile &&
         a.KeyFile == b.KeyFile && a.ContentType == b.ContentType &&
         a.RefererCheck == b.RefererCheck && a.PakBlackList == b.PakBlackList &&
         a.DirWhiteList == b.DirWhiteList && a.SearchPaths == b.SearchPaths &&
         a.LogLevel == b.LogLevel && a.LogTimeStamps == b.LogTimeStamps &&
         a.DrainTimeout == b.DrainTimeout && a.DrainDelay == b.DrainDelay &&
         a.AdminListen == b.AdminListen && a.ProxyProtocol == b.ProxyProtocol &&
         a.HeaderTimeout == b.HeaderTimeout && a.IdleTimeout == b.IdleTimeout &&
         a.HandshakeTimeout == b.HandshakeTimeout && a.KeepArchivesOpen == b.KeepArchivesOpen;
}

// The test framework calls this by name when an EXPECT_EQ on two Configs fails; without it the
// message would show raw bytes. Texts are put in quotes so that an empty one or a stray space can
// be seen.
void PrintTo(const Config& c, std::ostream* os) {
  auto list = [os](const std::vector<std::string>& l) {
    *os << "[";
    for (const std::string& s : l) *os << "\"" << s << "\" ";
    *os << "]";
  };
  *os << "{Listen \"" << c.Listen << "\" ListenTLS \"" << c.ListenTLS << "\" CertFile \""
      << c.CertFile << "\" KeyFile \"" << c.KeyFile << "\" ContentType \"" << c.ContentType
      << "\" RefererCheck \"" << c.RefererCheck << "\" PakBlackList ";
  list(c.PakBlackList);
  *os << " DirWhiteList ";
  list(c.DirWhiteList);
  *os << " SearchPaths [";
  for (const ConfigSearchPath& sp : c.SearchPaths) {
    *os << "{\"" << sp.Match << "\" ";
    list(sp.Search);
    *os << "} ";
  }
  *os << "] LogLevel " << c.LogLevel << " LogTimeStamps " << c.LogTimeStamps << " DrainTimeout "
      << c.DrainTimeout.count() << "ms DrainDelay " << c.DrainDelay.count() << "ms AdminListen \""
      << c.AdminListen << "\" ProxyProtocol ";
  list(c.ProxyProtocol);
  *os << " HeaderTimeout " << c.HeaderTimeout.count() << "ms IdleTimeout " << c.IdleTimeout.count()
      << "ms HandshakeTimeout " << c.HandshakeTimeout.count() << "ms KeepArchivesOpen "
      << c.KeepArchivesOpen << "}";
}

namespace {

// Taking a list of const char* avoids a trap of nested braces: a vector of strings given {{"a",
// "b"}} can read the two literals as a pair of iterators for one string.
std::vector<std::string> strings(std::initializer_list<const char*> l) {
  return std::vector<std::string>(l.begin(), l.end());
}

// A Config that differs from the defaults in every field, to see what null and absence keep.
Config nonDefault() {
  return Config{.Listen = "l",
                .ListenTLS = "t",
                .CertFile = "c",
                .KeyFile = "k",
                .ContentType = "ct",
                .RefererCheck = "r",
                .PakBlackList = strings({"b"}),
                .DirWhiteList = strings({"w"}),
                .SearchPaths = {{"m", strings({"s"})}},
                .LogLevel = 7,
                .LogTimeStamps = true};
}

// The edit for cases whose input must leave the starting Config as it is.
void unchanged(Config&) {}

// Each case decodes over the defaults, or over nonDefault(), and expects that start with the
// case's edits applied.
TEST(DecodeConfig, Decodes) {
  // want is a plain function pointer, which the lambdas below convert to only because they capture
  // nothing. It receives a copy of the start and changes just the fields the input should change.
  struct Case {
    const char* name;
    std::string yaml;
    bool overNonDefault;
    void (*want)(Config&);
  } cases[] = {
      {"empty file keeps defaults", "", false, unchanged},
      {"comment only", "# nothing\n", false, unchanged},
      {"top-level null", "~\n", false, unchanged},
      {"only search paths", "SearchPaths:\n  - Match: ^/game/\n    Search: [data, more]\n", false,
       [](Config& c) {
         // The block list holds one search path whose Search is a flow list. The order data, more
         // matters, as directories are tried by priority.
         c.SearchPaths = {{"^/game/", strings({"data", "more"})}};
       }},
      {"every field",
       "Listen: 127.0.0.1:80\nListenTLS: :443\nCertFile: c.pem\nKeyFile: k.pem\n"
       "ContentType: text/plain\nRefererCheck: ^https://x/\nPakBlackList: [a, b]\n"
       "DirWhiteList: [w]\nSearchPaths: [{Match: m, Search: [s]}]\nLogLevel: 2\n"
       "LogTimeStamps: true\nKeepArchivesOpen: true\n",
       false,
       [](Config& c) {
         // Replaces the whole Config instead of editing it, so the fields not named here, such as
         // the durations, are expected at their defaults.
         c = Config{.Listen = "127.0.0.1:80",
                    .ListenTLS = ":443",
                    .CertFile = "c.pem",
                    .KeyFile = "k.pem",
                    .ContentType = "text/plain",
                    .RefererCheck = "^https://x/",
                    .PakBlackList = strings({"a", "b"}),
                    .DirWhiteList = strings({"w"}),
                    .SearchPaths = {{"m", strings({"s"})}},
                    .LogLevel = 2,
                    .LogTimeStamps = true,
                    .KeepArchivesOpen = true};
       }},
      {"absent keys keep what was there", "Other: 1\n", true, unchanged},
      {"null keeps scalars and empties lists",
       "Listen:\nListenTLS: ~\nCertFile: null\nKeyFile: Null\nContentType: NULL\n"
       "RefererCheck: !!null x\nLogLevel:\nLogTimeStamps: ~\n"
       "PakBlackList:\nDirWhiteList: ~\nSearchPaths: null\n",
       true,
       [](Config& c) {
         // Only the three lists change. The eight scalar fields get null in several spellings,
         // among them an empty value and !!null x, which is null by its tag whatever its text, and
         // must all keep what nonDefault gave them.
         c.PakBlackList.clear();
         c.DirWhiteList.clear();
         c.SearchPaths.clear();
       }},
      {"explicitly empty text clears", "Listen: ''\nContentType: \"\"\n", false,
       [](Config& c) { c.Listen = c.ContentType = ""; }},
      {"scalars stored as written",
       "Listen: 8443\nListenTLS: true\nCertFile: 1.50\nKeyFile: 0x1F\nContentType: ~x\n", false,
       [](Config& c) {
         // Text fields take the source spelling, not a converted value: 1.50 keeps its last zero,
         // 0x1F is not turned into 31 and true stays a word. ~x is ordinary text, since only a ~
         // alone means null.
         c.Listen = "8443";
         c.ListenTLS = "true";
         c.CertFile = "1.50";
         c.KeyFile = "0x1F";
         c.ContentType = "~x";
       }},
      {"quoted null is text", "Listen: 'null'\n", false, [](Config& c) { c.Listen = "null"; }},
      {"non-specific tag makes text", "Listen: ! null\nListenTLS: ! ~\n", false,
       [](Config& c) {
         // The lone "!" tag forces a string, so these two count as text and overwrite the fields,
         // where the untagged forms would have kept them.
         c.Listen = "null";
         c.ListenTLS = "~";
       }},
      {"keys are case-sensitive", "listen: :1\nLISTEN: :2\nloglevel: 5\n", false, unchanged},
      {"unknown keys ignored at every level",
       "Unknown: {deep: [1, {x: y}]}\nSearchPaths:\n  - Match: m\n    Extra: [1, 2]\n"
       "    Search: [s]\n",
       false,
       [](Config& c) {
         // Neither the nested value of Unknown nor the Extra list leaves a trace, and neither
         // causes a type error, because a value is looked at only once its key is known.
         c.SearchPaths = {{"m", strings({"s"})}};
       }},
      {"list replaces the default whole", "PakBlackList: [x]\n", true,
       [](Config& c) { c.PakBlackList = strings({"x"}); }},
      {"empty flow list empties", "DirWhiteList: []\n", true,
       [](Config& c) { c.DirWhiteList.clear(); }},
      {"null list items dropped", "PakBlackList:\n  - a\n  -\n  - ~\n  - c\n", false,
       [](Config& c) {
         // Of four items the empty one and the ~ vanish without leaving an empty text in their
         // place.
         c.PakBlackList = strings({"a", "c"});
       }},
      {"quoted null item kept", "PakBlackList: ['null', '']\n", false,
       [](Config& c) {
         // Quotes turn null into a four-letter text, and a quoted empty item is a value too, so
         // both stay in the list.
         c.PakBlackList = strings({"null", ""});
       }},
      {"null search path item dropped", "SearchPaths: [~, {Match: m}]\n", false,
       [](Config& c) {
         // The null item must be dropped before its kind is tested, or it would be reported as
         // something that is not a mapping. The missing Search leaves an empty list.
         c.SearchPaths = {{"m", {}}};
       }},
      {"search path with null Search", "SearchPaths: [{Match: m, Search: ~}]\n", false,
       [](Config& c) {
         c.SearchPaths = {{"m", {}}};
       }},
      {"list items stored as written", "DirWhiteList: [1, true, ~, 2.5]\n", false,
       [](Config& c) {
         // Dropping the null moves 2.5 up to third place; the number and the truth value keep
         // their spelling as texts.
         c.DirWhiteList = strings({"1", "true", "2.5"});
       }},
      {"LogLevel negative", "LogLevel: -3\n", false, [](Config& c) { c.LogLevel = -3; }},
      {"LogLevel plus sign", "LogLevel: +4\n", false, [](Config& c) { c.LogLevel = 4; }},
      {"LogLevel leading zero is decimal", "LogLevel: 017\n", false,
       [](Config& c) { c.LogLevel = 17; }},
      {"LogLevel hex", "LogLevel: 0x10\n", false, [](Config& c) { c.LogLevel = 16; }},
      {"LogLevel octal", "LogLevel: 0o10\n", false, [](Config& c) { c.LogLevel = 8; }},
      {"LogLevel explicit int tag on quoted text", "LogLevel: !!int '4'\n", false,
       [](Config& c) { c.LogLevel = 4; }},
      {"LogTimeStamps yes", "LogTimeStamps: yes\n", false,
       [](Config& c) { c.LogTimeStamps = true; }},
      {"LogTimeStamps ON", "LogTimeStamps: ON\n", false, [](Config& c) { c.LogTimeStamps = true; }},
      {"LogTimeStamps Off", "LogTimeStamps: Off\n", true,
       [](Config& c) { c.LogTimeStamps = false; }},
      {"LogTimeStamps n", "LogTimeStamps: n\n", true, [](Config& c) { c.LogTimeStamps = false; }},
      {"alias of a scalar", "x: &p :9000\nListen: *p\nListenTLS: *p\n", false,
       [](Config& c) { c.Listen = c.ListenTLS = ":9000"; }},
      {"alias of a list", "dirs: &d [a, b]\nSearchPaths: [{Match: m, Search: *d}]\n", false,
       [](Config& c) {
         // An alias used as a value behaves like the list it names, and the path gets its own copy
         // of both directories.
         c.SearchPaths = {{"m", strings({"a", "b"})}};
       }},
      {"merge a mapping; own keys win wherever they stand",
       "base: &b {Match: ^/b/, Search: [base]}\nSearchPaths:\n  - Search: [own]\n    <<: *b\n",
       false,
       [](Config& c) {
         // Match comes only from the merged mapping. Search is in both, and the path's own value
         // wins although it stands above the merge key, so the result does not depend on where the
         // "<<" is written.
         c.SearchPaths = {{"^/b/", strings({"own"})}};
       }},
      {"merge a list: the earlier mapping wins",
       "one: &one {Listen: ':1'}\ntwo: &two {Listen: ':2', ListenTLS: ':3'}\n<<: [*one, *two]\n",
       false,
       [](Config& c) {
         // The first mapping supplies Listen, so the second one's ':2' is dropped, yet its
         // ListenTLS still comes through: precedence is settled key by key, not mapping by
         // mapping.
         c.Listen = ":1";
         c.ListenTLS = ":3";
       }},
      {"merge of a merge", "a: &a {LogLevel: 3}\nb: &b {<<: *a, Listen: ':5'}\n<<: *b\n", false,
       [](Config& c) {
         // Two levels deep: the top level merges b, which itself merges a. LogLevel arrives from a
         // through b, and Listen from b directly.
         c.Listen = ":5";
         c.LogLevel = 3;
       }},
      {"merge an inline mapping", "<<: {ContentType: text/html}\n", false,
       [](Config& c) { c.ContentType = "text/html"; }},
      {"a quoted << is an ordinary key", "'<<': {Listen: ':7'}\n", false, unchanged},
      {"only the first document", "Listen: ':1'\n---\nListen: ':2'\n", false,
       [](Config& c) { c.Listen = ":1"; }},
      {"first document with explicit end", "---\nLogLevel: 1\n...\n--- [\n", false,
       [](Config& c) { c.LogLevel = 1; }},
      {"quoted keys match", "\"Listen\": ':4'\n", false, [](Config& c) { c.Listen = ":4"; }},
      {"balancer keys",
       "DrainTimeout: 30s\nDrainDelay: 500ms\nAdminListen: 127.0.0.1:9090\n"
       "ProxyProtocol: [10.0.0.0/8, '::1', 127.0.0.1]\nHeaderTimeout: 1.5s\n"
       "IdleTimeout: 2m\nHandshakeTimeout: 10s\n",
       false,
       [](Config& c) {
         using std::chrono::milliseconds;
         // Durations end up in milliseconds, so 1.5s is 1500 and 2m is 120000. The delay of 500 is
         // below the timeout of 30000, which the check after decoding requires. The networks are
         // validated but stored as written, with or without a prefix length.
         c.DrainTimeout = milliseconds(30'000);
         c.DrainDelay = milliseconds(500);
         c.AdminListen = "127.0.0.1:9090";
         c.ProxyProtocol = strings({"10.0.0.0/8", "::1", "127.0.0.1"});
         c.HeaderTimeout = milliseconds(1'500);
         c.IdleTimeout = milliseconds(120'000);
         c.HandshakeTimeout = milliseconds(10'000);
       }},
      {"null durations stay off", "DrainTimeout:\nIdleTimeout: ~\nProxyProtocol: ~\n", false,
       unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config got = c.overNonDefault ? nonDefault() : Config();
    // Copied before decoding, so both sides begin equal and any difference comes from the decoder
    // or from the case's edit.
    Config want = got;
    c.want(want);
    Error err = decodeConfig(c.yaml, got);
    // EXPECT and not ASSERT, so that a failing case still compares its Config and the cases after
    // it still run. The error's text is added to the output.
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(got, want);
  }
}

// Nine levels, each naming the level below nine times: lists of lists for plain aliases, and
// mappings merging lists of mappings for merge keys. Either expands to 9^9 nodes.
std::string aliasBomb(bool merging, const std::string& useAt) {
  // Level 1 reads "a1: &a1 [*a0, *a0, ...]" with nine aliases, or the same list behind "{<<: ["
  // when merging. The text stays at ten short lines before useAt, while the work to follow it
  // grows ninefold with each level.
  std::string y = "a0: &a0 {ContentType: x}\n";
  for (int i = 1; i <= 9; ++i) {
    y += "a" + std::to_string(i) + ": &a" + std::to_string(i) + (merging ? " {<<: [" : " [");
    for (int j = 0; j < 9; ++j) y += (j ? ", *a" : "*a") + std::to_string(i - 1);
    y += merging ? "]}\n" : "]\n";
  }
  // useAt comes last because an alias may only name an anchor that stands before it. It also
  // decides whether the bomb is read at all.
  return y + useAt;
}

// Used with items that end in a comma, as in "d,". The comma left at the end is legal in a flow
// list and adds no item, so 2000 times gives 2000 items.
std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// A chain of merges, each mapping merging the one before it, `depth` links long.
std::string mergeChain(std::size_t depth) {
  std::string y = "m0: &m0 {LogLevel: 1}\n";
  for (std::size_t i = 1; i <= depth; ++i) {
    std::string n = std::to_string(i);
    y.append("m").append(n).append(": &m").append(n).append(" {<<: *m");
    y.append(std::to_string(i - 1)).append("}\n");
  }
  return y + "<<: *m" + std::to_string(depth) + "\n";
}

// Every input that must be refused, with the whole message: wrong types and repeated keys first,
// then hostile input (alias bombs, deep nesting, garbage) that must fail cleanly and cheaply.
TEST(DecodeConfig, Fails) {
  // want is the complete message. Two sizes below are chosen against the budget or the depth
  // limit: 2000 search paths that each alias a list of 2000 items ask for 4,000,000 visits, well
  // past the extra million, and 10000 brackets go far beyond 1000 levels.
  struct Case {
    const char* name;
    std::string yaml;
    std::string want;
  } cases[] = {
      {"repeated key", "Listen: ':1'\nOther: 2\nListen: ':3'\n",
       "yaml: unmarshal errors:\n  line 3: mapping key \"Listen\" already defined at line 1"},
      {"repeated unknown key", "a: 1\na: 2\n",
       "yaml: unmarshal errors:\n  line 2: mapping key \"a\" already defined at line 1"},
      {"repeated key in a search path", "SearchPaths:\n  - Match: a\n    Match: b\n",
       "yaml: unmarshal errors:\n  line 3: mapping key \"Match\" already defined at line 2"},
      {"LogLevel word", "LogLevel: abc\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int64"},
      {"LogLevel quoted number", "LogLevel: '2'\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `2` into int64"},
      {"LogLevel float", "\nLogLevel: 2.5\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!float `2.5` into int64"},
      {"LogLevel too big", "LogLevel: 9223372036854775808\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `9223372...` into int64"},
      {"LogLevel truth word", "LogLevel: yes\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `yes` into int64"},
      {"LogLevel list", "LogLevel: [1]\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into int64"},
      {"LogTimeStamps word", "LogTimeStamps: maybe\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `maybe` into bool"},
      {"LogTimeStamps number", "LogTimeStamps: 1\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1` into bool"},
      {"text given a mapping", "Listen: {a: b}\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into string"},
      {"text given a block list on the next line", "Listen:\n  - a\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string"},
      {"list given a scalar", "PakBlackList: x\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into []string"},
      {"list given a mapping", "DirWhiteList: {a: 1}\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into []string"},
      {"list item not text", "PakBlackList:\n  - a\n  - [b]\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!seq into string"},
      {"search paths given a scalar", "SearchPaths: x\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into "
       "[]vessard.ConfigSearchPath"},
      {"search path item not a mapping", "SearchPaths: [x]\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into "
       "vessard.ConfigSearchPath"},
      {"Search given a scalar", "SearchPaths: [{Match: m, Search: dir}]\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `dir` into []string"},
      {"top level a scalar", "abc\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into vessard.Config"},
      {"top level a list", "\n- a\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into vessard.Config"},
      {"long value cut short", "LogLevel: abcdefghijklmnop\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abcdefg...` into int64"},
      {"long value never cut inside a character", "LogLevel: abcdef\xc3\xa9xyzw\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abcdef...` into int64"},
      {"an alias reports its own line", "x: &w word\n\nLogLevel: *w\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `word` into int64"},
      {"merge of a scalar", "<<: x\n",
       "yaml: unmarshal errors:\n  line 1: map merge requires map or sequence of maps as the "
       "value"},
      {"errors gathered in line order",
       "LogTimeStamps: x\nListen: ':1'\nbase: &b {LogLevel: bad}\nListen: ':2'\n<<: *b\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `x` into bool\n"
       "  line 3: cannot unmarshal !!str `bad` into int64\n"
       "  line 4: mapping key \"Listen\" already defined at line 2"},
      {"a shared mapping's repeated key reported once",
       "b: &b {Listen: ':1', Listen: ':2'}\nSearchPaths: [{<<: *b}, {<<: *b}]\n",
       "yaml: unmarshal errors:\n  line 1: mapping key \"Listen\" already defined at line 1"},
      {"duration without a unit", "\nIdleTimeout: 10\n",
       "line 2: IdleTimeout: \"10\": want a decimal number and a unit, ms, s or m, as in 500ms, "
       "10s or 2m"},
      {"zero duration", "HeaderTimeout: 0s\n", "line 1: HeaderTimeout: \"0s\": must be above zero"},
      {"negative duration", "DrainTimeout: -5s\n",
       "line 1: DrainTimeout: \"-5s\": must be above zero"},
      {"duration given a list", "HandshakeTimeout: [1s]\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into duration"},
      {"the first unusable value in line order",
       "ProxyProtocol:\n  - 10.0.0.0/8\n  - 10.0.0.0/33\nDrainTimeout: x\n",
       "line 3: ProxyProtocol: \"10.0.0.0/33\": prefix length must be 0 to 32"},
      {"a network that is a name", "ProxyProtocol: [lb.example]\n",
       "line 1: ProxyProtocol: \"lb.example\": not an IP address"},
      {"conversion errors come first", "DrainTimeout: x\nLogLevel: z\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `z` into int64"},
      {"admin address without a port", "AdminListen: 9090\n",
       "line 1: AdminListen: \"9090\": address 9090: missing port in address"},
      {"drain delay alone", "DrainDelay: 1s\n", "line 1: DrainDelay: \"1s\": needs DrainTimeout"},
      {"drain delay not shorter", "DrainTimeout: 5s\nDrainDelay: 5s\n",
       "line 2: DrainDelay: \"5s\": must be shorter than DrainTimeout"},
      {"syntax error stops at once", "LogLevel: abc\nx: [\n",
       "yaml: line 3: did not find expected node content"},
      // Hostile input.
      {"merge bomb", aliasBomb(true, "<<: *a9\n"),
       "yaml: document too complex: aliases expand to more than 1000000 extra nodes"},
      {"search path bomb",
       "big: &big [" + repeat("d,", 2000) + "]\np: &p {Match: m, Search: *big}\nSearchPaths: [" +
           repeat("*p,", 2000) + "]\n",
       "yaml: document too complex: aliases expand to more than 1000000 extra nodes"},
      {"deep nesting", std::string(10000, '[') + std::string(10000, ']'),
       "yaml: line 1: collections nested deeper than 1000 levels"},
      {"deep block mapping",
       [] {
         std::string s;
         for (int i = 0; i < 10000; ++i) s += std::string(i, ' ') + "k:\n";
         return s;
       }(),
       "yaml: line 1001: collections nested deeper than 1000 levels"},
      {"binary garbage", std::string("\x00\x01\x02\xfe\xff\x80", 6),
       "yaml: line 1: control characters are not allowed"},
      {"merge chain deeper than the limit", mergeChain(1100),
       "yaml: unmarshal errors:\n  line 103: merge keys nested deeper than 1000 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config got;
    Error err = decodeConfig(c.yaml, got);
    // ASSERT leaves the whole test at once, so an input that wrongly decodes also keeps the later
    // cases from running. What got holds after an error is not checked, as no promise is made
    // about it.
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), c.want);
  }
}

// A bomb under a key nobody reads costs nothing: aliases are never expanded there.
TEST(DecodeConfig, UnusedAliasBombIsHarmless) {
  // Built from nested lists, not merges, and hung under a key that matches no field. The decoder
  // pays for the twelve top-level entries and never steps into the value of Ignored.
  Config got;
  Error err = decodeConfig(aliasBomb(false, "Ignored: *a9\nLogLevel: 1\n"), got);
  EXPECT_FALSE(err) << err.text();
  // LogLevel stands after the bomb, so its value shows that decoding went on past the ignored key
  // and did not merely end without an error.
  EXPECT_EQ(got.LogLevel, 1);
}

}  // namespace
}  // namespace vessard
