#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "lca/tree_collection_with_lca.hpp"
#include "sylvex/internal_error.hpp"

namespace torvane {

template <std::size_t N>
using TaxonIds = std::array<std::size_t, N>;

using QuintetCounts = std::array<std::size_t, 15>;
using QuartetCounts = std::array<std::size_t, 3>;

// Entries 0-14: share of qualifying trees per quintet code. Entries
// 15 + 10c + k: pair k's share of the summed path lengths of code c.
using CoalescenceProfile = std::array<double, 165>;

// Looks up every name, first to last; an unknown one is "Taxon not found".
template <std::size_t N>
TaxonIds<N> retrieve_taxon_ids(const sylvex::TaxonSet& taxa, const std::array<std::string_view, N>& names) {
  TaxonIds<N> ids{};
  for (std::size_t k = 0; k < N; ++k) ids[k] = taxa.retrieve(names[k]);
  return ids;
}

// The tour positions of the taxa in one tree, or nothing when any of them
// is absent from it (position 0).
template <std::size_t N>
std::optional<std::array<TourPosition, N>> retrieve_tour_positions(const TreeLCA& index, const TaxonIds<N>& ids) {
  std::array<TourPosition, N> positions{};
  for (std::size_t k = 0; k < N; ++k) {
    positions[k] = index.position_of(ids[k]);
    if (positions[k] == absent_position) return std::nullopt;
  }
  return positions;
}

// Counts, over every tree that holds all the taxa and resolves them, how
// many show each topology. Other trees are passed over.
QuintetCounts tally_single_quintet(const TreeCollectionWithLCA& collection, const TaxonIds<5>& ids);
QuartetCounts tally_single_quartet(const TreeCollectionWithLCA& collection, const TaxonIds<4>& ids);

// Topology shares and, per topology, how the summed pairwise path lengths
// divide among the ten pairs. Sums run in index order; a block whose sum is
// not positive (zero, or not a number) keeps its raw sums.
CoalescenceProfile coalescence_times_by_topology(const TreeCollectionWithLCA& collection, const TaxonIds<5>& ids);

// Turns the per-code tree counts and path-length sums of a profile into the
// shares above, in place.
void normalise_coalescence_profile(std::span<double, 165> profile);

}  // namespace torvane
