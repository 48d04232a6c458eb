#include "batch/weighted_quartets.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "batch/subset_ranks.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/load_failure.hpp"

namespace torvane {
namespace {

constexpr std::uint16_t absent_slot = 0xFFFF;
// The most chosen taxa: a tree's slots (below) are numbered in 16 bits.
constexpr std::size_t max_weighted_taxa = 0x7FFF;
// A block's trees are read, laid out in these bytes at most, then weighed.
constexpr std::size_t block_bytes = std::size_t{64} << 20;
constexpr std::size_t max_block_trees = std::size_t{1} << 16;
// The trees one pass over a row block reads, their tables within a core's
// cache.
constexpr std::size_t tile_bytes = std::size_t{256} << 10;
constexpr std::size_t rows_per_block = 2048;
constexpr std::uint64_t bytes_between_checks = 256 * 1024;
// Exponents within these bounds keep every product of the scaled slot values
// (below) far from overflow and underflow.
constexpr double max_scaled_distance = 100.0;
constexpr double min_scaled_log_doubt = -300.0;

// One slot of a tree's table. The tree's chosen taxa, in preorder, sit at
// the even slots; slot 2r + 1 holds the LCA of taxa r and r + 1, so the LCA
// of taxa r < s is the shallowest odd slot between them. Root distances and
// doubts run from the root to the slot's node; a path's own follow from its
// ends and their LCA, with no walk along it.
struct WeightSlot {
  std::int32_t depth = 0;    // edges from the root
  std::int32_t certain = 0;  // branches from the root of support 1, which no doubt product can hold
  double height = 0.0;       // exp(2 root distance), or 2 root distance in a tree not `scaled`
  double doubt = 1.0;        // product of 1 - s over the other branches, or its log in a tree not `scaled`
};

// The trees of a block, laid out for the weighing: for each pair of chosen
// taxa a row of the slot of their LCA in every tree (absent_slot where a tree
// lacks one of them), and each tree's slots and per-taxon leaf factors.
struct WeightedBlock {
  std::size_t taxon_count = 0;
  std::size_t slot_count = 0;  // per tree: 2 taxon_count - 1
  std::size_t capacity = 0;    // trees a block holds
  std::size_t trees = 0;
  std::vector<std::uint16_t> pair_slots;  // [pair][tree]
  std::vector<WeightSlot> slots;          // [tree][slot]
  std::vector<double> leaves;             // [tree][taxon]: exp(-root distance), or the root distance
  std::vector<std::uint8_t> scaled;       // [tree]: whether the slots hold exponentials

