// Weighted quartets of one taxon per group around species branches: every
// sum equals a brute force over the gene's quartets, each weighed from its
// own paths (lengths, supports) in the tree, on any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "scoring/weighted_branch_quartets.hpp"
#include "support/random_newick.hpp"
#include "support/tree_paths.hpp"
#include "sylvex/newick_parser.hpp"

namespace {

using torvane::Outcome;
using torvane::WorkControl;
using torvane_testing::any_part;
using torvane_testing::join_at_random;
using torvane_testing::path_edges;

constexpr std::size_t taxa = 10;

// One gene as parsed: its arrays, and its support per node (NaN for none).
struct Gene {
  std::vector<std::int32_t> taxon;
  std::vector<std::int32_t> parent;
  std::vector<double> length;
  std::vector<double> support;
  std::vector<std::int32_t> leaves;  // leaf nodes in preorder
};

std::vector<Gene> random_genes(std::mt19937_64& random, std::size_t count) {
  sylvex::ParseOptions options;
  options.keep_supports = true;
  sylvex::NewickParser parser(options);
  sylvex::TaxonSet names;
  for (std::size_t x = 0; x < taxa; ++x) names.request("t" + std::to_string(x));
  std::vector<Gene> genes;
  for (std::size_t g = 0; g < count; ++g) {
    std::vector<std::string> leaves;
    for (std::size_t x = 0; x < taxa; ++x) {
      if (random() % 4 != 0) leaves.push_back("t" + std::to_string(x) + ":0." + std::to_string(random() % 90 + 10));
    }
    if (leaves.empty()) leaves.push_back("t0");
    const auto arity = [&]() -> std::size_t { return random() % 4 == 0 ? 3 : 2; };
    // A support of 1 now and then: such a branch makes the quartet certain.
    const auto support_and_length = [&] {
      const std::uint64_t support = random() % 5 == 0 ? 100 : random() % 100;
      return (support == 100 ? std::string("1") : "0." + std::to_string(support / 10) + std::to_string(support % 10)) +
             ":0." + std::to_string(random() % 90 + 10);
    };
    parser.read(names, join_at_random(leaves, arity, any_part(random), torvane_testing::nothing, support_and_length));
    const sylvex::ParsedNodes nodes = parser.nodes();
    Gene gene{{nodes.taxon.begin(), nodes.taxon.end()},
              {nodes.parent.begin(), nodes.parent.end()},
              {nodes.branch_length.begin(), nodes.branch_length.end()},
              {nodes.support.begin(), nodes.support.end()},
              {}};
    for (std::size_t v = 0; v < gene.taxon.size(); ++v) {
      if (gene.taxon[v] >= 0) gene.leaves.push_back(static_cast<std::int32_t>(v));
    }
    genes.push_back(std::move(gene));
  }
  return genes;
}

// The kernel's input: per gene its leaves' taxa and the four path-sum
// matrices, summed edge by edge along each path.
struct Matrices {
  std::vector<std::int64_t> leaf_start{0}, matrix_start{0};
  std::vector<std::int32_t> taxa;
  std::vector<double> edges, length_factor, log_doubt, certain;
};

Matrices matrices_of(const std::vector<Gene>& genes) {
  Matrices m;
  for (const Gene& gene : genes) {
    for (const std::int32_t p : gene.leaves) {
      m.taxa.push_back(gene.taxon[static_cast<std::size_t>(p)]);
      for (const std::int32_t q : gene.leaves) {
        double length = 0, doubt = 0, sure = 0;
        const std::vector<std::int32_t> path = path_edges(gene.parent, p, q);
        for (const std::int32_t e : path) {
          const double s = gene.support[static_cast<std::size_t>(e)];
          length += gene.length[static_cast<std::size_t>(e)];
          if (std::isnan(s)) continue;  // a leaf's branch
          if (s >= 1) {
            sure += 1;
          } else {
            doubt += std::log1p(-s);
          }
        }
        m.edges.push_back(static_cast<double>(path.size()));
        m.length_factor.push_back(std::exp(-length));
        m.log_doubt.push_back(doubt);
        m.certain.push_back(sure);
      }
    }
    m.leaf_start.push_back(static_cast<std::int64_t>(m.taxa.size()));
    m.matrix_start.push_back(static_cast<std::int64_t>(m.edges.size()));
  }
  return m;
}

// The quartet's weight when shown as pq|rs: the chance that some branch of
// its internal path is right, times exp(-length) of its two pendant paths.
double brute_weight(const Gene& gene, std::int32_t p, std::int32_t q, std::int32_t r, std::int32_t s, bool supports,
                    bool lengths) {
  double weight = 1;
  if (supports) {
    std::vector<std::int32_t> pr = path_edges(gene.parent, p, r), qs = path_edges(gene.parent, q, s);
    double all_wrong = 1;
    for (const std::int32_t e : pr) {
      if (std::find(qs.begin(), qs.end(), e) != qs.end()) all_wrong *= 1 - gene.support[static_cast<std::size_t>(e)];
    }
    weight = 1 - all_wrong;
  }
  if (lengths) {
    double pendant = 0;
    for (const auto& [u, v] : {std::pair{p, q}, std::pair{r, s}}) {
      for (const std::int32_t e : path_edges(gene.parent, u, v)) pendant += gene.length[static_cast<std::size_t>(e)];
    }
    weight *= std::exp(-pendant);
  }
  return weight;
}

std::vector<double> brute_force(const std::vector<Gene>& genes, std::span<const std::uint8_t> colours,
                                std::size_t branches, bool supports, bool lengths) {
  std::vector<double> sums;
  for (std::size_t b = 0; b < branches; ++b) {
    for (const Gene& gene : genes) {
      std::vector<std::int32_t> group[4];
      for (const std::int32_t v : gene.leaves) {
        const std::uint8_t c = colours[b * taxa + static_cast<std::size_t>(gene.taxon[static_cast<std::size_t>(v)])];
        if (c < 4) group[c].push_back(v);
      }
      double shown[3] = {0, 0, 0};
      for (const std::int32_t a : group[0]) {
        for (const std::int32_t bb : group[1]) {
          for (const std::int32_t c : group[2]) {
            for (const std::int32_t d : group[3]) {
              const std::optional<int> pairing = torvane_testing::shown_pairing(gene.parent, a, bb, c, d);
              if (pairing == 0) shown[0] += brute_weight(gene, a, bb, c, d, supports, lengths);
              if (pairing == 1) shown[1] += brute_weight(gene, a, d, bb, c, supports, lengths);
              if (pairing == 2) shown[2] += brute_weight(gene, a, c, bb, d, supports, lengths);
            }
          }
        }
      }
      sums.insert(sums.end(),
                  {shown[0], shown[1], shown[2],
                   static_cast<double>(group[0].size() * group[1].size() * group[2].size() * group[3].size())});
    }
  }
  return sums;
}

struct Weighing {
  bool supports;
  bool lengths;
};

class WeightedBranchQuartets : public testing::TestWithParam<Weighing> {};

TEST_P(WeightedBranchQuartets, EverySumEqualsTheBruteForceOnAnyThreads) {
  const Weighing weighing = GetParam();
  std::mt19937_64 random(23);
  const std::vector<Gene> genes = random_genes(random, 30);
  const Matrices m = matrices_of(genes);
  constexpr std::size_t branches = 4;
  std::vector<std::uint8_t> colours(branches * taxa);
  for (std::uint8_t& c : colours) c = static_cast<std::uint8_t>(random() % 5);  // 4: in no group
  const std::vector<double> expected = brute_force(genes, colours, branches, weighing.supports, weighing.lengths);
  ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0);
  const torvane::WeighedGenes weighed{m.leaf_start, m.taxa,    m.matrix_start,    m.edges,         m.length_factor,
                                      m.log_doubt,  m.certain, weighing.supports, weighing.lengths};
  for (const unsigned threads : {1u, 4u}) {
    std::vector<double> sums(expected.size(), -1);
    WorkControl control;
    control.threads = threads;
    EXPECT_EQ(torvane::weigh_branch_quartets(weighed, colours, taxa, sums, control), Outcome::completed);
    ASSERT_EQ(sums.size(), expected.size());
    for (std::size_t k = 0; k < sums.size(); ++k) {
      EXPECT_NEAR(sums[k], expected[k], 1e-12 * std::max(1.0, expected[k])) << "cell " << k << ", " << threads;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Weighings, WeightedBranchQuartets,
                         testing::Values(Weighing{true, true}, Weighing{true, false}, Weighing{false, true},
                                         Weighing{false, false}));

}  // namespace
