/*
 * Builds small trees from Newick text, picks four leaves by one-letter names and compares the code
 * for how they split with a hand-worked one. The code depends on slots, the order of the letters
 * in the names string: 0 pairs slots 0 and 1, 1 pairs 0 and 2, 2 pairs 0 and 3. The tests go
 * through one helper, which also holds each answer against a second function.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "indexed_tree.hpp"
#include "support/pair_record_topology.hpp"
#include "topology/topology.hpp"

namespace {

constexpr std::optional<int> none = std::nullopt;

std::optional<int> quartet(const std::string& newick, const std::string& names) {
  const IndexedTree t(newick);
  const auto p = [&](std::size_t slot) { return t.position(std::string(1, names.at(slot))); };
  const std::array<torvane::TourPosition, 4> positions = {p(0), p(1), p(2), p(3)};
  const auto code = torvane::retrieve_quartet_topology(t.index, positions);
  EXPECT_EQ(code, torvane::pair_record_quartet_topology(t.index, positions)) << newick << " " << names;
  return code ? std::optional<int>(*code) : none;
}

}  // namespace

TEST(QuartetTopology, CodesOfTheThreeSplits) {
  const struct {
    const char* newick;
    const char* names;
    // In "((a,b),(c,d));" the names "acbd" put a and b in slots 0 and 2, hence code 1; none is for
    // trees that leave the four unresolved.
    std::optional<int> code;
  } cases[] = {
      {"((a,b),(c,d));", "abcd", 0},     {"(((a,b),c),d);", "abcd", 0},
      {"((a,b),((c,d),x));", "abcd", 0},  // cherries at unequal depths
      {"((a,b),c,d);", "abcd", 0},       {"(a,(b,(c,d)));", "abcd", 0},
      {"((a,b,x),(c,d));", "abcd", 0},   {"((a,x),(b,(c,d)));", "abcd", 0},
      {"(((a,c),b),d);", "abcd", 1},     {"((a,d),(b,c));", "abcd", 2},
      {"((a,b),(c,d));", "acbd", 1},     {"((a,b),(c,d));", "acdb", 2},
      {"((a,b),(c,d));", "badc", 0},     {"((a,b),(c,d));", "cdab", 0},
      {"((a,b,c),d);", "abcd", none},    {"(a,(b,c,d));", "abcd", none},
      {"(a,b,c,d);", "abcd", none},      {"((a,b),(c,d),e);", "abce", 0},  // c and e meet only at the root
  };
  for (const auto& c : cases) EXPECT_EQ(quartet(c.newick, c.names), c.code) << c.newick << " " << c.names;
}

TEST(QuartetTopology, WorkedExample) { EXPECT_EQ(quartet("(((a,c),b),d);", "abcd"), 1); }

TEST(QuartetTopology, RepeatedTaxaPairTheirSlots) {
  EXPECT_EQ(quartet("((a,b),(c,d));", "aacd"), 0);  // slots 0 and 1
  EXPECT_EQ(quartet("((a,b),(c,d));", "acad"), 1);  // slots 0 and 2
  EXPECT_EQ(quartet("((a,b),(c,d));", "abca"), 2);  // slots 0 and 3
  // Three slots on one leaf favour no pairing over another.
  EXPECT_EQ(quartet("((a,b),(c,d));", "aaad"), none);
}
