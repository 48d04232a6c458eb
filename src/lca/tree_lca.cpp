#include "lca/tree_lca.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "sylvex/internal_error.hpp"

namespace torvane {
namespace {

using sylvex::check_index;

std::size_t checked_product(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
    throw sylvex::InternalError("Array too large for the address space");
  }
  return a * b;
}

// Widest depth and position that 16-bit cells hold.
constexpr std::uint32_t narrow_limit = 0xFFFF;

template <class Cell>
void write_cells(void* cells, std::size_t at, std::uint32_t value) noexcept {
  static_cast<Cell*>(cells)[at] = static_cast<Cell>(value);
}

void write_cell(bool wide, void* cells, std::size_t at, std::uint32_t value) noexcept {
  if (wide) {
    write_cells<std::uint32_t>(cells, at, value);
  } else {
    write_cells<std::uint16_t>(cells, at, value);
  }
}

}  // namespace

// The sizes of one tree's index, from its entries and its deepest node.
struct LcaBuilder::Shape {
  std::size_t entries;
  std::size_t slots;
  std::size_t neighbours;
  bool wide;
  std::size_t cell_bytes;
  std::size_t blocks;
  std::size_t levels;
  std::size_t block_cells;

  Shape(std::size_t m, std::uint32_t deepest)
      : entries(m),
        slots(m == 0 ? 1 : 2 * m),
        neighbours(m == 0 ? 0 : m - 1),
        wide(deepest > narrow_limit || slots - 1 > narrow_limit),
        cell_bytes(wide ? 4 : 2),
        blocks(neighbours > TreeLCA::window ? (neighbours + TreeLCA::window - 1) / TreeLCA::window : 0),
        levels(static_cast<std::size_t>(std::bit_width(blocks))),
        block_cells(checked_product(blocks, levels)) {}
};

// The arrays of one index that the builder writes.
struct LcaBuilder::Cells {
  double* distance;
  void* depth;
  std::uint64_t* suffix_minima;
  std::uint32_t* block_minima;
};

TreeLCA LcaBuilder::build(const sylvex::Tree& tree, sylvex::BlockArena& arena, std::vector<TaxonVisit>& visits) {
  const std::size_t n = tree.node_count();
  if (n > sylvex::max_node_count) throw sylvex::InternalError("Tree too large to index");
  TreeLCA index;
  if (n == 0) return index;
  const std::uint32_t deepest = walk(tree);
  keep_last_of_each_taxon();
  const Shape shape(entries_.size(), deepest);
  const Cells cells = allocate(shape, arena, index);
  write_tour(shape, cells, visits);
  write_suffix_minima(shape, cells.suffix_minima);
  write_block_minima(shape, cells.block_minima);
  return index;
}

std::uint32_t LcaBuilder::walk(const sylvex::Tree& tree) {
  // Every child link followed once, iteratively, so a caterpillar of a
  // million leaves needs no C++ stack, and only nodes the links reach are
  // indexed. Counting children bounds the stack and the entries at once;
  // only links that loop can reach the bound, and that is an internal
  // error. One bound covers the links and fields of every node read. On the
  // way from one entry to the next the walk climbs to their LCA, so the
  // shallowest node passed in between is that LCA.
  const std::size_t n = tree.node_count();
  const std::size_t linked =
      std::min({tree.first_child.size(), tree.next_sibling.size(), tree.branch_length.size(), tree.taxon.size()});
  const std::size_t children_limit = n - 1;
  check_index(0, linked);
  stack_.resize(n);
  entries_.resize(n);
  Frame* const stack = stack_.data();
  Entry* __restrict entry_out = entries_.data();
  const std::int32_t* const taxon = tree.taxon.data();
  const std::int32_t* const first_child = tree.first_child.data();
  const std::int32_t* const next_sibling = tree.next_sibling.data();
  const double* const branch_length = tree.branch_length.data();
  std::uint32_t node = 0;
  double node_distance = 0.0;
  std::uint32_t height = 0;  // the frames of the node's ancestors
  std::size_t children = 0;
  // The shallowest node passed since the last entry.
  std::uint32_t low_depth = 0;
  double low_distance = 0.0;
  std::uint32_t deepest = 0;
  // The root's own taxon, if any, stays absent.
  std::int32_t child = first_child[0];
  for (;;) {
    if (child != sylvex::no_node) {
      // Down into the child. A negative id other than the sentinel wraps to
      // a huge index and fails.
      const auto entered = static_cast<std::uint32_t>(child);
      if (entered >= linked || children >= children_limit) [[unlikely]] {
        check_index(entered, linked);
        check_index(children, children_limit);
      }
      ++children;
      stack[height++] = Frame{node, node_distance};
      node = entered;
      node_distance += branch_length[entered];
      // Written for every node, kept for those with a taxon: which nodes
      // have one is data, not a pattern.
      const std::int32_t id = taxon[entered];
      const bool held = id >= 0;
      *entry_out = Entry{static_cast<std::uint32_t>(id), height, node_distance, low_depth, low_distance};
      entry_out += held ? 1 : 0;
      low_depth = held ? height : low_depth;
      low_distance = held ? node_distance : low_distance;
      deepest = std::max(deepest, height);
      child = first_child[entered];
    } else {
      // The node is done: back up to its parent, and on to the next sibling.
      if (height == 0) break;
      child = next_sibling[node];
      const Frame& parent = stack[--height];
      node = parent.node;
      node_distance = parent.distance;
      const bool lower = height < low_depth;
      low_depth = lower ? height : low_depth;
      low_distance = lower ? node_distance : low_distance;
    }
  }
  entries_.resize(static_cast<std::size_t>(entry_out - entries_.data()));
  return deepest;
}

