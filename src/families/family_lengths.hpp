#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace torvane::families {

// One rooted, tagged gene-family tree with its branch lengths, its nodes in
// post-order (children before their parent, the root last).
struct MeasuredFamily {
  std::span<const std::int32_t> left;          // first child, -1 at a leaf
  std::span<const std::int32_t> right;         // second child, -1 at a leaf
  std::span<const std::int32_t> leaf_species;  // a leaf's species (0..species-1), -1 elsewhere
  std::span<const std::int8_t> duplication;    // 1 at a duplication, 0 elsewhere
  std::span<const double> length;              // the length of the edge above each node
};

// The sums over the family's quartets that CASTLES-Pro turns into branch
// lengths, for each colouring of its species (`colours`: one row of
// `species` values a colouring, 0..3 for the groups a..d, -1 for none).
// For each of the topologies ab|cd, ac|bd, ad|bc, six sums are added to
// `sums` (18 a colouring): the quartets of one leaf of each colour that meet
// at a speciation in that topology, then the lengths of their internal
// paths, then the lengths from the a, b, c and d leaf to the internal path;
// summed over the speciations. Below a speciation a duplication counts as the
// mean of its two children, its edge joined to the kept one, and copies are
// counted whole: a colour of half a copy (held by one child only) makes no
// pairs, triples or quartets there, as ASTRAL-Pro 3 counts.
void add_quartet_length_sums(const MeasuredFamily& family, std::span<const std::int8_t> colours, std::size_t species,
                             std::span<double> sums);

}  // namespace torvane::families
