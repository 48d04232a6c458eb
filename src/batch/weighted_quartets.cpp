#include "batch/weighted_quartets.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "batch/batch_kernels.hpp"
#include "batch/subset_ranks.hpp"
#include "batch/weighted_block.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/load_failure.hpp"

namespace torvane {
namespace {

// The most chosen taxa, so that a block holds a useful number of trees.
constexpr std::size_t max_weighted_taxa = 0x7FFF;
// A block's trees are read, laid out in these bytes at most, then weighed.
constexpr std::size_t block_bytes = std::size_t{64} << 20;
constexpr std::size_t max_block_trees = std::size_t{1} << 16;
// Rows in lexicographic order share their first two taxa over runs of up to
// n^2/2 rows, and each row reads one pair (cd) that the rows before it in
// the run did not. A block must span several such runs for a tile's cd
// records to be read again from the cache rather than from memory: at 2,048
// rows the 1KP table read a third more from memory and ran 1.6 times longer.
constexpr std::size_t rows_per_block = 32768;
// Within these bounds, exp of twice a root distance and the products of
// doubts stay far from overflow and underflow (below).
constexpr double max_scaled_distance = 300.0;
constexpr double min_scaled_log_doubt = -300.0;

// The cache a tile of lanes aims to fill.
constexpr std::size_t cache_bytes = std::size_t{4} << 20;

std::size_t pair_count(std::size_t taxa) { return taxa * (taxa - 1) / 2; }

// Bytes of one pair in one lane.
std::size_t cell_bytes(QuartetWeighting weighting) {
  return sizeof(double) * weighted_record_cells(weighting) / WeightedBlock::record_lanes;
}

WeightedBlock allocate_block(std::size_t taxon_count, QuartetWeighting weighting) {
  const bool supports = weighting != QuartetWeighting::length;
  const bool lengths = weighting != QuartetWeighting::support;
  const std::size_t pairs = pair_count(taxon_count);
  const std::size_t lane_bytes = pairs * cell_bytes(weighting) + 2;
  const std::size_t trees = std::clamp<std::size_t>(block_bytes / lane_bytes, 1, max_block_trees);
  WeightedBlock block;
  block.taxon_count = taxon_count;
  block.pairs = pairs;
  // Lanes of a tile: the cells of every pair in that many lanes fill about
  // cache_bytes, so that a row block, which reads nearly every pair, reads
  // each from memory once per tile.
  const std::size_t fitting = std::max<std::size_t>(1, cache_bytes / (pairs * cell_bytes(weighting)));
  block.tile = std::max<std::size_t>(fitting / WeightedBlock::lane_multiple, 1) * WeightedBlock::lane_multiple;
  block.tile = std::min(block.tile, (trees + WeightedBlock::lane_multiple - 1) / WeightedBlock::lane_multiple *
                                        WeightedBlock::lane_multiple);
  block.capacity = (trees + block.tile - 1) / block.tile * block.tile;
  block.record = weighted_record_cells(weighting);
  block.tile_records = (block.tile + WeightedBlock::record_lanes - 1) / WeightedBlock::record_lanes;
  std::size_t next = WeightedBlock::record_lanes;
  if (supports) {
    block.certain = next;
    block.doubt = next + WeightedBlock::record_lanes;
    next += 2 * WeightedBlock::record_lanes;
  }
  if (lengths) block.factor = next;
  block.cells = AlignedBuffer<double>(pairs * (block.capacity / block.tile) * block.tile_records * block.record);
  block.scaled = AlignedBuffer<std::uint8_t>(block.capacity);
  block.group_scaled = AlignedBuffer<std::uint8_t>(block.capacity / WeightedBlock::lane_multiple);
  return block;
}

// Per-node working arrays of one tree, reused from tree to tree.
struct TreeScratch {
  std::vector<std::int32_t> depth;
  std::vector<std::int32_t> certain;
  std::vector<double> distance;
  std::vector<double> log_doubt;
  std::vector<double> length;                                // per node: its branch's length as weighed
  std::vector<double> support;                               // per node: its branch's scaled support
  std::vector<std::uint8_t> internal;                        // per node: whether it has children
  std::vector<std::int32_t> node_of;                         // per chosen taxon: its node, -1 when absent
  std::vector<std::pair<std::int32_t, std::uint32_t>> held;  // (node, chosen taxon), in preorder
  std::vector<std::int32_t> neighbour_lca;                   // of held taxa r and r + 1
  std::vector<double> growth;                                // per held taxon r: exp(-root distance)
};

double scaled_support(double value, const WeightOptions& weights) {
  if (!(weights.support_low <= value && value <= weights.support_high)) return 0.0;  // NaN too
  return (value - weights.support_low) / (weights.support_high - weights.support_low);
}

// A branch's length as weighed: missing or NaN is 0, and so is a negative one.
double weighed_length(double length) { return length > 0.0 ? length : 0.0; }

void note_support(double value, const WeightOptions& weights, WeightReport& report) {
  if (std::isnan(value)) return;
  ++report.supports;
  report.in_range += weights.support_low <= value && value <= weights.support_high ? 1 : 0;
  report.min_support = std::isnan(report.min_support) ? value : std::min(report.min_support, value);
  report.max_support = std::isnan(report.max_support) ? value : std::max(report.max_support, value);
}

// Each branch's weighed length and scaled support into the scratch, read
// unrooted: a root of degree two joins its two branches into one, which
// `support` gives to the first child alone (the lengths add up along any
// path through the root as they are). When one of them ends in a leaf the
// joined branch is a pendant one, which no internal path of the kernel's
// (between LCAs below the root on both sides) reaches. Tallies the branches
// into `report`.
void read_branches(const sylvex::ParsedNodes& nodes, const WeightOptions& weights, TreeScratch& scratch,
                   WeightReport& report) {
  const std::size_t n = nodes.parent.size();
  scratch.length.resize(n);
  scratch.support.resize(n);
  scratch.internal.assign(n, 0);
  const bool has_supports = !nodes.support.empty();
  std::size_t root_children = 0;
  std::array<std::size_t, 2> below_root{};
  scratch.length[0] = 0.0;
  scratch.support[0] = 0.0;
  for (std::size_t v = 1; v < n; ++v) {
    const auto p = static_cast<std::size_t>(nodes.parent[v]);
    scratch.internal[p] = 1;
    if (p == 0 && root_children++ < 2) below_root[root_children - 1] = v;
    const double length = nodes.branch_length[v];
    report.negative_lengths += length < 0.0 ? 1 : 0;
    scratch.length[v] = weighed_length(length);
    scratch.support[v] = has_supports ? scaled_support(nodes.support[v], weights) : 0.0;
  }
  const auto raw_support = [&](std::size_t v) {
    return has_supports ? nodes.support[v] : std::numeric_limits<double>::quiet_NaN();
  };
  const bool joined = root_children == 2;
  for (std::size_t v = 1; v < n; ++v) {
    if (!scratch.internal[v] || (joined && (v == below_root[0] || v == below_root[1]))) continue;
    ++report.branches;
    note_support(raw_support(v), weights, report);
  }
  if (!joined) return;
  const std::size_t first = below_root[0];
  const std::size_t second = below_root[1];
  if (!scratch.internal[first] || !scratch.internal[second]) return;
  scratch.support[first] = std::max(scratch.support[first], scratch.support[second]);
  scratch.support[second] = 0.0;
  ++report.branches;
  const double a = raw_support(first);
  const double b = raw_support(second);
  note_support(std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b), weights, report);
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

// Lays out a lane in which every pair is absent: an absent depth, and values
// that keep the kernel's arithmetic on such lanes finite.
void lay_out_absent(std::size_t lane, WeightedBlock& block) {
  double* cells = block.cells.data();
  for (std::size_t pair = 0; pair < block.pairs; ++pair) {
    const std::size_t cell = block.cell(pair, lane);
    cells[cell] = -1.0;
    if (block.doubt != WeightedBlock::absent_row) {
      cells[cell + block.certain] = 0.0;
      cells[cell + block.doubt] = 1.0;
    }
    if (block.factor != WeightedBlock::absent_row) cells[cell + block.factor] = 0.0;
  }
  block.scaled.data()[lane] = 1;
}

// exp(-the path length between every pair of held taxa) into the lane's
// factors, each path added up branch by branch from its two ends, where root
// distances are too long to take differences of: for a held taxon, the LCAs
// with the taxa after it (and likewise before it) climb toward the root, so
// one climb from the taxon sums its side of every such path.
void lay_out_path_factors(const sylvex::ParsedNodes& nodes, std::size_t lane, WeightedBlock& block,
                          const TreeScratch& scratch) {
  const std::size_t k = scratch.held.size();
  const auto depth_of = [&](std::int32_t v) { return scratch.depth[static_cast<std::size_t>(v)]; };
  const auto cell_of = [&](std::size_t r, std::size_t s) {
    return block.cell(block.pair_index(scratch.held[r].second, scratch.held[s].second), lane);
  };
  double* factor = block.cells.data() + block.factor;
  // The side of the earlier taxon, then that of the later one.
  for (std::size_t r = 0; r < k; ++r) {
    std::int32_t climb = scratch.held[r].first;
    std::int32_t lca = climb;
    double side = 0.0;
    for (std::size_t s = r + 1; s < k; ++s) {
      const std::int32_t between = scratch.neighbour_lca[s - 1];
      if (s == r + 1 || depth_of(between) < depth_of(lca)) lca = between;
      for (; climb != lca; climb = nodes.parent[static_cast<std::size_t>(climb)]) {
        side += scratch.length[static_cast<std::size_t>(climb)];
      }
      factor[cell_of(r, s)] = side;
    }
  }
  for (std::size_t s = 1; s < k; ++s) {
    std::int32_t climb = scratch.held[s].first;
    std::int32_t lca = climb;
    double side = 0.0;
    for (std::size_t r = s; r-- > 0;) {
      const std::int32_t between = scratch.neighbour_lca[r];
      if (r == s - 1 || depth_of(between) < depth_of(lca)) lca = between;
      for (; climb != lca; climb = nodes.parent[static_cast<std::size_t>(climb)]) {
        side += scratch.length[static_cast<std::size_t>(climb)];
      }
      double& cell = factor[cell_of(r, s)];
      cell = std::exp(-(cell + side));
    }
  }
}

// Lays out the tree last read into lane `lane` of the block; `local_of` maps
// collection ids to chosen taxa (-1 for the others).
void lay_out_tree(const sylvex::ParsedNodes& nodes, const std::vector<std::int32_t>& local_of,
                  const WeightOptions& weights, std::size_t lane, WeightedBlock& block, TreeScratch& scratch,
                  WeightReport& report) {
  const bool supports = weights.weighting != QuartetWeighting::length;
  const bool lengths = weights.weighting != QuartetWeighting::support;
  const std::size_t n = nodes.parent.size();
  read_branches(nodes, weights, scratch, report);
  scratch.depth.resize(n);
  scratch.certain.resize(n);
  scratch.distance.resize(n);
  scratch.log_doubt.resize(n);
  // Parents come before their children.
  scratch.depth[0] = 0;
  scratch.certain[0] = 0;
  scratch.distance[0] = 0.0;
  scratch.log_doubt[0] = 0.0;
  for (std::size_t v = 1; v < n; ++v) {
    const auto p = static_cast<std::size_t>(nodes.parent[v]);
    const double support = scratch.support[v];
    scratch.depth[v] = scratch.depth[p] + 1;
    scratch.distance[v] = scratch.distance[p] + scratch.length[v];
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
  // In preorder the LCA of held taxa r < s is the shallowest of the LCAs of
  // neighbours between them.
  scratch.neighbour_lca.resize(k);
  for (std::size_t r = 0; r + 1 < k; ++r) {
    scratch.neighbour_lca[r] = lca_of(scratch.held[r].first, scratch.held[r + 1].first, nodes.parent, scratch.depth);
  }
  // A doubt only grows toward the root, and every LCA is above a held taxon,
  // so the taxa bound every doubt the lane holds; likewise distances, which
  // grow away from the root. Within the bounds a difference of root distances
  // is a path length to within 1e-13 and its exponentials cannot overflow;
  // past them paths are added up branch by branch.
  bool short_paths = true;
  bool scaled = true;
  for (const auto& entry : scratch.held) {
    const auto v = static_cast<std::size_t>(entry.first);
    short_paths = short_paths && scratch.distance[v] <= max_scaled_distance;
    scaled = scaled && scratch.log_doubt[v] >= min_scaled_log_doubt;
  }
  scaled = scaled && short_paths;
  if (lengths && scaled) {
    scratch.growth.resize(k);
    for (std::size_t r = 0; r < k; ++r) {
      scratch.growth[r] = std::exp(-scratch.distance[static_cast<std::size_t>(scratch.held[r].first)]);
    }
  }

  double* depth = block.cells.data();
  double* certain = supports ? depth + block.certain : nullptr;
  double* doubt = supports ? depth + block.doubt : nullptr;
  double* factor = lengths ? depth + block.factor : nullptr;
  lay_out_absent(lane, block);
  block.scaled.data()[lane] = scaled ? 1 : 0;
  for (std::size_t r = 0; r < k; ++r) {
    std::int32_t lca = scratch.held[r].first;
    for (std::size_t s = r + 1; s < k; ++s) {
      const std::int32_t between = scratch.neighbour_lca[s - 1];
      if (s == r + 1 ||
          scratch.depth[static_cast<std::size_t>(between)] < scratch.depth[static_cast<std::size_t>(lca)]) {
        lca = between;
      }
      const auto v = static_cast<std::size_t>(lca);
      const std::size_t cell = block.cell(block.pair_index(scratch.held[r].second, scratch.held[s].second), lane);
      depth[cell] = scratch.depth[v];
      if (supports) {
        certain[cell] = scratch.certain[v];
        doubt[cell] = scaled ? std::exp(scratch.log_doubt[v]) : scratch.log_doubt[v];
      }
      if (lengths && short_paths) {
        // exp(-(d(x) + d(y) - 2 d(lca))), as a product where no factor can
        // overflow, and at most 1 as the path length is at least 0.
        const double x = scratch.distance[static_cast<std::size_t>(scratch.held[r].first)];
        const double y = scratch.distance[static_cast<std::size_t>(scratch.held[s].first)];
        factor[cell] =
            std::min(1.0, scaled ? scratch.growth[r] * scratch.growth[s] * std::exp(2.0 * scratch.distance[v])
                                 : std::exp(2.0 * scratch.distance[v] - x - y));
      }
    }
  }
  if (lengths && !short_paths) lay_out_path_factors(nodes, lane, block, scratch);
}

// The chosen taxa of a row block, four a row, into `rows`.
using RowSource = std::function<void(std::size_t first, std::size_t end, std::vector<std::uint32_t>& rows)>;

Outcome weigh_block(const WeightedBlock& block, std::size_t row_count, const RowSource& rows_of, double* out,
                    const WeightOptions& weights, const WorkControl& control) {
  // The weighing build of the chosen kernels (all builds round alike).
  const WeighRows kernel = chosen_batch_kernels().weigh_rows;
  const WeightedLanes view = block.lanes();
  constexpr std::size_t group = WeightedBlock::lane_multiple;
  const std::size_t lanes = (block.trees + group - 1) / group * group;
  // Lanes past the trees are absent, which the kernel counts as lacking.
  const auto padding = static_cast<double>(lanes - block.trees);
  const std::size_t blocks = (row_count + rows_per_block - 1) / rows_per_block;
  return run_blocks(blocks, control, [&](std::size_t index, unsigned) {
    const std::size_t first = index * rows_per_block;
    const std::size_t end = std::min(row_count, first + rows_per_block);
    std::vector<std::uint32_t> taxa;
    rows_of(first, end, taxa);
    std::vector<std::uint32_t> pair_rows(6 * (end - first));
    for (std::size_t row = 0; row < end - first; ++row) {
      const std::uint32_t* t = taxa.data() + 4 * row;
      const std::size_t pairs[6] = {block.pair_index(t[0], t[1]), block.pair_index(t[0], t[2]),
                                    block.pair_index(t[0], t[3]), block.pair_index(t[1], t[2]),
                                    block.pair_index(t[1], t[3]), block.pair_index(t[2], t[3])};
      for (std::size_t p = 0; p < 6; ++p) pair_rows[6 * row + p] = static_cast<std::uint32_t>(pairs[p]);
    }
    std::vector<double> partial(weighted_partial_sums * (end - first), 0.0);
    // Tiles of lanes in turn, each in the cache while every row is weighed over it.
    for (std::size_t begin = 0; begin < lanes; begin += block.tile) {
      kernel(view, weights.weighting, pair_rows.data(), end - first, begin, std::min(lanes, begin + block.tile),
             partial.data());
    }
    for (std::size_t row = 0; row < end - first; ++row) {
      const double* sums = partial.data() + row * weighted_partial_sums;
      double* row_out = out + (first + row) * weighted_quartet_columns;
      for (std::size_t column = 0; column < weighted_quartet_columns; ++column) {
        const double* lane_sums = sums + column * group;
        row_out[column] += (lane_sums[0] + lane_sums[1]) + (lane_sums[2] + lane_sums[3]);
      }
      row_out[4] -= padding;
    }
  });
}

// Reads the text block by block, weighing each block's trees into the rows.
Outcome stream_weighted(sylvex::ByteSource& text, const sylvex::ReadOptions& read, const sylvex::TaxonSet& names,
                        std::span<const std::uint32_t> chosen, std::size_t row_count, const RowSource& rows_of,
                        double* out, const WeightOptions& weights, const WorkControl& control, const StopCheck& stop) {
  if (chosen.size() > max_weighted_taxa) {
    throw sylvex::InternalError("Weighted quartets: more than " + std::to_string(max_weighted_taxa) + " taxa");
  }
  if (read.parse.contract_support || read.parse.contract_length || !read.parse.keep_supports) {
    throw sylvex::InternalError("Weighted quartets read supports and contract nothing");
  }
  if (!valid_support_range(weights.support_low, weights.support_high)) {
    throw sylvex::InternalError("Weighted quartets: the support range is not finite and of a finite width");
  }
  std::vector<std::int32_t> local_of(names.len(), -1);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    sylvex::check_index(chosen[i], names.len());
    local_of[chosen[i]] = static_cast<std::int32_t>(i);
  }
  WeightedBlock block = allocate_block(std::max<std::size_t>(chosen.size(), 2), weights.weighting);
  TreeScratch scratch;
  WeightReport report;
  sylvex::TaxonSet taxa = names;
  sylvex::TreeReader reader(text, read, stop);
  sylvex::StopBetweenTrees stops(stop);
  for (bool more = true; more;) {
    block.trees = 0;
    while (block.trees < block.capacity && (more = reader.next(taxa))) {
      if (taxa.len() > names.len()) {
        const std::string& name = taxa.taxon_names[names.len()];
        throw sylvex::LoadFailure(sylvex::LoadProblem::bad_tree, "Unknown taxon " + name,
                                  "the trees name a taxon, '" + name + "', that the names given lack");
      }
      lay_out_tree(reader.nodes(), local_of, weights, block.trees++, block, scratch, report);
      stops.after_tree(reader.bytes_read());
    }
    if (block.trees == 0) break;
    // Lanes past the trees stay absent; each group knows whether all its lanes are scaled.
    for (std::size_t lane = block.trees; lane < block.capacity && lane % WeightedBlock::lane_multiple != 0; ++lane) {
      lay_out_absent(lane, block);
    }
    for (std::size_t group = 0; group < block.capacity / WeightedBlock::lane_multiple; ++group) {
      const std::uint8_t* scaled = block.scaled.data() + group * WeightedBlock::lane_multiple;
      block.group_scaled.data()[group] = scaled[0] & scaled[1] & scaled[2] & scaled[3];
    }
    if (control.stop.requested()) return Outcome::stopped;
    if (weigh_block(block, row_count, rows_of, out, weights, control) == Outcome::stopped) return Outcome::stopped;
  }
  if (weights.report != nullptr) *weights.report = report;
  return Outcome::completed;
}

}  // namespace

bool valid_support_range(double low, double high) noexcept {
  return std::isfinite(low) && std::isfinite(high) && low < high && std::isfinite(high - low);
}

Outcome stream_weighted_quartet_table(sylvex::ByteSource& text, const sylvex::ReadOptions& read,
                                      const sylvex::TaxonSet& names, std::span<const std::uint32_t> taxa,
                                      std::uint64_t first_rank, std::span<std::int32_t> members, std::span<double> out,
                                      const WeightOptions& weights, const WorkControl& control, const StopCheck& stop) {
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
