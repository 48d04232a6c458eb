#include "lca/deepest_pair.hpp"

#include "lca/node_counter.hpp"
#include "sylvex/internal_error.hpp"

namespace torvane {

std::optional<SlotPair> select_deepest_pair(std::span<const PairRecord> records,
                                            const TreeLCA& index) {
  constexpr std::size_t max_records = 10;
  if (records.empty() || records.size() > max_records) {
    throw sylvex::InternalError("Deepest-pair selection over " + std::to_string(records.size()) +
                                " records");
  }
  const auto node_at = [&index](std::uint32_t position) {
    sylvex::check_index(position, index.euler_tour.size());
    return index.euler_tour[position];
  };

  const PairRecord* best = &records[0];
  NodeCounter<max_records> nodes_at_maximum;
  nodes_at_maximum.increment(node_at(best->lca_position));
  for (const PairRecord& record : records.subspan(1)) {
    if (record.lca_depth > best->lca_depth) {
      best = &record;
      nodes_at_maximum.clear();
      nodes_at_maximum.increment(node_at(record.lca_position));
    } else if (record.lca_depth == best->lca_depth) {
      nodes_at_maximum.increment(node_at(record.lca_position));
    }
  }
  if (nodes_at_maximum.has_repeat()) return std::nullopt;
  return SlotPair{best->first_slot, best->second_slot, best->lca_position};
}

}  // namespace torvane