void LcaBuilder::keep_last_of_each_taxon() {
  // Each entry holds its LCA with the entry before; from here on, with the
  // entry after. A taxon on several nodes is held by the last: the earlier
  // ones leave, the LCA across each gap being the shallowest of those
  // beside it (within a run, equal depths are one node).
  bool repeated = false;
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    const std::uint32_t id = entries_[e].taxon;
    if (id >= last_entry_.size()) last_entry_.resize(std::size_t{id} + 1);
    // An index left by an earlier tree names a later entry or one of
    // another taxon, so this finds exactly the taxa met twice here.
    const std::uint32_t earlier = last_entry_[id];
    repeated |= earlier < e && entries_[earlier].taxon == id;
    last_entry_[id] = static_cast<std::uint32_t>(e);
  }
  if (!repeated) {
    // Every entry stays, each taking its LCA with the entry after (the
    // last keeps its own), as the loop below would leave them.
    for (std::size_t e = 0; e + 1 < entries_.size(); ++e) {
      entries_[e].low_depth = entries_[e + 1].low_depth;
      entries_[e].low_distance = entries_[e + 1].low_distance;
    }
    return;
  }
  std::size_t kept = 0;
  std::uint32_t pending_depth = std::numeric_limits<std::uint32_t>::max();
  double pending_distance = 0.0;
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    Entry entry = entries_[e];
    if (pending_depth < entry.low_depth) {
      entry.low_depth = pending_depth;
      entry.low_distance = pending_distance;
    }
    if (last_entry_[entry.taxon] == e) {
      if (kept > 0) {
        entries_[kept - 1].low_depth = entry.low_depth;
        entries_[kept - 1].low_distance = entry.low_distance;
      }
      entries_[kept++] = entry;
      pending_depth = std::numeric_limits<std::uint32_t>::max();
    } else {
      pending_depth = entry.low_depth;
      pending_distance = entry.low_distance;
    }
  }
  entries_.resize(kept);
}

LcaBuilder::Cells LcaBuilder::allocate(const Shape& shape, sylvex::BlockArena& arena, TreeLCA& index) {
  const std::size_t slots = shape.slots;
  // A tree without branch lengths (every root distance +0.0) reads its
  // distances from one block of zeros that the builder's trees share.
  bool no_lengths = true;
  for (const Entry& entry : entries_) {
    no_lengths &=
        std::bit_cast<std::uint64_t>(entry.distance) == 0 && std::bit_cast<std::uint64_t>(entry.low_distance) == 0;
  }
  if (no_lengths && (zeros_arena_ != &arena || zero_count_ < slots)) {
    zero_count_ = std::max(slots, 2 * zero_count_);
    auto zeros =
        sylvex::BlockCursor(arena.allocate(sylvex::packed_bytes<double>(zero_count_))).take<double>(zero_count_);
    std::fill(zeros.begin(), zeros.end(), 0.0);
    zeros_ = zeros.data();
    zeros_arena_ = &arena;
  }
  sylvex::BlockCursor cursor(arena.allocate(
      (no_lengths ? 0 : sylvex::packed_bytes<double>(slots)) +
      sylvex::packed_bytes<std::uint8_t>(checked_product(slots, shape.cell_bytes)) +
      sylvex::packed_bytes<std::uint64_t>(shape.neighbours) + sylvex::packed_bytes<std::uint32_t>(shape.block_cells)));
  index.root_distance = no_lengths ? sylvex::PackedArray<double>(zeros_, slots) : cursor.take<double>(slots);
  void* const depth = cursor.take<std::uint8_t>(slots * shape.cell_bytes).data();
  auto suffix_minima = cursor.take<std::uint64_t>(shape.neighbours);
  auto block_minima = cursor.take<std::uint32_t>(shape.block_cells);
  index.depths = depth;
  index.suffix_minima = suffix_minima.data();
  index.block_minima = block_minima.data();
  index.block_count = static_cast<std::uint32_t>(shape.blocks);
  index.wide = shape.wide;
  index.storage = arena.blocks();
  return Cells{index.root_distance.data(), depth, suffix_minima.data(), block_minima.data()};
}