  std::size_t pair_index(std::size_t i, std::size_t j) const noexcept {
    if (i > j) std::swap(i, j);
    return i * (2 * taxon_count - i - 1) / 2 + (j - i - 1);
  }
  const std::uint16_t* pair_row(std::size_t i, std::size_t j) const noexcept {
    return pair_slots.data() + pair_index(i, j) * capacity;
  }
};

std::size_t tree_bytes(std::size_t taxon_count) {
  const std::size_t pairs = taxon_count * (taxon_count - 1) / 2;
  return pairs * sizeof(std::uint16_t) + (2 * taxon_count) * sizeof(WeightSlot) + taxon_count * sizeof(double) + 1;
}

WeightedBlock allocate_block(std::size_t taxon_count) {
  WeightedBlock block;
  block.taxon_count = taxon_count;
  block.slot_count = 2 * taxon_count - 1;
  block.capacity = std::clamp<std::size_t>(block_bytes / tree_bytes(taxon_count), 1, max_block_trees);
  block.pair_slots.resize(taxon_count * (taxon_count - 1) / 2 * block.capacity);
  block.slots.resize(block.slot_count * block.capacity);
  block.leaves.resize(taxon_count * block.capacity);
  block.scaled.resize(block.capacity);
  return block;
}

// Per-node working arrays of one tree, reused from tree to tree.
struct TreeScratch {
  std::vector<std::int32_t> depth;
  std::vector<std::int32_t> certain;
  std::vector<double> distance;
  std::vector<double> log_doubt;
  std::vector<std::int32_t> node_of;                         // per chosen taxon: its node, -1 when absent
  std::vector<std::pair<std::int32_t, std::uint32_t>> held;  // (node, chosen taxon), in preorder
  std::vector<std::int32_t> slot_nodes;
};

double scaled_support(double value, const WeightOptions& weights) {
  if (!(weights.support_low <= value && value <= weights.support_high)) return 0.0;  // NaN too
  return (value - weights.support_low) / (weights.support_high - weights.support_low);
}

std::int32_t lca_of(std::int32_t u, std::int32_t v, std::span<const std::int32_t> parent,
                    const std::vector<std::int32_t>& depth) {
  while (depth[u] > depth[v]) u = parent[u];
  while (depth[v] > depth[u]) v = parent[v];
  while (u != v) {
    u = parent[u];
    v = parent[v];
  }
  return u;
}

// Lays out the tree last read into tree `lane` of the block; `local_of` maps
// collection ids to chosen taxa (-1 for the others).
void lay_out_tree(const sylvex::ParsedNodes& nodes, const std::vector<std::int32_t>& local_of,
                  const WeightOptions& weights, std::size_t lane, WeightedBlock& block, TreeScratch& scratch) {
  const std::size_t n = nodes.parent.size();
  scratch.depth.resize(n);
  scratch.certain.resize(n);
  scratch.distance.resize(n);
  scratch.log_doubt.resize(n);
  const bool has_supports = !nodes.support.empty();
  // Parents come before their children.
  for (std::size_t v = 0; v < n; ++v) {
    if (v == 0) {
      scratch.depth[0] = 0;
      scratch.certain[0] = 0;
      scratch.distance[0] = 0.0;
      scratch.log_doubt[0] = 0.0;
      continue;
    }
    const auto p = static_cast<std::size_t>(nodes.parent[v]);
    const double length = nodes.branch_length[v];
    const double support = has_supports ? scaled_support(nodes.support[v], weights) : 0.0;
    scratch.depth[v] = scratch.depth[p] + 1;
    scratch.distance[v] = scratch.distance[p] + (std::isfinite(length) ? length : 0.0);
    scratch.certain[v] = scratch.certain[p] + (support >= 1.0 ? 1 : 0);
    scratch.log_doubt[v] = scratch.log_doubt[p] + (support >= 1.0 ? 0.0 : std::log1p(-support));
  }
  // A name on two leaves stands for the later one, as the loader reads it.
  const std::size_t m = block.taxon_count;
  scratch.node_of.assign(m, -1);
  scratch.held.clear();
  for (std::size_t v = 0; v < n; ++v) {
    const std::int32_t taxon = nodes.taxon[v];
    if (taxon < 0 || static_cast<std::size_t>(taxon) >= local_of.size()) continue;
    const std::int32_t local = local_of[static_cast<std::size_t>(taxon)];
    if (local < 0) continue;
    scratch.node_of[static_cast<std::size_t>(local)] = static_cast<std::int32_t>(v);
    scratch.held.emplace_back(static_cast<std::int32_t>(v), static_cast<std::uint32_t>(local));
  }
  std::erase_if(scratch.held, [&](const auto& entry) { return scratch.node_of[entry.second] != entry.first; });
  const std::size_t k = scratch.held.size();

  scratch.slot_nodes.resize(k == 0 ? 0 : 2 * k - 1);
  for (std::size_t r = 0; r < k; ++r) {
    scratch.slot_nodes[2 * r] = scratch.held[r].first;
    if (r + 1 < k) {
      scratch.slot_nodes[2 * r + 1] = lca_of(scratch.held[r].first, scratch.held[r + 1].first, nodes.parent,
                                             scratch.depth);
    }
  }
  bool scaled = true;
  for (const std::int32_t node : scratch.slot_nodes) {
    const auto v = static_cast<std::size_t>(node);
    scaled = scaled && std::abs(scratch.distance[v]) <= max_scaled_distance &&
             scratch.log_doubt[v] >= min_scaled_log_doubt;
  }
  block.scaled[lane] = scaled ? 1 : 0;
  WeightSlot* slots = block.slots.data() + lane * block.slot_count;
  for (std::size_t s = 0; s < scratch.slot_nodes.size(); ++s) {
    const auto v = static_cast<std::size_t>(scratch.slot_nodes[s]);
    const double height = 2.0 * scratch.distance[v];
    slots[s] = {scratch.depth[v], scratch.certain[v], scaled ? std::exp(height) : height,
                scaled ? std::exp(scratch.log_doubt[v]) : scratch.log_doubt[v]};
  }
  double* leaves = block.leaves.data() + lane * m;
  for (const auto& [node, local] : scratch.held) {
    const double distance = scratch.distance[static_cast<std::size_t>(node)];
    leaves[local] = scaled ? std::exp(-distance) : distance;
  }

  std::uint16_t* pair_slots = block.pair_slots.data();
  const std::size_t pairs = m * (m - 1) / 2;
  for (std::size_t pair = 0; pair < pairs; ++pair) pair_slots[pair * block.capacity + lane] = absent_slot;
  for (std::size_t r = 0; r < k; ++r) {
    std::size_t shallowest = 2 * r + 1;
    for (std::size_t s = r + 1; s < k; ++s) {
      const std::size_t between = 2 * s - 1;
      if (slots[between].depth < slots[shallowest].depth) shallowest = between;
      pair_slots[block.pair_index(scratch.held[r].second, scratch.held[s].second) * block.capacity + lane] =
          static_cast<std::uint16_t>(shallowest);
    }
  }
}

// The weight a tree gives the split whose cherries meet at slots `inner`
// (the LCAs of its two pairs), `cross` the LCAs of two pairs across it, and
// `leaves` the four taxa's leaf factors.
template <QuartetWeighting Weighting>
double split_weight(const WeightSlot* slots, std::array<std::uint16_t, 2> inner, std::array<std::uint16_t, 2> cross,
                    const std::array<double, 4>& leaves, bool scaled) {
  const WeightSlot& i0 = slots[inner[0]];
  const WeightSlot& i1 = slots[inner[1]];
  const WeightSlot& c0 = slots[cross[0]];
  const WeightSlot& c1 = slots[cross[1]];
  double weight = 1.0;
  if constexpr (Weighting != QuartetWeighting::length) {
    // The internal path runs between the two inner LCAs; its branches are
    // those from each to the cross LCA above it.
    const bool certain = i0.certain + i1.certain - c0.certain - c1.certain > 0;
    const double doubt = certain ? 0.0
                         : scaled ? (i0.doubt / c0.doubt) * (i1.doubt / c1.doubt)
                                  : std::exp(i0.doubt + i1.doubt - c0.doubt - c1.doubt);
    weight = 1.0 - doubt;
  }
  if constexpr (Weighting != QuartetWeighting::support) {
    // The pendant paths add up to the two pairs' path lengths.
    weight *= scaled ? (leaves[0] * leaves[1]) * (leaves[2] * leaves[3]) * i0.height * i1.height
                     : std::exp(i0.height + i1.height - (leaves[0] + leaves[1] + leaves[2] + leaves[3]));
  }
  return weight;
}

// Adds the trees [tree_begin, tree_end) of the block to the rows: `rows`
// holds their chosen taxa, four a row, `out` their weighted rows.
template <QuartetWeighting Weighting>
void weigh_rows(const WeightedBlock& block, std::span<const std::uint32_t> rows, double* out, std::size_t tree_begin,
                std::size_t tree_end) {
  const std::size_t m = block.taxon_count;
  for (std::size_t row = 0; row < rows.size() / 4; ++row) {
    const std::uint32_t a = rows[4 * row], b = rows[4 * row + 1], c = rows[4 * row + 2], d = rows[4 * row + 3];
    const std::uint16_t* ab = block.pair_row(a, b);
    const std::uint16_t* ac = block.pair_row(a, c);
    const std::uint16_t* ad = block.pair_row(a, d);
    const std::uint16_t* bc = block.pair_row(b, c);
    const std::uint16_t* bd = block.pair_row(b, d);
    const std::uint16_t* cd = block.pair_row(c, d);
    double* sums = out + row * weighted_quartet_columns;
    for (std::size_t t = tree_begin; t < tree_end; ++t) {
      if (ab[t] == absent_slot || cd[t] == absent_slot) {  // the two pairs cover the four taxa
        sums[4] += 1.0;
        continue;
      }
      const WeightSlot* slots = block.slots.data() + t * block.slot_count;
      // Four-point condition on edge counts: the split's two pairs have the
      // deepest LCAs, the other two pairings tie.
      const std::int32_t split0 = slots[ab[t]].depth + slots[cd[t]].depth;
      const std::int32_t split1 = slots[ac[t]].depth + slots[bd[t]].depth;
      const std::int32_t split2 = slots[ad[t]].depth + slots[bc[t]].depth;
      std::size_t code;
      std::array<std::uint16_t, 2> inner, cross;
      if (split0 > split1 && split0 > split2) {
        code = 0, inner = {ab[t], cd[t]}, cross = {ac[t], bd[t]};
      } else if (split1 > split0 && split1 > split2) {
        code = 1, inner = {ac[t], bd[t]}, cross = {ab[t], cd[t]};
      } else if (split2 > split0 && split2 > split1) {
        code = 2, inner = {ad[t], bc[t]}, cross = {ab[t], cd[t]};
      } else {
        sums[3] += 1.0;
        continue;
      }
      const double* leaves = block.leaves.data() + t * m;
      const std::array<double, 4> four{leaves[a], leaves[b], leaves[c], leaves[d]};
      sums[code] += split_weight<Weighting>(slots, inner, cross, four, block.scaled[t] != 0);
    }
  }
}

// The chosen taxa of a row block, four a row, into `rows`.
using RowSource = std::function<void(std::size_t first, std::size_t end, std::vector<std::uint32_t>& rows)>;

Outcome weigh_block(const WeightedBlock& block, std::size_t row_count, const RowSource& rows_of, double* out,
                    const WeightOptions& weights, const WorkControl& control) {
  const std::size_t per_tree = block.slot_count * sizeof(WeightSlot) + block.taxon_count * sizeof(double);
  const std::size_t tile = std::max<std::size_t>(8, tile_bytes / per_tree);
  const std::size_t blocks = (row_count + rows_per_block - 1) / rows_per_block;
  return run_blocks(blocks, control, [&](std::size_t index, unsigned) {
    const std::size_t first = index * rows_per_block;
    const std::size_t end = std::min(row_count, first + rows_per_block);
    std::vector<std::uint32_t> rows;
    rows_of(first, end, rows);
    double* block_out = out + first * weighted_quartet_columns;
    // Tiles of trees in order, so each row adds its trees in text order.
    for (std::size_t begin = 0; begin < block.trees; begin += tile) {
      const std::size_t stop = std::min(block.trees, begin + tile);
      switch (weights.weighting) {
        case QuartetWeighting::support:
          weigh_rows<QuartetWeighting::support>(block, rows, block_out, begin, stop);
          break;
        case QuartetWeighting::length:
          weigh_rows<QuartetWeighting::length>(block, rows, block_out, begin, stop);
          break;
        case QuartetWeighting::hybrid:
          weigh_rows<QuartetWeighting::hybrid>(block, rows, block_out, begin, stop);
          break;
      }
    }
  });
}

[[noreturn]] void fail_cancelled() {
  throw sylvex::LoadFailure(sylvex::LoadProblem::cancelled, "Load cancelled", "the load was cancelled");
}

// Reads the text block by block, weighing each block's trees into the rows.
Outcome stream_weighted(sylvex::ByteSource& text, const sylvex::ReadOptions& read, const sylvex::TaxonSet& names,
                        std::span<const std::uint32_t> chosen, std::size_t row_count, const RowSource& rows_of,
                        double* out, const WeightOptions& weights, const WorkControl& control,
                        const StopCheck& stop) {
  if (chosen.size() > max_weighted_taxa) {
    throw sylvex::InternalError("Weighted quartets: more than " + std::to_string(max_weighted_taxa) + " taxa");
  }
  if (read.parse.contract_support || read.parse.contract_length || !read.parse.keep_supports) {
    throw sylvex::InternalError("Weighted quartets read supports and contract nothing");
  }
  if (!(weights.support_low < weights.support_high)) throw sylvex::InternalError("Weighted quartets: empty support range");
  std::vector<std::int32_t> local_of(names.len(), -1);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    sylvex::check_index(chosen[i], names.len());
    local_of[chosen[i]] = static_cast<std::int32_t>(i);
  }
  WeightedBlock block = allocate_block(std::max<std::size_t>(chosen.size(), 2));
  TreeScratch scratch;
  sylvex::TaxonSet taxa = names;
  sylvex::TreeReader reader(text, read, stop);
  std::uint64_t next_check = bytes_between_checks;
  for (bool more = true; more;) {
    block.trees = 0;
    while (block.trees < block.capacity && (more = reader.next(taxa))) {
      if (taxa.len() > names.len()) {
        const std::string& name = taxa.taxon_names[names.len()];
        throw sylvex::LoadFailure(sylvex::LoadProblem::bad_tree, "Unknown taxon " + name,
                                  "the trees name a taxon, '" + name + "', that the names given lack");
      }
      lay_out_tree(reader.nodes(), local_of, weights, block.trees++, block, scratch);
      if (stop.should_stop != nullptr && reader.bytes_read() >= next_check) {
        next_check = reader.bytes_read() + bytes_between_checks;
        if (stop.should_stop(stop.context)) fail_cancelled();
      }
    }
    if (block.trees == 0) break;
    if (control.keep_going && !control.keep_going()) return Outcome::stopped;
    if (weigh_block(block, row_count, rows_of, out, weights, control) == Outcome::stopped) return Outcome::stopped;
  }
  return Outcome::completed;
}

}  // namespace

