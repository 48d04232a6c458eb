#include "queries/collection_queries.hpp"

#include <span>

#include "sylvex/internal_error.hpp"
#include "topology/topology.hpp"

namespace torvane {
namespace {

// Calls visit(tree id, positions) for every tree that holds all the taxa, in
// tree order.
template <std::size_t N, class Visit>
void for_each_tree_with_taxa(const TreeCollectionWithLCA& collection, const TaxonIds<N>& ids, Visit&& visit) {
  const std::vector<TreeLCA>& lcas = collection.lcas;
  const std::size_t count = lcas.size();
  for (std::size_t tree = 0; tree < count; ++tree) {
    if (const auto positions = retrieve_tour_positions(lcas[tree], ids)) visit(tree, *positions);
  }
}

}  // namespace

QuintetCounts tally_single_quintet(const TreeCollectionWithLCA& collection, const TaxonIds<5>& ids) {
  QuintetCounts counts{};
  for_each_tree_with_taxa(collection, ids, [&](std::size_t tree, const std::array<TourPosition, 5>& p) {
    const TreeLCA& index = collection.lcas[tree];
    if (const auto code = retrieve_quintet_topology(index, p)) {
      sylvex::check_index(*code, counts.size());
      ++counts[*code];
    }
  });
  return counts;
}

QuartetCounts tally_single_quartet(const TreeCollectionWithLCA& collection, const TaxonIds<4>& ids) {
  QuartetCounts counts{};
  for_each_tree_with_taxa(collection, ids, [&](std::size_t tree, const std::array<TourPosition, 4>& p) {
    const TreeLCA& index = collection.lcas[tree];
    if (const auto code = retrieve_quartet_topology(index, p)) {
      sylvex::check_index(*code, counts.size());
      ++counts[*code];
    }
  });
  return counts;
}

CoalescenceProfile coalescence_times_by_topology(const TreeCollectionWithLCA& collection, const TaxonIds<5>& ids) {
  constexpr std::size_t codes = 15;
  constexpr std::size_t pairs = 10;
  if (collection.extras.size() != collection.lcas.size()) {
    throw sylvex::InternalError("Indexed collection: extras do not match the trees");
  }
  CoalescenceProfile profile{};
  for_each_tree_with_taxa(collection, ids, [&](std::size_t tree, const std::array<TourPosition, 5>& p) {
    const TreeLCA& index = collection.lcas[tree];
    const auto code = retrieve_quintet_topology(index, p);
    if (!code) return;
    sylvex::check_index(*code, codes);
    profile[*code] += 1.0;
    const PairDistances lengths =
        collection.extras[tree].retrieve_branch_length_distances(index, p[0], p[1], p[2], p[3], p[4]);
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
