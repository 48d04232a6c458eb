#include "lca/tree_lca.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "cpu/instruction_sets.hpp"
#include "sylvex/internal_error.hpp"

#if defined(TORVANE_X86_KERNELS) && (defined(__GNUC__) || defined(__clang__))
#define TORVANE_X86_DISPATCH 1
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvane {
namespace {

using sylvex::check_index;

std::size_t checked_product(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
    throw sylvex::InternalError("Array too large for the address space");
  }
  return a * b;
}

// Every cell of the table, level by level, from candidates keyed as depth
// above inverted position: the smaller key is the shallower candidate and,
// on equal depths, the one from the right half, as the query side expects.
// Level j keeps each column i with i + 2^j <= columns; the rest are 0.

// Each level's row of 32-bit keys written into its cells, as positions:
// the rows turned into columns, four by four with SSE2 where it exists
// (overlapping the last group of rows or columns when they do not divide by
// four), one by one elsewhere.
void write_columns(const std::int32_t* rows, std::size_t columns, std::size_t levels, std::uint32_t* cells) {
#if defined(__SSE2__)
  if (columns >= 4 && levels >= 4) {
    const __m128i low_half = _mm_set1_epi32(0xFFFF);
    for (std::size_t group = 0; group < levels; group += 4) {
      const std::size_t j = std::min(group, levels - 4);
      for (std::size_t block = 0; block < columns; block += 4) {
        const std::size_t i = std::min(block, columns - 4);
        const auto load = [&](std::size_t row) {
          const __m128i keys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + row * columns + i));
          return _mm_andnot_si128(keys, low_half);
        };
        const __m128i r0 = load(j);
        const __m128i r1 = load(j + 1);
        const __m128i r2 = load(j + 2);
        const __m128i r3 = load(j + 3);
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
        const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
        const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
        const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
        std::uint32_t* column = cells + i * levels + j;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column), _mm_unpacklo_epi64(t0, t1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + levels), _mm_unpackhi_epi64(t0, t1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + 2 * levels), _mm_unpacklo_epi64(t2, t3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(column + 3 * levels), _mm_unpackhi_epi64(t2, t3));
      }
    }
    return;
  }
#endif
  for (std::size_t i = 0; i < columns; ++i) {
    std::uint32_t* column = cells + i * levels;
    for (std::size_t j = 0; j < levels; ++j) column[j] = ~static_cast<std::uint32_t>(rows[j * columns + i]) & 0xFFFFu;
  }
}

#if defined(TORVANE_X86_DISPATCH)
// One step of write_columns with AVX2: eight keys from each of eight rows
// (`keys` the first, the next ones `columns` apart) turned into eight
// columns of eight cells (`column` the first, the next ones `levels` apart).
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void write_column_block_avx2(
    const std::int32_t* keys, std::size_t columns, std::uint32_t* column, std::size_t levels) noexcept {
  const __m256i low_half = _mm256_set1_epi32(0xFFFF);
  __m256i r[8];
  for (std::size_t k = 0; k < 8; ++k) {
    r[k] = _mm256_andnot_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + k * columns)), low_half);
  }
  // Pairs of levels, then quads, within each 128-bit half; the halves then
  // hold columns c and c + 4.
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i q[8] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2), _mm256_unpacklo_epi64(t1, t3),
                        _mm256_unpackhi_epi64(t1, t3), _mm256_unpacklo_epi64(t4, t6), _mm256_unpackhi_epi64(t4, t6),
                        _mm256_unpacklo_epi64(t5, t7), _mm256_unpackhi_epi64(t5, t7)};
  for (std::size_t c = 0; c < 4; ++c) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(column + c * levels), _mm256_permute2x128_si256(q[c], q[c + 4], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(column + (c + 4) * levels),
                        _mm256_permute2x128_si256(q[c], q[c + 4], 0x31));
  }
}

// write_columns eight by eight, overlapping the last group of rows or
// columns as the four-by-four one does; tables smaller than a block go
// four by four.
__attribute__((target("avx2"))) inline void write_columns_avx2(const std::int32_t* rows, std::size_t columns,
                                                                std::size_t levels, std::uint32_t* cells) {
  if (columns < 8 || levels < 8) {
    write_columns(rows, columns, levels, cells);
    return;
  }
  for (std::size_t group = 0; group < levels; group += 8) {
    const std::size_t j = std::min(group, levels - 8);
    for (std::size_t block = 0; block < columns; block += 8) {
      const std::size_t i = std::min(block, columns - 8);
      write_column_block_avx2(rows + j * columns + i, columns, cells + i * levels + j, levels);
    }
  }
}
#endif

