#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sylvex/taxon_set.hpp"
#include "sylvex/tree.hpp"

namespace sylvex {

// Reads the Newick text of one tree in a single pass with one character of
// look-ahead. Lenient by design: structure is never checked, and the only
// failure is a branch length that is not a number.
//
// The parser keeps its working arrays between calls, so that a loader that
// reads many lines reuses their capacity; every returned Tree gets arrays of
// exactly its node count. The working arrays only grow: their common size is
// the capacity, and node_count_ says how much of it the current tree uses.
class NewickParser {
 public:
  explicit NewickParser(std::size_t node_limit = max_node_count) : node_limit_(node_limit) {}

  Tree parse(TaxonSet& taxa, std::string_view text);

 private:
  std::int32_t create_node(std::int32_t parent);
  [[gnu::cold, gnu::noinline]] void make_room();
  void grow();
  Tree finish() const;

  std::size_t node_limit_;
  std::size_t node_count_ = 0;
  std::size_t room_ = 0;  // nodes creatable before make_room: capacity, capped at the limit
  std::vector<std::int32_t> taxon_;
  std::vector<std::int32_t> parent_;
  std::vector<double> branch_length_;
  std::vector<std::int32_t> first_child_;
  std::vector<std::int32_t> next_sibling_;
  std::vector<std::int32_t> child_count_;
};

// Parses one tree, interning its leaf names in `taxa`.
Tree parse_newick(TaxonSet& taxa, std::string_view text);

}  // namespace sylvex
