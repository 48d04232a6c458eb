/*
 * Decides in one pass which internal branches go and, when at least one does, rebuilds the node
 * arrays in place from copies of the old links, walking them with an explicit stack. The scratch
 * vectors are members, so their capacity carries over between calls, while the summary keeps
 * accumulating. The support and has_length arrays are read in the first pass and not rewritten, so
 * after a contraction they still follow the old numbering.
 */
#include "sylvex/branch_contraction.hpp"

#include <cmath>

#include "sylvex/tree.hpp"

namespace sylvex {
namespace {

// An unset limit matches nothing, and neither does NaN, so a node without a support is not picked
// by the support limit.
bool at_most(double value, const std::optional<double>& limit) noexcept { return limit && value <= *limit; }

// The smaller or larger of a running extreme (NaN while there is none) and a value.
double lower(double extreme, double value) noexcept { return std::isnan(extreme) || value < extreme ? value : extreme; }
double higher(double extreme, double value) noexcept {
  return std::isnan(extreme) || value > extreme ? value : extreme;
}

}  // namespace

void ContractionSummary::add(const ContractionSummary& other) noexcept {
  branches += other.branches;
  supports += other.supports;
  lengths += other.lengths;
  contracted += other.contracted;
  if (!std::isnan(other.min_support)) min_support = lower(min_support, other.min_support);
  if (!std::isnan(other.max_support)) max_support = higher(max_support, other.max_support);
}

std::size_t BranchContraction::contract(WorkingNodes nodes, const ContractionRule& rule) {
  const std::size_t n = nodes.count;
  picked_.assign(n, 0);
  bool any = false;
  for (std::size_t v = 1; v < n; ++v) {
    if (nodes.child_count[v] == 0 || nodes.taxon[v] >= 0) continue;
    ++summary_.branches;
    if (const double support = nodes.support[v]; !std::isnan(support)) {
      ++summary_.supports;
      summary_.min_support = lower(summary_.min_support, support);
      summary_.max_support = higher(summary_.max_support, support);
    }
    summary_.lengths += nodes.has_length[v];
    // Limits are inclusive: support 50 goes under a limit of 50.
    const bool pick = at_most(nodes.support[v], rule.support) ||
                      (nodes.has_length[v] != 0 && at_most(nodes.branch_length[v], rule.length));
    picked_[v] = pick ? 1 : 0;
    summary_.contracted += pick ? 1 : 0;
    any = any || pick;
  }
  if (!any) return n;

  // New ids overwrite slots whose old contents the walk may still need. The parent array needs no
  // copy because it is recomputed, not read.
  old_taxon_.assign(nodes.taxon, nodes.taxon + n);
  old_first_child_.assign(nodes.first_child, nodes.first_child + n);
  old_next_sibling_.assign(nodes.next_sibling, nodes.next_sibling + n);
  old_branch_length_.assign(nodes.branch_length, nodes.branch_length + n);
  last_child_.assign(n, no_node);
  stack_.clear();

  // The root keeps id 0 and its own fields but for its links.
  nodes.first_child[0] = no_node;
  nodes.next_sibling[0] = no_node;
  nodes.child_count[0] = 0;
  std::size_t count = 1;
  stack_.push_back(Frame{old_first_child_[0], 0, 0.0});
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (top.next_child == no_node) {
      stack_.pop_back();
      continue;
    }
    const auto old = static_cast<std::size_t>(top.next_child);
    // Step to the next sibling before pushing: push_back may move the stack's storage and leave
    // `top` dangling.
    top.next_child = old_next_sibling_[old];
    const double length = old_branch_length_[old] + top.carried;
    const std::int32_t new_parent = top.new_parent;
    // A picked node gets no id. Its children are walked next, ahead of its remaining siblings,
    // under the same new parent; if it had length 0.2, a child of length 0.3 ends with 0.5.
    if (picked_[old]) {
      stack_.push_back(Frame{old_first_child_[old], new_parent, length});
      continue;
    }
    const auto id = static_cast<std::int32_t>(count++);
    const auto v = static_cast<std::size_t>(id);
    nodes.taxon[v] = old_taxon_[old];
    nodes.parent[v] = new_parent;
    nodes.branch_length[v] = length;
    nodes.first_child[v] = no_node;
    nodes.next_sibling[v] = no_node;
    nodes.child_count[v] = 0;
    const auto p = static_cast<std::size_t>(new_parent);
    // last_child_ is indexed by new ids and lets a child be appended without walking its siblings.
    if (last_child_[p] == no_node) {
      nodes.first_child[p] = id;
    } else {
      nodes.next_sibling[static_cast<std::size_t>(last_child_[p])] = id;
    }
    last_child_[p] = id;
    ++nodes.child_count[p];
    stack_.push_back(Frame{old_first_child_[old], id, 0.0});
  }
  return count;
}

}  // namespace sylvex
