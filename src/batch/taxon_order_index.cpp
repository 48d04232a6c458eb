#include "batch/taxon_order_index.hpp"

#include <algorithm>

#include "sylvex/internal_error.hpp"

namespace torvane {

TaxonOrderIndex build_taxon_order_index(const TreeCollectionWithLCA& collection, std::span<const std::uint32_t> taxa,
                                        std::size_t first_tree, std::size_t tree_count) {
  if (first_tree + tree_count > collection.lcas.size()) throw sylvex::InternalError("Tree block beyond the collection");
  const std::size_t m = taxa.size();
  TaxonOrderIndex index;
  index.taxon_count = m;
  index.first_tree = first_tree;
  index.tree_count = tree_count;
  index.rank.assign(tree_count * m, TaxonOrderIndex::absent);
  index.table.resize(tree_count);
  index.width.resize(tree_count);
  std::vector<std::uint64_t> present;  // tour position above local index
  present.reserve(m);
  for (std::size_t t = 0; t < tree_count; ++t) {
    const TreeLCA& lca = collection.lcas[first_tree + t];
    present.clear();
    for (std::size_t i = 0; i < m; ++i) {
      const TourPosition position = lca.position_of(taxa[i]);
      if (position != absent_position) present.push_back((std::uint64_t{position} << 32) | i);
    }
    // Ranks go into slot keys (slot_order_topology.hpp), which hold 29 bits.
    if (present.size() >= (std::size_t{1} << 29)) throw sylvex::InternalError("Too many taxa for ranks in slot keys");
    std::sort(present.begin(), present.end());
    std::uint32_t* ranks = index.rank.data() + t * m;
    for (std::size_t r = 0; r < present.size(); ++r) ranks[present[r] & 0xFFFFFFFFu] = static_cast<std::uint32_t>(r);

    const std::size_t width = present.empty() ? 0 : present.size() - 1;
    const auto levels = static_cast<std::size_t>(std::bit_width(width));
    index.table[t] = index.cells.size();
    index.width[t] = static_cast<std::uint32_t>(width);
    if (width == 0) continue;
    sylvex::check_index(present.back() >> 32, lca.column_count());
    const std::size_t base = index.cells.size();
    index.cells.resize(base + levels * width);
    std::uint32_t* level_zero = index.cells.data() + base;
    for (std::size_t k = 0; k < width; ++k) {
      level_zero[k] = lca.query_lca_ordered_unchecked(static_cast<TourPosition>(present[k] >> 32),
                                                      static_cast<TourPosition>(present[k + 1] >> 32))
                          .depth;
    }
    // Level j holds, at k, the minimum of the 2^j depths from k on (the
    // entries that would run past the end are never read).
    for (std::size_t j = 1; j < levels; ++j) {
      const std::uint32_t* below = index.cells.data() + base + (j - 1) * width;
      std::uint32_t* row = index.cells.data() + base + j * width;
      const std::size_t half = std::size_t{1} << (j - 1);
      for (std::size_t k = 0; k + 2 * half <= width; ++k) row[k] = std::min(below[k], below[k + half]);
    }
  }
  return index;
}

}  // namespace torvane
