/*
 * Checks the code given to five leaves of a small tree, which names the two pairs the tree sets
 * apart and the slot left over. One helper turns names into positions, asks for the code and also
 * compares it with a second function's answer. Slots follow the order of the names, so the same
 * tree gives other codes when the names are reordered.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "indexed_tree.hpp"
#include "support/pair_record_topology.hpp"
#include "topology/topology.hpp"

namespace {

constexpr std::optional<int> none = std::nullopt;

std::optional<int> quintet(const std::string& newick, const std::vector<std::string>& names) {
  const IndexedTree t(newick);
  const auto p = [&](std::size_t slot) { return t.position(names.at(slot)); };
  const std::array<torvane::TourPosition, 5> positions = {p(0), p(1), p(2), p(3), p(4)};
  const auto code = torvane::retrieve_quintet_topology(t.index, positions);
  EXPECT_EQ(code, torvane::pair_record_quintet_topology(t.index, positions)) << newick;
  return code ? std::optional<int>(*code) : none;
}

const std::vector<std::string> digits = {"0", "1", "2", "3", "4"};
const std::vector<std::string> abcde = {"a", "b", "c", "d", "e"};

}  // namespace

TEST(QuintetTopology, CasesOverSlotNames) {
  // A pair need not be a cherry below the root: in "((((0,1),2),3),4);" slots 3 and 4 pair because
  // 0, 1 and 2 lie together on the other side.
  const struct {
    const char* newick;
    std::optional<int> code;
  } cases[] = {
      {"((((0,1),2),3),4);", 0}, {"((0,1),(2,(3,4)));", 0}, {"((0,1),2,(3,4));", 0},    {"(((0,1),(2,3)),4);", 2},
      {"((0,1),((2,3),4));", 2}, {"((0,1),(2,3),4);", 2},   {"((0,1),2,3,4);", none},   {"((0,1),(2,3,4));", none},
      {"(0,1,2,3,4);", none},    {"((0,2),1,(3,4));", 3},   {"((0,4),3,(1,2));", 11},   {"((1,2),0,(3,4));", 12},
      {"((1,3),0,(2,4));", 13},  {"((1,4),0,(2,3));", 14},  {"(((1,4),0),(2,3));", 14},
  };
  for (const auto& c : cases) EXPECT_EQ(quintet(c.newick, digits), c.code) << c.newick;
}

TEST(QuintetTopology, WorkedExamples) {
  // Slots 1 and 2 hold a and b, slots 3 and 4 hold d and e, and c is left over in slot 0, hence
  // 12.
  EXPECT_EQ(quintet("((a,b),c,(d,e));", {"c", "a", "b", "d", "e"}), 12);
  EXPECT_EQ(quintet("(((a,b),c),d,e);", abcde), 0);
}

TEST(QuintetTopology, NameOrderAndOtherTaxa) {
  EXPECT_EQ(quintet("((a,b),c,(d,e));", abcde), 0);
  // Reversing the names swaps the two pairs and keeps c in slot 2, so the code stays 0.
  EXPECT_EQ(quintet("((a,b),c,(d,e));", {"e", "d", "c", "b", "a"}), 0);
  EXPECT_EQ(quintet("((a,b,x),c,(d,e));", abcde), 0);
  EXPECT_EQ(quintet("(((a,x),b),(c,(d,e)));", abcde), 0);
}

TEST(QuintetTopology, RepeatedTaxaAreAccepted) {
  // a in slots 0 and 1: its own leaf is their LCA, the deepest "cherry".
  EXPECT_EQ(quintet("((a,b),c,(d,e));", {"a", "a", "c", "d", "e"}), 0);
  EXPECT_EQ(quintet("((a,b),c,(d,e));", {"a", "a", "a", "d", "e"}), none);
}
