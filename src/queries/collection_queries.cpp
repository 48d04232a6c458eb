#include "queries/collection_queries.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>

#include "lca/tour_neighbours.hpp"
#include "sylvex/internal_error.hpp"
#include "topology/induced_topology.hpp"
#include "topology/slot_order_topology.hpp"

namespace torvane {
namespace {

// About 1.5 MB of indexes.
constexpr std::size_t prefetch_above_slots = std::size_t{1} << 17;

// Calls visit.template operator()<Cell, Span>(tree id, index, positions) for
// every tree that holds all the taxa, in tree order. Cell and Span are the
// reads that fit the tree (with_lca_reads), chosen here once per tree so the
// body's lookups and queries do not branch on them; Cell is void for the
// trees that take the checked, general reads: every tree when a taxon is
// named twice, and a tree whose lookup an id is past (which then fails as
// the checked lookups do).
template <std::size_t N, class Visit>
void for_each_tree_with_taxa(const TreeCollectionWithLCA& collection, const TaxonIds<N>& ids, Visit&& visit) {
  std::size_t largest = 0;
  bool distinct = true;
  std::array<std::uint32_t, N> lookup{};
  for (std::size_t k = 0; k < N; ++k) {
    largest = std::max(largest, ids[k]);
    for (std::size_t j = 0; j < k; ++j) distinct &= ids[j] != ids[k];
    lookup[k] = static_cast<std::uint32_t>(ids[k]);
  }
  const TreeLCA* const lcas = collection.lcas.data();
  const std::size_t count = collection.lcas.size();
  // Indexes larger than a core's own cache wait on the lines each query
  // reads; asking for the next tree's while working on this one overlaps
  // the waits. Smaller ones only pay for the asking.
  // The size is judged from eight trees spread over the file: a pass over
  // every tree's record would cost small trees more than the asking.
  constexpr std::size_t samples = 8;
  std::size_t sampled_slots = 0;
  for (std::size_t k = 0; k < samples && count != 0; ++k)
    sampled_slots += lcas[k * (count - 1) / (samples - 1)].column_count();
  const bool ahead = sampled_slots / samples * count > prefetch_above_slots;
  for (std::size_t tree = 0; tree < count; ++tree) {
    if (ahead && tree + 1 < count) lcas[tree + 1].prefetch_queries_among(lookup);
    const TreeLCA& index = lcas[tree];
    if (!distinct || largest >= index.taxon_count()) [[unlikely]] {
      if (const auto positions = retrieve_tour_positions(index, ids)) {
        visit.template operator()<void, LcaSpan::any>(tree, index, *positions);
      }
      continue;
    }
    with_lca_reads(index, [&]<class Cell, bool Dense, LcaSpan Span>() {
      std::array<TourPosition, N> positions{};
      bool absent = false;
      for (std::size_t k = 0; k < N; ++k) {
        positions[k] = index.position_as<Cell, Dense>(lookup[k]);
        absent |= positions[k] == absent_position;
      }
      if (!absent) visit.template operator()<Cell, Span>(tree, index, positions);
    });
  }
}

// The tour order of the positions, with the LCA of each neighbouring pair.
template <std::size_t N, class Cell, LcaSpan Span>
[[gnu::always_inline]] inline TourNeighbours<N> neighbours_of(const TreeLCA& index,
                                                              const std::array<TourPosition, N>& positions) {
  if constexpr (std::is_void_v<Cell>) {
    return tour_neighbours<N>(index, positions);
  } else {
    return tour_neighbours_as<N, Cell, Span>(index, positions);
  }
}

// The column of a tree's count row (the code, or one past the last code when
// unresolved). With 16-bit cells and distinct taxa the positions become slot
// keys (slot_order_topology.hpp), whose plain sort orders the slots too, and
// every neighbour query is of two distinct entries; otherwise the sort
// records its swaps (tour_neighbours.hpp). Both read the same code tables.
template <std::size_t N, class Cell, LcaSpan Span>
[[gnu::always_inline]] inline std::uint8_t column_of(const TreeLCA& index,
                                                     const std::array<TourPosition, N>& positions) {
  if constexpr (std::is_same_v<Cell, std::uint16_t>) {
    // The lookup holds only entries' slots, 2e + 1, each checked against the
    // index when it was attached: a key's entry is its rank halved.
    std::array<std::uint32_t, N> keys{};
    for (std::size_t k = 0; k < N; ++k) keys[k] = slot_key(positions[k], static_cast<std::uint32_t>(k));
    sort_keys(keys);
    std::array<std::uint32_t, N - 1> depth{};
    for (std::size_t k = 0; k + 1 < N; ++k) {
      depth[k] =
          index.query_lca_of_entries_as<Cell, Span>(rank_of_key(keys[k]) / 2, rank_of_key(keys[k + 1]) / 2).depth;
    }
    if constexpr (N == 5) {
      return quintet_column_in_order(keys, depth);
    } else {
      return quartet_column_in_order(keys, depth[0], depth[1], depth[2]);
    }
  } else {
    const TourNeighbours<N> order = neighbours_of<N, Cell, Span>(index, positions);
    if constexpr (N == 5) {
      return quintet_column_of_neighbours([&order](std::size_t i) { return order.lca[i].depth; }, order.swaps);
    } else {
      return quartet_column_of_neighbours(order.lca[0].depth, order.lca[1].depth, order.lca[2].depth, order.swaps);
    }
  }
}

// Counts per column: the codes, then unresolved.
template <std::size_t Codes>
using ColumnCounts = std::array<std::size_t, Codes + 1>;

template <class Table>
constexpr bool columns_below(const Table& table, std::size_t limit) {
  for (const auto& row : table) {
    for (const std::uint8_t column : row) {
      if (column >= limit) return false;
    }
  }
  return true;
}
static_assert(columns_below(detail::quintet_columns_by_shape, ColumnCounts<15>{}.size()) &&
                  columns_below(detail::quintet_order_tables.columns, ColumnCounts<15>{}.size()) &&
                  columns_below(detail::quartet_columns_by_shape, ColumnCounts<3>{}.size()) &&
                  columns_below(detail::quartet_columns_by_order, ColumnCounts<3>{}.size()),
              "every column must index a row of counts");

template <std::size_t N, class Counts>
Counts tally_columns(const TreeCollectionWithLCA& collection, const TaxonIds<N>& ids) {
  ColumnCounts<std::tuple_size_v<Counts>> columns{};
  for_each_tree_with_taxa(
      collection, ids,
      [&]<class Cell, LcaSpan Span>(std::size_t, const TreeLCA& index, const std::array<TourPosition, N>& positions) {
        ++columns[column_of<N, Cell, Span>(index, positions)];
      });
  Counts counts{};
  std::copy_n(columns.begin(), counts.size(), counts.begin());
  return counts;
}

}  // namespace

QuintetCounts tally_single_quintet(const TreeCollectionWithLCA& collection, const TaxonIds<5>& ids) {
  return tally_columns<5, QuintetCounts>(collection, ids);
}

QuartetCounts tally_single_quartet(const TreeCollectionWithLCA& collection, const TaxonIds<4>& ids) {
  return tally_columns<4, QuartetCounts>(collection, ids);
}

CoalescenceProfile coalescence_times_by_topology(const TreeCollectionWithLCA& collection, const TaxonIds<5>& ids) {
  constexpr std::size_t codes = 15;
  constexpr std::size_t pairs = 10;
  if (collection.extras.size() != collection.lcas.size()) {
    throw sylvex::InternalError("Indexed collection: extras do not match the trees");
  }
  CoalescenceProfile profile{};
  for_each_tree_with_taxa(
      collection, ids,
      [&]<class Cell, LcaSpan Span>(std::size_t, const TreeLCA& index, const std::array<TourPosition, 5>& p) {
        const TourNeighbours<5> order = neighbours_of<5, Cell, Span>(index, p);
        const auto code =
            quintet_code_of_neighbours([&order](std::size_t i) { return order.lca[i].depth; }, order.swaps);
        if (!code) return;
        profile[*code] += 1.0;
        const PairDistances lengths = branch_length_distances_in_order(index, p, order);
        double* block = profile.data() + codes + pairs * *code;
        for (std::size_t k = 0; k < pairs; ++k) block[k] += lengths[k];
      });
  normalise_coalescence_profile(profile);
  return profile;
}

namespace {

// Divides every entry by the entries' sum (taken in index order), when that
// sum is positive; a zero or not-a-number sum leaves the entries as they are.
void normalise(std::span<double> entries) {
  double sum = 0.0;
  for (const double entry : entries) sum += entry;
  if (sum > 0.0) {
    for (double& entry : entries) entry /= sum;
  }
}

}  // namespace

void normalise_coalescence_profile(std::span<double, 165> profile) {
  constexpr std::size_t codes = 15;
  constexpr std::size_t pairs = 10;
  normalise(profile.subspan(0, codes));
  for (std::size_t code = 0; code < codes; ++code) normalise(profile.subspan(codes + pairs * code, pairs));
}

}  // namespace torvane