// Tables of at most 2^16 columns over depths below 2^15 (nearly every
// tree): 32-bit keys, whole levels computed as rows that the compiler
// vectorises (level j + 1 from level j: the minimum of a key and the one
// half a window to its right), then turned into columns.
[[gnu::always_inline]] inline void fill_narrow_rows(const std::uint32_t* __restrict depth, std::size_t columns,
                                                    std::size_t levels, std::int32_t* __restrict rows) noexcept {
  for (std::size_t i = 0; i < columns; ++i) {
    rows[i] = static_cast<std::int32_t>((depth[i] << 16) | (0xFFFFu - static_cast<std::uint32_t>(i)));
  }
  for (std::size_t j = 1; j < levels; ++j) {
    const std::size_t half = std::size_t{1} << (j - 1);
    const std::size_t fitting = columns - 2 * half + 1;
    const std::int32_t* __restrict previous = rows + (j - 1) * columns;
    std::int32_t* __restrict next = rows + j * columns;
    for (std::size_t i = 0; i < fitting; ++i) next[i] = std::min(previous[i], previous[i + half]);
    // The key of position 0.
    std::fill(next + fitting, next + columns, 0xFFFF);
  }
}

using NarrowTableBuild = void (*)(const std::uint32_t*, std::size_t, std::size_t, std::int32_t*, std::uint32_t*);

void build_narrow_portable(const std::uint32_t* depth, std::size_t columns, std::size_t levels, std::int32_t* rows,
                           std::uint32_t* cells) {
  fill_narrow_rows(depth, columns, levels, rows);
  write_columns(rows, columns, levels, cells);
}

// Compiled for wider vector units too, and the widest the processor has is
// chosen once (a minimum of eight keys is then one instruction). Not
// through target_clones: its resolver runs while the program is still being
// relocated, before a sanitizer's runtime is ready.
#if defined(TORVANE_X86_DISPATCH)
__attribute__((target("avx2"))) void build_narrow_avx2(const std::uint32_t* depth, std::size_t columns,
                                                       std::size_t levels, std::int32_t* rows, std::uint32_t* cells) {
  fill_narrow_rows(depth, columns, levels, rows);
  write_columns_avx2(rows, columns, levels, cells);
}

__attribute__((target("sse4.1"))) void build_narrow_sse41(const std::uint32_t* depth, std::size_t columns,
                                                          std::size_t levels, std::int32_t* rows,
                                                          std::uint32_t* cells) {
  fill_narrow_rows(depth, columns, levels, rows);
  write_columns(rows, columns, levels, cells);
}
#endif

NarrowTableBuild chosen_narrow_build() noexcept {
#if defined(TORVANE_X86_DISPATCH)
  if (may_use(InstructionSet::avx2)) return build_narrow_avx2;
  if (may_use(InstructionSet::sse41)) return build_narrow_sse41;
#endif
  return build_narrow_portable;
}

void build_narrow_table(const std::uint32_t* depth, std::size_t columns, std::size_t levels, std::uint32_t* cells,
                        std::vector<std::int32_t>& keys) {
  static const NarrowTableBuild chosen = chosen_narrow_build();
  keys.resize(levels * columns);
  chosen(depth, columns, levels, keys.data(), cells);
}

// Any other table: 64-bit keys, one row updated in place from the left,
// which reads each right half before it is overwritten.
void build_wide_table(const std::uint32_t* depth, std::size_t columns, std::size_t levels, std::uint32_t* cells,
                      std::vector<std::uint64_t>& keys) {
  keys.resize(columns);
  std::uint64_t* const row = keys.data();
  for (std::size_t i = 0; i < columns; ++i) {
    row[i] = (std::uint64_t{depth[i]} << 32) | static_cast<std::uint32_t>(~static_cast<std::uint32_t>(i));
    cells[i * levels] = static_cast<std::uint32_t>(i);
  }
  for (std::size_t j = 1; j < levels; ++j) {
    const std::size_t half = std::size_t{1} << (j - 1);
    const std::size_t fitting = columns - 2 * half + 1;
    std::uint32_t* cell = cells + j;
    for (std::uint64_t* left = row; left != row + fitting; ++left, cell += levels) {
      const std::uint64_t winner = std::min(*left, left[half]);
      *left = winner;
      *cell = ~static_cast<std::uint32_t>(winner);
    }
    for (std::size_t i = fitting; i < columns; ++i, cell += levels) *cell = 0;
  }
}

}  // namespace

