// Quartets of the three parts around species-tree nodes: every count equals
// a brute force over the gene's quartets of leaves, on any number of threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "scoring/tripartition_quartets.hpp"
#include "support/random_newick.hpp"
#include "support/tree_paths.hpp"
#include "sylvex/newick_parser.hpp"

namespace {

using torvane::BranchGroups;
using torvane::Outcome;
using torvane::WorkControl;
using torvane_testing::any_part;
using torvane_testing::join_at_random;
using torvane_testing::nothing;

constexpr std::size_t taxa = 9;

// Gene trees over t0..t8, some lacking taxa, some with polytomies.
std::vector<sylvex::Tree> random_genes(std::mt19937_64& random, sylvex::TaxonSet& names, std::size_t count) {
  for (std::size_t x = 0; x < taxa; ++x) names.request("t" + std::to_string(x));
  std::vector<sylvex::Tree> genes;
  for (std::size_t g = 0; g < count; ++g) {
    std::vector<std::string> leaves;
    for (std::size_t x = 0; x < taxa; ++x) {
      if (random() % 5 != 0) leaves.push_back("t" + std::to_string(x));
    }
    if (leaves.empty()) leaves.push_back("t0");
    const auto arity = [&]() -> std::size_t { return 2 + random() % 3 / 2; };
    genes.push_back(sylvex::parse_newick(names, join_at_random(leaves, arity, any_part(random), nothing, nothing)));
  }
  return genes;
}

// The four fields of one gene and tripartition, quartet by quartet.
std::vector<std::int64_t> brute_force(const sylvex::Tree& gene, std::span<const std::uint8_t> colour) {
  std::vector<std::int32_t> leaves;
  for (std::size_t v = 0; v < gene.node_count(); ++v) {
    if (gene.child_count[v] == 0 && colour[static_cast<std::size_t>(gene.taxon[v])] != torvane::no_group) {
      leaves.push_back(static_cast<std::int32_t>(v));
    }
  }
  const std::span<const std::int32_t> parent(gene.parent.data(), gene.node_count());
  const auto part = [&](std::int32_t v) {
    return colour[static_cast<std::size_t>(gene.taxon[static_cast<std::size_t>(v)])];
  };
  std::vector<std::int64_t> fields(torvane::tripartition_quartet_fields, 0);
  const std::size_t n = leaves.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      for (std::size_t k = j + 1; k < n; ++k) {
        for (std::size_t l = k + 1; l < n; ++l) {
          const std::int32_t q[4] = {leaves[i], leaves[j], leaves[k], leaves[l]};
          const auto shown = torvane_testing::shown_pairing(parent, q[0], q[1], q[2], q[3]);
          if (!shown) continue;
          ++fields[3];
          // The shown pairing's two pairs, as positions in q.
          static constexpr int pairs[3][4] = {{0, 1, 2, 3}, {0, 3, 1, 2}, {0, 2, 1, 3}};
          const int* p = pairs[*shown];
          for (int pair = 0; pair < 2; ++pair) {
            const std::uint8_t x = part(q[p[2 * pair]]), y = part(q[p[2 * pair + 1]]);
            const std::uint8_t u = part(q[p[2 - 2 * pair]]), w = part(q[p[3 - 2 * pair]]);
            // A cherry of two taxa of one part, the other pair one of each other part.
            if (x == y && u != w && u != x && w != x) ++fields[x];
          }
        }
      }
    }
  }
  return fields;
}

TEST(TripartitionQuartets, EveryCountEqualsTheBruteForceOnAnyThreads) {
  std::mt19937_64 random(11);
  sylvex::TaxonSet names;
  const std::vector<sylvex::Tree> genes = random_genes(random, names, 40);
  constexpr std::size_t tripartitions = 5;
  std::vector<std::uint8_t> colours(tripartitions * taxa);
  for (std::uint8_t& c : colours) c = random() % 7 == 0 ? torvane::no_group : static_cast<std::uint8_t>(random() % 3);
  std::vector<std::int64_t> expected;
  for (std::size_t t = 0; t < tripartitions; ++t) {
    for (const sylvex::Tree& gene : genes) {
      const std::vector<std::int64_t> fields = brute_force(gene, std::span(colours).subspan(t * taxa, taxa));
      expected.insert(expected.end(), fields.begin(), fields.end());
    }
  }
  ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0);
  for (const unsigned threads : {1u, 4u}) {
    std::vector<std::int64_t> counts(expected.size(), -1);
    WorkControl control;
    control.threads = threads;
    EXPECT_EQ(torvane::count_tripartition_quartets(genes, BranchGroups{colours, tripartitions, taxa}, counts, control),
              Outcome::completed);
    EXPECT_EQ(counts, expected) << threads << " threads";
  }
}

}  // namespace
