// CASTLES-Pro's quartet length sums of tagged family trees small enough to
// read off by hand: a single-copy quartet gives its internal path and each
// leaf's edge; a duplication of two equal copies counts each copy's quartets
// and passes up their mean; a half copy makes no quartet.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "families/family_lengths.hpp"

namespace {

using torvane::families::add_quartet_length_sums;
using torvane::families::MeasuredFamily;

struct Family {
  std::vector<std::int32_t> left, right, leaf_species;
  std::vector<std::int8_t> duplication;
  std::vector<double> length;

  MeasuredFamily view() const { return {left, right, leaf_species, duplication, length}; }
};

std::vector<double> sums(const Family& family, const std::vector<std::int8_t>& colours, std::size_t species) {
  std::vector<double> out(18 * (colours.size() / species), 0.0);
  add_quartet_length_sums(family.view(), colours, species, out);
  return out;
}

// ((a:1,b:2):5,(c:3,d:4):6) in post-order: a b (ab) c d (cd) root.
Family cherries() {
  return {{-1, -1, 0, -1, -1, 3, 2},
          {-1, -1, 1, -1, -1, 4, 5},
          {0, 1, -1, 2, 3, -1, -1},
          {0, 0, 0, 0, 0, 0, 0},
          {1, 2, 5, 3, 4, 6, 0}};
}

TEST(QuartetLengthSums, SingleCopyQuartetGivesItsPaths) {
  const std::vector<double> out = sums(cherries(), {0, 1, 2, 3}, 4);
  // ab|cd: one quartet, internal path 5 + 6, a..d their own edges.
  EXPECT_EQ((std::vector<double>(out.begin(), out.begin() + 6)), (std::vector<double>{1, 11, 1, 2, 3, 4}));
  for (std::size_t at = 6; at < 18; ++at) EXPECT_EQ(out[at], 0.0) << at;
  // Colours a, c, b, d: the same quartet is ac|bd, the second topology.
  const std::vector<double> swapped = sums(cherries(), {0, 2, 1, 3}, 4);
  EXPECT_EQ((std::vector<double>(swapped.begin() + 6, swapped.begin() + 12)), (std::vector<double>{1, 11, 1, 3, 2, 4}));
}

TEST(QuartetLengthSums, NoQuartetWithoutEveryColour) {
  const std::vector<double> out = sums(cherries(), {0, 1, 2, -1}, 4);
  for (const double value : out) EXPECT_EQ(value, 0.0);
}

// (((a,b),(c,d))S, ((a,b),(c,d))S)D, every edge 1: each copy's speciations
// count their quartet once.
TEST(QuartetLengthSums, DuplicatedCopiesEachCount) {
  Family family;
  for (int copy = 0; copy < 2; ++copy) {
    const std::int32_t base = static_cast<std::int32_t>(family.left.size());
    family.left.insert(family.left.end(), {-1, -1, base, -1, -1, base + 3, base + 2});
    family.right.insert(family.right.end(), {-1, -1, base + 1, -1, -1, base + 4, base + 5});
    family.leaf_species.insert(family.leaf_species.end(), {0, 1, -1, 2, 3, -1, -1});
  }
  family.left.push_back(6);
  family.right.push_back(13);
  family.leaf_species.push_back(-1);
  family.duplication.assign(15, 0);
  family.duplication[14] = 1;
  family.length.assign(15, 1.0);
  const std::vector<double> out = sums(family, {0, 1, 2, 3}, 4);
  EXPECT_EQ((std::vector<double>(out.begin(), out.begin() + 6)), (std::vector<double>{2, 4, 2, 2, 2, 2}));
}

}  // namespace