TreeLCA LcaBuilder::build(const sylvex::Tree& tree, sylvex::BlockArena& arena, std::vector<TaxonVisit>& visits) {
  const std::size_t n = tree.node_count();
  if (n > sylvex::max_node_count) throw sylvex::InternalError("Tree too large to index");
  const std::size_t tour_size = 2 * n;
  const std::size_t columns = 2 * tree.num_nodes();
  const auto levels = static_cast<std::size_t>(std::bit_width(static_cast<std::uint32_t>(columns)));
  const std::size_t cells = checked_product(levels, columns);

  sylvex::BlockCursor cursor(arena.allocate(2 * sylvex::packed_bytes<std::uint32_t>(tour_size) +
                                    sylvex::packed_bytes<double>(tour_size) +
                                    sylvex::packed_bytes<std::uint32_t>(cells)));
  TreeLCA index;
  index.euler_tour = cursor.take<std::uint32_t>(tour_size);
  index.root_distance = cursor.take<double>(tour_size);
  index.depth = cursor.take<std::uint32_t>(tour_size);
  auto table = cursor.take<std::uint32_t>(cells);
  index.sparse_table = ColumnMajorArray<std::uint32_t>(table.data(), levels, columns);
  index.storage = arena.blocks();

  // The walk: every child link followed once, iteratively, so a caterpillar
  // of a million leaves needs no C++ stack. The tour holds one entry for the
  // root and two per child entered, so counting children bounds every write
  // to the tour and the stack at once; only links that loop can reach the
  // bound, and that is an internal error. One bound covers the links and
  // fields of every node read.
  const std::size_t linked = std::min({tree.first_child.size(), tree.next_sibling.size(), tree.branch_length.size(),
                                       tree.taxon.size()});
  const std::size_t children_limit = n - 1;
  check_index(0, linked);
  stack_.resize(n);
  // Room for a visit of every node, written through a pointer; trimmed to
  // the visits made after the walk.
  const std::size_t first_visit = visits.size();
  visits.resize(first_visit + n);
  // Local copies of every pointer, so that the stores below cannot be
  // taken to change them.
  Frame* const stack = stack_.data();
  TaxonVisit* __restrict visit_out = visits.data() + first_visit;
  const std::int32_t* const taxon = tree.taxon.data();
  const std::int32_t* const first_child = tree.first_child.data();
  const std::int32_t* const next_sibling = tree.next_sibling.data();
  const double* const branch_length = tree.branch_length.data();
  std::uint32_t* __restrict const tour = index.euler_tour.data();
  double* __restrict const distance = index.root_distance.data();
  std::uint32_t* __restrict const depth = index.depth.data();
  std::uint32_t node = 0;
  double node_distance = 0.0;
  std::size_t height = 0;  // the frames of the node's ancestors
  std::size_t children = 0;
  std::size_t next = 0;  // below tour_size: the children bound keeps it there
  const auto visit = [&] {
    tour[next] = node;
    distance[next] = node_distance;
    depth[next] = static_cast<std::uint32_t>(height);
    ++next;
  };
  const auto record_taxon = [&](std::int32_t id) {
    visit_out->taxon = static_cast<std::uint32_t>(id);
    visit_out->position = static_cast<TourPosition>(next);
    visit_out += id >= 0 ? 1 : 0;
  };
  record_taxon(taxon[0]);
  visit();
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
      record_taxon(taxon[entered]);
      visit();
      child = first_child[entered];
    } else {
      // The node is done: back up to its parent, and on to the next sibling.
      if (height == 0) break;
      child = next_sibling[node];
      const Frame& parent = stack[--height];
      node = parent.node;
      node_distance = parent.distance;
      visit();
    }
  }
  visits.resize(static_cast<std::size_t>(visit_out - visits.data()));
  std::fill(tour + next, tour + tour_size, 0u);
  std::fill(distance + next, distance + tour_size, 0.0);
  std::fill(depth + next, depth + tour_size, 0u);

  if (columns != 0) {
    check_index(columns - 1, tour_size);
    // A walk of n nodes is never deeper than n - 1.
    if (n <= 0x8000) {
      build_narrow_table(depth, columns, levels, table.data(), keys_);
    } else {
      build_wide_table(depth, columns, levels, table.data(), wide_keys_);
    }
  }
  return index;
}

void attach_taxon_positions(std::span<TreeLCA> lcas, std::span<const TaxonVisit> visits,
                            std::span<const std::size_t> visit_ends, std::size_t taxon_count,
                            sylvex::BlockArena& arena) {
  if (visit_ends.size() != lcas.size()) throw sylvex::InternalError("Taxon visits do not match the indexes");
  const std::size_t row_bytes = sylvex::packed_bytes<std::uint32_t>(taxon_count);
  std::byte* const rows = arena.allocate(checked_product(row_bytes, lcas.size()));
  std::size_t visit = 0;
  for (std::size_t k = 0; k < lcas.size(); ++k) {
    auto* row = std::launder(reinterpret_cast<std::uint32_t*>(rows + k * row_bytes));
    std::fill(row, row + taxon_count, absent_position);
    const std::size_t end = visit_ends[k];
    check_index(end, visits.size() + 1);
    for (; visit < end; ++visit) {
      check_index(visits[visit].taxon, taxon_count);
      row[visits[visit].taxon] = visits[visit].position;
    }
    lcas[k].taxon_position = sylvex::PackedArray<std::uint32_t>(row, taxon_count);
  }
}

TreeLCA construct_lca(const sylvex::TaxonSet& taxa, const sylvex::Tree& tree) {
  sylvex::BlockArena arena(0);
  LcaBuilder builder;
  std::vector<TaxonVisit> visits;
  TreeLCA index = builder.build(tree, arena, visits);
  const std::size_t ends[] = {visits.size()};
  attach_taxon_positions(std::span<TreeLCA>(&index, 1), visits, ends, taxa.len(), arena);
  return index;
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