void LcaBuilder::write_tour(const Shape& shape, const Cells& cells, std::vector<TaxonVisit>& visits) const {
  // The shared zeros are written again with the zeros they hold.
  const bool wide = shape.wide;
  const std::size_t m = shape.entries;
  double* const distance = cells.distance;
  void* const depth = cells.depth;
  distance[0] = 0.0;
  write_cell(wide, depth, 0, 0);
  for (std::size_t k = 0; k < m; ++k) {
    const Entry& entry = entries_[k];
    distance[2 * k + 1] = entry.distance;
    write_cell(wide, depth, 2 * k + 1, entry.depth);
    visits.push_back(TaxonVisit{entry.taxon, static_cast<TourPosition>(2 * k + 1)});
    if (k + 1 < m) {
      distance[2 * k + 2] = entry.low_distance;
      write_cell(wide, depth, 2 * k + 2, entry.low_depth);
    }
  }
}

void LcaBuilder::write_suffix_minima(const Shape& shape, std::uint64_t* suffix_minima) {
  // Per neighbour j, the suffix minima of the window ending at j: the
  // neighbours shallower than every later one up to j, bit t for j - t.
  const std::size_t neighbours = shape.neighbours;
  minima_stack_.resize(neighbours + 1);
  std::uint32_t* const minima = minima_stack_.data();
  std::size_t minima_count = 0;
  std::uint64_t mask = 0;
  for (std::size_t j = 0; j < neighbours; ++j) {
    const std::uint32_t d = entries_[j].low_depth;
    mask <<= 1;
    while (minima_count != 0 && entries_[minima[minima_count - 1]].low_depth >= d) {
      const std::size_t back = j - minima[--minima_count];
      // Bits past the window have already shifted out.
      mask &= back < TreeLCA::window ? ~(std::uint64_t{1} << back) : ~std::uint64_t{0};
    }
    minima[minima_count++] = static_cast<std::uint32_t>(j);
    mask |= 1;
    suffix_minima[j] = mask;
  }
}

void LcaBuilder::write_block_minima(const Shape& shape, std::uint32_t* block_minima) const {
  // Level l, block b holds the shallowest neighbour of blocks b .. b + 2^l - 1
  // (cells that would run past the end repeat the level below).
  const std::size_t blocks = shape.blocks;
  const std::size_t neighbours = shape.neighbours;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t first = b * TreeLCA::window;
    const std::size_t last = std::min(neighbours, first + TreeLCA::window) - 1;
    std::size_t best = first;
    for (std::size_t j = first + 1; j <= last; ++j) {
      if (entries_[j].low_depth < entries_[best].low_depth) best = j;
    }
    block_minima[b] = static_cast<std::uint32_t>(best);
  }
  for (std::size_t l = 1; l < shape.levels; ++l) {
    const std::uint32_t* below = block_minima + (l - 1) * blocks;
    std::uint32_t* row = block_minima + l * blocks;
    const std::size_t half = std::size_t{1} << (l - 1);
    for (std::size_t b = 0; b < blocks; ++b) {
      if (b + half >= blocks) {
        row[b] = below[b];
        continue;
      }
      const std::uint32_t a = below[b];
      const std::uint32_t c = below[b + half];
      row[b] = entries_[c].low_depth < entries_[a].low_depth ? c : a;
    }
  }
}

