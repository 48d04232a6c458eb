/*
 * Adds new names to the interning table and finds known ones, keeping the name with id k at
 * taxon_names[k].
 */
#include "sylvex/taxon_set.hpp"

#include "sylvex/internal_error.hpp"

namespace sylvex {

std::size_t TaxonSet::add(std::string_view name) {
  if (next_id >= capacity_limit) {
    throw InternalError("Too many distinct taxon names: a collection holds at most " + std::to_string(capacity_limit));
  }
  const std::size_t id = next_id;
  taxon_names.emplace_back(name);
  try {
    name_to_id.emplace(std::string(name), id);
  } catch (...) {
    taxon_names.pop_back();  // keep the two views of the set in step
    throw;
  }
  // Raised only after both insertions succeed, so a failed one leaves the id free for the next
  // name.
  next_id = id + 1;
  return id;
}

std::size_t TaxonSet::retrieve(std::string_view name) const {
  const auto found = name_to_id.find(name);
  if (found == name_to_id.end()) {
    throw InternalError("Taxon not found");
  }
  return found->second;
}

}  // namespace sylvex