Outcome stream_weighted_quartet_table(sylvex::ByteSource& text, const sylvex::ReadOptions& read,
                                      const sylvex::TaxonSet& names, std::span<const std::uint32_t> taxa,
                                      std::uint64_t first_rank, std::span<std::int32_t> members,
                                      std::span<double> out, const WeightOptions& weights,
                                      const WorkControl& control, const StopCheck& stop) {
  const std::size_t row_count = members.size() / 4;
  if (out.size() != row_count * weighted_quartet_columns) throw sylvex::InternalError("Weighted table: output size");
  const auto n = static_cast<std::uint32_t>(taxa.size());
  if (row_count != 0) {
    const std::optional<std::uint64_t> total = subset_count(n, 4);
    if (!total || first_rank + row_count > *total) throw sylvex::InternalError("Weighted table: ranks out of range");
  }
  // The rows' members once, then each row block's positions again from its
  // first rank.
  std::array<std::uint32_t, 4> positions;
  if (row_count != 0) unrank_subset(first_rank, n, positions);
  for (std::size_t row = 0; row < row_count; ++row) {
    for (std::size_t slot = 0; slot < 4; ++slot) {
      members[4 * row + slot] = static_cast<std::int32_t>(taxa[positions[slot]]);
    }
    next_subset(positions, n);
  }
  const RowSource rows_of = [&](std::size_t first, std::size_t end, std::vector<std::uint32_t>& rows) {
    rows.resize(4 * (end - first));
    std::array<std::uint32_t, 4> at;
    unrank_subset(first_rank + first, n, at);
    for (std::size_t row = 0; row < end - first; ++row) {
      std::copy(at.begin(), at.end(), rows.begin() + static_cast<std::ptrdiff_t>(4 * row));
      next_subset(at, n);
    }
  };
  return stream_weighted(text, read, names, taxa, row_count, rows_of, out.data(), weights, control, stop);
}