void attach_taxon_positions(std::span<TreeLCA> lcas, std::span<const TaxonVisit> visits,
                            std::span<const std::size_t> visit_ends, std::size_t taxon_count,
                            sylvex::BlockArena& arena) {
  if (visit_ends.size() != lcas.size()) throw sylvex::InternalError("Taxon visits do not match the indexes");
  if (taxon_count > std::numeric_limits<std::uint32_t>::max()) throw sylvex::InternalError("Too many taxa to index");
  // A table over every taxon id when the tree holds at least a quarter of
  // them (a read per lookup), else its own taxa sorted (a binary search).
  const auto dense_for = [taxon_count](std::size_t held) { return held != 0 && taxon_count <= 4 * held; };
  std::size_t bytes = 0;
  std::size_t begin = 0;
  for (std::size_t k = 0; k < lcas.size(); ++k) {
    const std::size_t end = visit_ends[k];
    if (end < begin || end > visits.size()) throw sylvex::InternalError("Taxon visits do not match the indexes");
    const std::size_t held = end - begin;
    const std::size_t cell = lcas[k].wide ? 4 : 2;
    bytes += dense_for(held)
                 ? sylvex::packed_bytes<std::uint8_t>(checked_product(taxon_count, cell))
                 : sylvex::packed_bytes<std::uint32_t>(held) + sylvex::packed_bytes<std::uint8_t>(held * cell);
    begin = end;
  }
  sylvex::BlockCursor cursor(arena.allocate(std::max<std::size_t>(bytes, 8)));
  std::vector<TaxonVisit> sorted;
  begin = 0;
  for (std::size_t k = 0; k < lcas.size(); ++k) {
    TreeLCA& index = lcas[k];
    const std::size_t end = visit_ends[k];
    const std::span<const TaxonVisit> held = visits.subspan(begin, end - begin);
    begin = end;
    for (const TaxonVisit& visit : held) {
      check_index(visit.taxon, taxon_count);
      check_index(visit.position, index.column_count());
    }
    const bool wide = index.wide;
    const std::size_t cell = wide ? 4 : 2;
    index.taxa = static_cast<std::uint32_t>(taxon_count);
    index.dense = dense_for(held.size());
    if (index.dense) {
      void* table = cursor.take<std::uint8_t>(taxon_count * cell).data();
      std::memset(table, 0, taxon_count * cell);
      for (const TaxonVisit& visit : held) write_cell(wide, table, visit.taxon, visit.position);
      index.positions = table;
      index.lookup_size = static_cast<std::uint32_t>(taxon_count);
      continue;
    }
    auto taxa = cursor.take<std::uint32_t>(held.size());
    void* table = cursor.take<std::uint8_t>(held.size() * cell).data();
    sorted.assign(held.begin(), held.end());
    std::sort(sorted.begin(), sorted.end(), [](const TaxonVisit& a, const TaxonVisit& b) { return a.taxon < b.taxon; });
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0 && sorted[i].taxon == sorted[i - 1].taxon) throw sylvex::InternalError("A taxon held twice");
      taxa[i] = sorted[i].taxon;
      write_cell(wide, table, i, sorted[i].position);
    }
    index.held_taxa = taxa.data();
    index.positions = table;
    index.lookup_size = static_cast<std::uint32_t>(held.size());
  }
}

CollectionIndexer::CollectionIndexer() {
  // Room for the visits of a small file from the start: doubling from a few
  // entries would leave a trail of freed buffers resident in the heap, while
  // a buffer this large comes from (and goes back to) the system whole.
  visits_.reserve(64 * 1024);
}

void CollectionIndexer::add(const sylvex::Tree& tree, sylvex::BlockArena& arena) {
  lcas_.push_back(builder_.build(tree, arena, visits_));
  visit_ends_.push_back(visits_.size());
}

std::vector<TreeLCA> CollectionIndexer::finish(std::size_t taxon_count, sylvex::BlockArena& arena) {
  attach_taxon_positions(lcas_, visits_, visit_ends_, taxon_count, arena);
  lcas_.shrink_to_fit();
  return std::move(lcas_);
}

TreeLCA construct_lca(const sylvex::TaxonSet& taxa, const sylvex::Tree& tree) {
  sylvex::BlockArena arena(0);
  CollectionIndexer indexer;
  indexer.add(tree, arena);
  return std::move(indexer.finish(taxa.len(), arena).front());
}

TourPosition TreeLCA::range_min(TourPosition lo, TourPosition hi) const {
  if (lo > hi) throw sylvex::InternalError("range_min: lo is greater than hi");
  check_index(hi, column_count());
  return query_lca_unchecked(lo, hi).position;
}

LcaResult TreeLCA::query_lca(TourPosition a, TourPosition b) const {
  check_index(std::max(a, b), column_count());
  return query_lca_unchecked(a, b);
}

}  // namespace torvane
