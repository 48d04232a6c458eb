#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sylvex/flat_name_map.hpp"

namespace sylvex {

// Ids live in 32-bit signed fields of a Tree, so a collection holds fewer
// than 2^31 distinct names.
inline constexpr std::size_t max_taxon_count = 0x7FFFFFFF;

// The interning table of one tree file: every distinct leaf name gets a dense
// id, in order of first appearance, shared by all trees of the file.
struct TaxonSet {
  FlatNameMap name_to_id;  // name -> id; each key is a copy of the name
  std::vector<std::string> taxon_names;
  std::size_t next_id = 0;
  std::size_t capacity_limit = max_taxon_count;

  TaxonSet() = default;
  // A set that refuses to grow beyond `limit` names.
  explicit TaxonSet(std::size_t limit) : capacity_limit(limit) {}

  // The id of `name`, interning it first if it is new. Looking up a known
  // name allocates nothing; it is inline, since the parser does it for
  // every leaf.
  std::size_t request(std::string_view name) {
    if (const auto found = name_to_id.find(name); found != name_to_id.end()) [[likely]]
      return found->second;
    return add(name);
  }

  // The id of a known name; an unknown one is the internal error
  // "Taxon not found".
  std::size_t retrieve(std::string_view name) const;

  std::size_t len() const noexcept { return next_id; }

 private:
  [[gnu::noinline]] std::size_t add(std::string_view name);
};

}  // namespace sylvex