Outcome stream_weighted_quartets(sylvex::ByteSource& text, const sylvex::ReadOptions& read,
                                 const sylvex::TaxonSet& names, std::span<const std::uint32_t> subsets,
                                 std::span<double> out, const WeightOptions& weights, const WorkControl& control,
                                 const StopCheck& stop) {
  const std::size_t row_count = subsets.size() / 4;
  if (out.size() != row_count * weighted_quartet_columns) throw sylvex::InternalError("Weighted quartets: output size");
  // The taxa the rows use, in id order, and the rows over them.
  std::vector<std::uint32_t> chosen(subsets.begin(), subsets.end());
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  std::vector<std::uint32_t> local(subsets.size());
  for (std::size_t i = 0; i < subsets.size(); ++i) {
    local[i] = static_cast<std::uint32_t>(std::lower_bound(chosen.begin(), chosen.end(), subsets[i]) - chosen.begin());
  }
  const RowSource rows_of = [&](std::size_t first, std::size_t end, std::vector<std::uint32_t>& rows) {
    rows.assign(local.begin() + static_cast<std::ptrdiff_t>(4 * first),
                local.begin() + static_cast<std::ptrdiff_t>(4 * end));
  };
  return stream_weighted(text, read, names, chosen, row_count, rows_of, out.data(), weights, control, stop);
}

}  // namespace torvane
