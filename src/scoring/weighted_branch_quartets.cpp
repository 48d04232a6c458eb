#include "scoring/weighted_branch_quartets.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "sylvex/internal_error.hpp"

namespace torvane {
namespace {

// One gene's matrices, read at leaf positions.
struct GeneMatrices {
  std::size_t leaves = 0;
  const double* edges = nullptr;
  const double* factor = nullptr;
  const double* doubt = nullptr;
  const double* certain = nullptr;

  std::size_t at(std::size_t i, std::size_t j) const noexcept { return i * leaves + j; }
};

// The weight of the resolved quartet (p, q | r, s), `across` another pairing's two pairs.
double weight(const GeneMatrices& m, const WeighedGenes& genes, std::size_t p, std::size_t q, std::size_t r,
              std::size_t s, std::size_t across_1, std::size_t across_2) {
  double w = 1.0;
  if (genes.supports) {
    const std::size_t pq = m.at(p, q), rs = m.at(r, s);
    const double certain = m.certain[across_1] + m.certain[across_2] - m.certain[pq] - m.certain[rs];
    if (certain < 0.5) {
      const double doubt = (m.doubt[across_1] + m.doubt[across_2] - m.doubt[pq] - m.doubt[rs]) / 2;
      w = -std::expm1(std::min(doubt, 0.0));
    }
  }
  if (genes.lengths) w *= m.factor[m.at(p, q)] * m.factor[m.at(r, s)];
  return w;
}

void weigh_gene_branch(const GeneMatrices& m, const WeighedGenes& genes,
                       const std::array<std::vector<std::size_t>, 4>& groups, double* out) {
  out[3] = static_cast<double>(groups[0].size() * groups[1].size() * groups[2].size() * groups[3].size());
  double ab_cd = 0.0, ad_bc = 0.0, ac_bd = 0.0;
  for (const std::size_t a : groups[0]) {
    for (const std::size_t b : groups[1]) {
      const double e_ab = m.edges[m.at(a, b)];
      for (const std::size_t c : groups[2]) {
        const double e_ac = m.edges[m.at(a, c)], e_bc = m.edges[m.at(b, c)];
        for (const std::size_t d : groups[3]) {
          // Four-point condition on edge counts: the shown pairing's sum is the smallest.
          const double s0 = e_ab + m.edges[m.at(c, d)];
          const double s1 = m.edges[m.at(a, d)] + e_bc;
          const double s2 = e_ac + m.edges[m.at(b, d)];
          if (s0 < s1 - 0.5 && s0 < s2 - 0.5) {
            ab_cd += weight(m, genes, a, b, c, d, m.at(a, c), m.at(b, d));
          } else if (s1 < s0 - 0.5 && s1 < s2 - 0.5) {
            ad_bc += weight(m, genes, a, d, b, c, m.at(a, b), m.at(c, d));
          } else if (s2 < s0 - 0.5 && s2 < s1 - 0.5) {
            ac_bd += weight(m, genes, a, c, b, d, m.at(a, b), m.at(c, d));
          }
        }
      }
    }
  }
  out[0] = ab_cd;
  out[1] = ad_bc;
  out[2] = ac_bd;
}

}  // namespace

Outcome weigh_branch_quartets(const WeighedGenes& genes, std::span<const std::uint8_t> colours, std::size_t taxon_count,
                              std::span<double> sums, const WorkControl& control) {
  const std::size_t gene_count = genes.leaf_start.empty() ? 0 : genes.leaf_start.size() - 1;
  const std::size_t branches = taxon_count == 0 ? 0 : colours.size() / taxon_count;
  if (colours.size() != branches * taxon_count || sums.size() != branches * gene_count * weighted_branch_fields ||
      genes.matrix_start.size() != genes.leaf_start.size()) {
    throw sylvex::InternalError("weighted branch colours, genes or sums of another shape");
  }
  std::vector<std::array<std::vector<std::size_t>, 4>> scratch(worker_count(control.threads));
  return run_blocks(gene_count, control, [&](std::size_t g, unsigned worker) {
    auto& groups = scratch[worker];
    const auto first = static_cast<std::size_t>(genes.leaf_start[g]);
    const auto leaves = static_cast<std::size_t>(genes.leaf_start[g + 1]) - first;
    const auto matrix = static_cast<std::size_t>(genes.matrix_start[g]);
    if (static_cast<std::size_t>(genes.matrix_start[g + 1]) - matrix != leaves * leaves ||
        genes.matrix_start[g + 1] > static_cast<std::int64_t>(genes.edges.size())) {
      throw sylvex::InternalError("a weighed gene's matrices of another shape");
    }
    const GeneMatrices m{leaves, genes.edges.data() + matrix, genes.length_factor.data() + matrix,
                         genes.log_doubt.data() + matrix, genes.certain.data() + matrix};
    for (std::size_t b = 0; b < branches; ++b) {
      for (auto& group : groups) group.clear();
      const std::uint8_t* colour = colours.data() + b * taxon_count;
      for (std::size_t leaf = 0; leaf < leaves; ++leaf) {
        const auto taxon = static_cast<std::size_t>(genes.taxa[first + leaf]);
        if (taxon >= taxon_count) throw sylvex::InternalError("a weighed gene's taxon out of range");
        if (colour[taxon] < 4) groups[colour[taxon]].push_back(leaf);
      }
      weigh_gene_branch(m, genes, groups, sums.data() + (b * gene_count + g) * weighted_branch_fields);
    }
  });
}

}  // namespace torvane
