#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "lca/tree_lca.hpp"
#include "sylvex/internal_error.hpp"

namespace torvane {

// A handful of query positions in tour order, with the LCA of each pair of
// neighbours. In tour order the LCA of any run of positions is the
// shallowest neighbour LCA inside the run (a range minimum splits into the
// minima of its pieces), so N - 1 queries settle all N(N - 1)/2 pairs and
// every subset. Equal depths inside a run are the same node.
template <std::size_t N>
struct TourNeighbours {
  // One bit per compare-exchange of the sorting network, set when it swapped,
  // the first one highest; the pattern fixes which argument slot went where
  // (see slots_in_tour_order).
  std::uint32_t swaps = 0;
  std::array<TourPosition, N> position{};  // ascending
  std::array<LcaResult, N - 1> lca{};      // lca[k]: of position[k] and position[k + 1]
};

namespace detail {

// Sorting networks of the fewest compare-exchanges for four and five keys.
template <std::size_t N>
constexpr auto sorting_network() {
  if constexpr (N == 4) {
    return std::array<std::pair<std::uint8_t, std::uint8_t>, 5>{{{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}}};
  } else {
    static_assert(N == 5, "networks exist for four and five positions");
    return std::array<std::pair<std::uint8_t, std::uint8_t>, 9>{
        {{0, 1}, {3, 4}, {2, 4}, {2, 3}, {1, 4}, {0, 3}, {0, 2}, {1, 3}, {1, 2}}};
  }
}

template <std::size_t N>
inline constexpr std::size_t swap_patterns = std::size_t{1} << sorting_network<N>().size();

// Reports the first position, in argument order, that check_positions rejects.
template <std::size_t N>
[[noreturn, gnu::noinline, gnu::cold]] void fail_position_check(const TreeLCA& index,
                                                                const std::array<TourPosition, N>& positions) {
  for (const TourPosition p : positions) index.check_positions({p});
  throw sylvex::InternalError("Position check passed after failing");
}

}  // namespace detail

// For each swap pattern, the argument slot at each tour index: the network's
// swaps replayed on the slots 0..N-1.
template <std::size_t N>
inline constexpr auto slots_in_tour_order = [] {
  std::array<std::array<std::uint8_t, N>, detail::swap_patterns<N>> table{};
  for (std::size_t swaps = 0; swaps < table.size(); ++swaps) {
    std::array<std::uint8_t, N> slot{};
    for (std::size_t s = 0; s < N; ++s) slot[s] = static_cast<std::uint8_t>(s);
    std::size_t bit = detail::sorting_network<N>().size();
    for (const auto& [a, b] : detail::sorting_network<N>()) {
      if ((swaps >> --bit) & 1) std::swap(slot[a], slot[b]);
    }
    table[swaps] = slot;
  }
  return table;
}();

// Sorts `keys` ascending with the network, recording its swaps as
// TourNeighbours does. Conditional moves, not branches: which way a compare
// goes is data. The swap bits shift in from the right, first
// compare-exchange highest, so each costs an add of the compare's own flag.
template <std::size_t N, class Key>
[[gnu::always_inline]] inline std::uint32_t sort_with_swaps(std::array<Key, N>& keys) noexcept {
  std::uint32_t swaps = 0;
  for (const auto& [a, b] : detail::sorting_network<N>()) {
    const Key first = keys[a];
    const Key second = keys[b];
    const bool swap = second < first;
    keys[a] = swap ? second : first;
    keys[b] = swap ? first : second;
    swaps = swaps * 2 + static_cast<std::uint32_t>(swap);
  }
  return swaps;
}

// Fails as check_positions does unless every position is below
// index.column_count(): after sorting, one compare of the largest covers all.
// Always inlined: as a call its result goes through memory, which costs the
// classifiers a third of their time. Cell and Span as for
// TreeLCA::query_lca_ordered_as, when the caller has settled them for the
// tree (with_lca_reads); without them every query chooses for itself.
template <std::size_t N, class Cell, LcaSpan Span>
[[gnu::always_inline]] inline TourNeighbours<N> tour_neighbours_as(const TreeLCA& index,
                                                                   const std::array<TourPosition, N>& positions) {
  TourNeighbours<N> order;
  order.position = positions;
  order.swaps = sort_with_swaps(order.position);
  if (order.position[N - 1] >= index.column_count()) [[unlikely]] {
    detail::fail_position_check(index, positions);
  }
  for (std::size_t k = 0; k + 1 < N; ++k) {
    if constexpr (std::is_void_v<Cell>) {
      order.lca[k] = index.query_lca_ordered_unchecked(order.position[k], order.position[k + 1]);
    } else {
      order.lca[k] = index.query_lca_ordered_as<Cell, Span>(order.position[k], order.position[k + 1]);
    }
  }
  return order;
}

template <std::size_t N>
[[gnu::always_inline]] inline TourNeighbours<N> tour_neighbours(const TreeLCA& index,
                                                                const std::array<TourPosition, N>& positions) {
  return tour_neighbours_as<N, void, LcaSpan::any>(index, positions);
}

}  // namespace torvane
