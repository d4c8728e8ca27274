#include "catalog/member_map.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace vessard {
namespace {

PakFileEntry at(std::int64_t offset) {
  PakFileEntry e;
  e.offset = offset;
  return e;
}

// The map against std::unordered_map on the same inserts: equal contents, the later entry
// under a repeated name, names kept in first-insertion order.
TEST(MemberMap, AgreesWithUnorderedMap) {
  struct Case {
    const char* name;
    std::size_t reserve;
    std::size_t names;
    std::size_t distinct;  // names repeat modulo this
    std::size_t nameLength;
    bool staged;  // stage and commit in halves instead of inserting one by one
  } cases[] = {
      {"empty", 0, 0, 1, 5, false},
      {"reserved", 1000, 1000, 1000, 10, false},
      {"growing without reserve", 0, 5000, 5000, 10, false},
      {"too small a reserve", 3, 2000, 2000, 3, false},
      {"repeated names", 100, 3000, 7, 8, false},
      {"names longer than a block", 0, 40, 40, 70000, false},
      {"the empty name", 0, 3, 1, 0, false},
      {"staged", 5000, 5000, 5000, 10, true},
      {"staged without reserve, repeated across commits", 0, 3000, 1100, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemberMap map;
    map.reserve(c.reserve);
    std::unordered_map<std::string, std::int64_t> want;
    std::vector<std::string> order;
    for (std::size_t i = 0; i < c.names; ++i) {
      std::string name = std::to_string(i % c.distinct);
      name.resize(std::max(name.size(), c.nameLength), 'x');
      if (c.nameLength == 0) name.clear();
      if (want.insert_or_assign(name, std::int64_t(i)).second) order.push_back(name);
      map.stage(name, at(std::int64_t(i)));
      // One name at a time, or half of them at once.
      if (!c.staged || i == c.names / 2 || i + 1 == c.names) map.commit();
    }
    ASSERT_EQ(map.size(), want.size());
    EXPECT_EQ(map.empty(), want.empty());
    for (const auto& [name, offset] : want) {
      ASSERT_EQ(map.count(name), 1u) << name.substr(0, 20);
      EXPECT_EQ(map.find(name)->entry.offset, offset);
    }
    std::size_t k = 0;
    for (const auto& item : map) EXPECT_EQ(item.name, order[k++]);
    EXPECT_EQ(map.find("absent"), map.end());
    EXPECT_EQ(map.count(std::string(c.nameLength + 1, 'y')), 0u);
  }
}

TEST(MemberMap, MovedMapKeepsItsNames) {
  MemberMap map;
  map.stage("x", at(1));
  map.commit();
  MemberMap moved = std::move(map);
  ASSERT_NE(moved.find("x"), moved.end());
  EXPECT_EQ(moved.find("x")->entry.offset, 1);
  EXPECT_EQ(moved.begin()->name, "x");
}

}  // namespace
}  // namespace vessard
