#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "lca/tour_neighbours.hpp"
#include "topology/topology_codes.hpp"

// Classification of a subset whose members are known by their ranks in tour
// order, for loops that classify one subset after another in a tree: each
// member is one word, its rank above its argument slot, so a sort of plain
// words orders ranks and slots together, and the slots' order then indexes
// the code table directly. The answer is a column of a count row: the code,
// or one past the last code when the tree leaves the taxa unresolved.
//
// The functions are static: the vector kernels, each compiled for its own
// instruction set, include this header too, and must not share code.
namespace torvane {

// A member as one sortable word; ranks stay below 2^29.
static constexpr std::uint32_t slot_key(std::uint32_t rank, std::uint32_t slot) { return rank << 3 | slot; }
static constexpr std::uint32_t rank_of_key(std::uint32_t key) { return key >> 3; }

// Sorts the keys with the network of tour_neighbours.hpp, by min and max.
template <std::size_t N>
[[gnu::always_inline]] static inline void sort_keys(std::array<std::uint32_t, N>& keys) noexcept {
  static constexpr auto network = detail::sorting_network<N>();
  for (std::size_t e = 0; e < network.size(); ++e) {
    const std::uint32_t first = keys[network[e].first];
    const std::uint32_t second = keys[network[e].second];
    keys[network[e].first] = first < second ? first : second;
    keys[network[e].second] = first < second ? second : first;
  }
}

namespace detail {

// The slots at tour indexes 0 .. N - 2, as digits of base N (the last slot
// is the one left over).
template <std::size_t N>
inline constexpr std::size_t slot_orders = N == 4 ? 64 : 625;

template <std::size_t N>
[[gnu::always_inline]] static inline std::size_t slot_order(const std::array<std::uint32_t, N>& keys) noexcept {
  std::size_t order = 0;
  for (std::size_t k = N - 1; k-- > 0;) order = order * N + (keys[k] & 7u);
  return order;
}

// The slots an order names, or nothing when it repeats a slot (such orders
// never occur and their table entries are never read).
template <std::size_t N>
static constexpr bool slots_of_order(std::size_t order, std::array<std::uint8_t, N>& slots) {
  unsigned seen = 0;
  for (std::size_t k = 0; k + 1 < N; ++k, order /= N) {
    slots[k] = static_cast<std::uint8_t>(order % N);
    seen |= 1u << slots[k];
  }
  if (std::popcount(seen) != N - 1) return false;
  slots[N - 1] = static_cast<std::uint8_t>(std::countr_zero(~seen));
  return true;
}

// Four tour-ordered members with neighbour depths l, m, r: the middle
// neighbour LCA above the deeper outer one splits off the outer pairs
// (state 0), below it the middle pair (1), level with it nothing (2).
static constexpr std::size_t quartet_state(std::uint32_t left, std::uint32_t middle, std::uint32_t right) {
  const std::uint32_t outer = left > right ? left : right;
  return middle < outer ? 0 : middle > outer ? 1 : 2;
}

inline constexpr auto quartet_columns_by_order = [] {
  std::array<std::array<std::uint8_t, slot_orders<4>>, 3> columns{};
  for (auto& row : columns) row.fill(3);
  for (std::size_t order = 0; order < slot_orders<4>; ++order) {
    std::array<std::uint8_t, 4> slots{};
    if (!slots_of_order(order, slots)) continue;
    columns[0][order] = quartet_code_of_split(quartet_slot_bit(slots[0]) | quartet_slot_bit(slots[1]));
    columns[1][order] = quartet_code_of_split(quartet_slot_bit(slots[1]) | quartet_slot_bit(slots[2]));
  }
  return columns;
}();

// The five splits five tour-ordered members can show, as tour-index masks:
// {0,1}, {1,2}, {2,3}, {3,4} and {1,2,3}. Each is an interval of the order
// or the complement of one, since a node's members are consecutive in tour.
inline constexpr std::uint8_t quintet_tour_splits[5] = {0b00011, 0b00110, 0b01100, 0b11000, 0b01110};

// Which of them hold, from the neighbour depths d0..d3: a run i..j of
// members is all that lies below its LCA (at the run's shallowest inner
// depth) exactly when both depths just outside the run are shallower.
[[gnu::always_inline]] static inline unsigned quintet_split_mask(const std::array<std::uint32_t, 4>& d) noexcept {
  const auto larger = [](std::uint32_t a, std::uint32_t b) { return a > b ? a : b; };
  const auto smaller = [](std::uint32_t a, std::uint32_t b) { return a < b ? a : b; };
  const unsigned first_pair =
      unsigned{d[0] > d[1]} | unsigned{smaller(d[2], d[3]) > d[1]};  // run 0-1, or its complement 2-4
  const unsigned second_pair = d[1] > larger(d[0], d[2]);
  const unsigned third_pair = d[2] > larger(d[1], d[3]);
  const unsigned last_pair =
      unsigned{d[3] > d[2]} | unsigned{smaller(d[0], d[1]) > d[2]};  // run 3-4, or its complement 0-2
  const unsigned middle_three = smaller(d[1], d[2]) > larger(d[0], d[3]);
  return first_pair | second_pair << 1 | third_pair << 2 | last_pair << 3 | middle_three << 4;
}

static constexpr bool compatible(unsigned a, unsigned b) {
  return (a & b) == 0 || (a & ~b & 31u) == 0 || (~a & b & 31u) == 0 || (~a & ~b & 31u) == 0;
}

// The shapes (pairs of splits that hold together) and, per shape, the code
// under every slot order; masks that are no shape map to the last row,
// which holds the unresolved column.
struct QuintetOrderTables {
  std::array<std::uint8_t, 32> shape_of_mask{};
  std::array<std::array<std::uint8_t, slot_orders<5>>, 8> columns{};
};

inline constexpr QuintetOrderTables quintet_order_tables = [] {
  QuintetOrderTables tables;
  constexpr std::uint8_t unresolved_row = 7;
  std::size_t shapes = 0;
  for (unsigned mask = 0; mask < 32; ++mask) {
    tables.shape_of_mask[mask] = unresolved_row;
    if (std::popcount(mask) != 2) continue;
    const unsigned a = quintet_tour_splits[std::countr_zero(mask)];
    const unsigned b = quintet_tour_splits[31 - std::countl_zero(mask)];
    if (!compatible(a, b)) continue;
    tables.shape_of_mask[mask] = static_cast<std::uint8_t>(shapes);
    tables.columns[shapes].fill(15);
    for (std::size_t order = 0; order < slot_orders<5>; ++order) {
      std::array<std::uint8_t, 5> slots{};
      if (!slots_of_order(order, slots)) continue;
      unsigned sides[2] = {0, 0};
      for (std::size_t k = 0; k < 5; ++k) {
        if ((a >> k) & 1u) sides[0] |= quintet_slot_bit(slots[k]);
        if ((b >> k) & 1u) sides[1] |= quintet_slot_bit(slots[k]);
      }
      const std::uint8_t code =
          quintet_code_of_splits(canonical_quintet_split(sides[0]), canonical_quintet_split(sides[1]));
      if (code == no_code) throw "two compatible splits that no five-taxon tree has";
      tables.columns[shapes][order] = code;
    }
    ++shapes;
  }
  if (shapes != 5) throw "five resolved shapes of five tour-ordered members";
  tables.columns[unresolved_row].fill(15);
  return tables;
}();

}  // namespace detail

// The column of four sorted keys whose tour neighbours' LCAs have depths
// left, middle and right: codes 0-2, or 3 when unresolved.
[[gnu::always_inline]] static inline std::uint8_t quartet_column_in_order(const std::array<std::uint32_t, 4>& keys,
                                                                          std::uint32_t left, std::uint32_t middle,
                                                                          std::uint32_t right) noexcept {
  return detail::quartet_columns_by_order[detail::quartet_state(left, middle, right)][detail::slot_order(keys)];
}

// The column of five sorted keys from their neighbour depths: codes 0-14,
// or 15 when unresolved.
[[gnu::always_inline]] static inline std::uint8_t quintet_column_in_order(
    const std::array<std::uint32_t, 5>& keys, const std::array<std::uint32_t, 4>& depth) noexcept {
  const std::uint8_t shape = detail::quintet_order_tables.shape_of_mask[detail::quintet_split_mask(depth)];
  return detail::quintet_order_tables.columns[shape][detail::slot_order(keys)];
}

}  // namespace torvane
