#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace sylvex {

// The parser's working arrays of one tree, plus what contraction decides on.
struct WorkingNodes {
  std::int32_t* taxon;
  std::int32_t* parent;
  double* branch_length;
  std::int32_t* first_child;
  std::int32_t* next_sibling;
  std::int32_t* child_count;
  const double* support;           // NaN where the node has none
  const std::uint8_t* has_length;  // whether the text gave the node's length
  std::size_t count;
};

// Which internal branches go: support at most one limit, or a length the
// text gave of at most the other.
struct ContractionRule {
  std::optional<double> support;
  std::optional<double> length;
};

// What contraction saw of the internal branches (the root's excepted) of
// every tree it was given, before any went: so that a reader can tell a
// support limit that matched no label, or every label, from one that did
// what was meant.
struct ContractionSummary {
  std::uint64_t branches = 0;    // internal branches
  std::uint64_t supports = 0;    // of them, with a label read as a support
  std::uint64_t lengths = 0;     // of them, with a length in the text
  std::uint64_t contracted = 0;  // of them, picked by the rule
  // Over the supports read; NaN while there is none.
  double min_support = std::numeric_limits<double>::quiet_NaN();
  double max_support = std::numeric_limits<double>::quiet_NaN();

  void add(const ContractionSummary& other) noexcept;
};

// Contracts, in place, the branch above every internal node that the rule
// picks, except the root and nodes that hold a taxon: the node's children
// take its place among its siblings, in order, and each adds its length to
// theirs, so every remaining node keeps its distance from the root. Picks
// are made on the text's own supports and lengths, so a chain of picked
// nodes goes at once. The nodes are renumbered in preorder of the child
// links; nodes those links do not reach (the part after a ',' at the top
// level) are dropped. Returns the new node count; without picks nothing changes.
class BranchContraction {
 public:
  std::size_t contract(WorkingNodes nodes, const ContractionRule& rule);

  // Totals over every call so far.
  const ContractionSummary& summary() const noexcept { return summary_; }

 private:
  struct Frame {
    std::int32_t next_child;
    std::int32_t new_parent;  // the new id the node's children hang from
    double carried;           // length the children add to theirs
  };

  std::vector<std::int32_t> old_taxon_;
  std::vector<std::int32_t> old_first_child_;
  std::vector<std::int32_t> old_next_sibling_;
  std::vector<double> old_branch_length_;
  std::vector<std::uint8_t> picked_;
  std::vector<std::int32_t> last_child_;
  std::vector<Frame> stack_;
  ContractionSummary summary_;
};

}  // namespace sylvex
