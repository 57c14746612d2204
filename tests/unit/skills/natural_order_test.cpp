/*
 * Tests naturalLess, the key order used for front matter, and sortKeysNaturally, which rebuilds a
 * JSON tree with every object's keys put in that order at any depth while arrays keep their
 * element order. Keys that naturalLess treats as equal keep their original order. The copying and
 * moving forms of sortKeysNaturally must produce the same tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "skills/natural_order.hpp"

namespace vr::skills {
namespace {

using Json = nlohmann::ordered_json;

TEST(NaturalLess, OrdersKeysLikeTheFrontMatterAlwaysHas) {
  std::vector<std::string> keys = {"step10", "alpha", "step2", "b",   "B",  "a_", "ab", "a1", "a",
                                   "x01",    "x1",    "k9",    "k10", "1a", "1_", "",   "é",  "z"};
  std::vector<std::string> sorted = keys;
  // A stable sort shows the order naturalLess gives. Digit runs compare by value (k9 before k10),
  // uppercase comes before lowercase, "x1" before "x01", and the empty key first.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const std::string& x, const std::string& y) { return naturalLess(x, y); });
  EXPECT_EQ(sorted, (std::vector<std::string>{"", "1a", "1_", "B", "a", "a_", "a1", "ab", "alpha", "b", "k9", "k10",
                                              "step2", "step10", "x1", "x01", "z", "é"}));
  EXPECT_FALSE(naturalLess("same", "same"));
  EXPECT_TRUE(naturalLess("pre", "prefix"));
}

TEST(SortKeysNaturally, SortsEveryMappingAtAnyDepth) {
  // The trailing arguments ask the parser for no callback, exceptions on error, and no comment
  // skipping.
  Json in = Json::parse(R"({"b10":{"z":1,"a":[{"y":1,"x":2}]},"b2":0})", nullptr, true, false);
  Json out = sortKeysNaturally(in);
  EXPECT_EQ(out.dump(), R"({"b2":0,"b10":{"a":[{"x":2,"y":1}],"z":1}})");
}

TEST(SortKeysNaturally, KeysThatCompareEqualKeepTheirOrder) {
  // Each byte of invalid UTF-8 stands for U+FFFD, so these keys tie (and,
  // U+FFFD not being a letter, come before the letters).
  for (const auto& order :
       {std::vector<std::string>{"\xfe", "\xff", "\xc0"}, std::vector<std::string>{"\xff", "\xc0", "\xfe"}}) {
    Json in = Json::object();
    in["z"] = 0;
    // The keys that tie are inserted between "z" and "a". The output must keep their insertion
    // order and place them before "a".
    for (size_t i = 0; i < order.size(); ++i) in[order[i]] = i;
    in["a"] = 0;
    Json out = sortKeysNaturally(in);
    std::vector<std::string> keys;
    for (const auto& [k, v] : out.items()) keys.push_back(k);
    std::vector<std::string> want = order;
    want.insert(want.end(), {"a", "z"});
    EXPECT_EQ(keys, want);
  }
}

TEST(SortKeysNaturally, MovingFormGivesTheSameTree) {
  Json in = Json::parse(R"({"k10":[{"b":1,"a":{"y":[],"x":"s"}}],"k9":null,"K":true})", nullptr, true, false);
  Json copy = in;
  Json moved = sortKeysNaturally(std::move(copy));
  EXPECT_EQ(moved.dump(), sortKeysNaturally(in).dump());
  EXPECT_EQ(moved.dump(), R"({"K":true,"k9":null,"k10":[{"a":{"x":"s","y":[]},"b":1}]})");
}

}  // namespace
}  // namespace vr::skills
