/*
 * Adds names to an insertion-ordered entry vector indexed by an open-addressed slot array, growing
 * the slots before appending, since rehash places every stored entry and would index the new one
 * twice.
 */
#include "sylvex/flat_name_map.hpp"

#include "sylvex/internal_error.hpp"

namespace sylvex {

std::pair<FlatNameMap::const_iterator, bool> FlatNameMap::emplace(std::string name, std::size_t id) {
  if (const auto found = find(name); found != end()) return {found, false};
  // Entry indexes plus one fill a 32-bit field of a slot.
  if (entries_.size() >= 0xFFFFFFFEu) throw InternalError("Name table full");
  // At most half full, so probe runs stay short.
  if (2 * (entries_.size() + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
  entries_.emplace_back(std::move(name), id);
  place(entries_.back().first, entries_.size() - 1);
  return {entries_.end() - 1, true};
}

// slot_count must be a power of two for mask_ to wrap a probe; the ninth name makes 16 slots 32.
void FlatNameMap::rehash(std::size_t slot_count) {
  slots_.assign(slot_count, Slot{});
  mask_ = slot_count - 1;
  for (std::size_t index = 0; index < entries_.size(); ++index) place(entries_[index].first, index);
}

// Needs an absent name and an empty slot, or the probe would never end.
void FlatNameMap::place(std::string_view name, std::size_t index) noexcept {
  const Key key = key_of(name);
  std::size_t slot = slot_hash(key, name) & mask_;
  while (slots_[slot].entry != 0) slot = (slot + 1) & mask_;
  slots_[slot] = Slot{key.head, key.tail, key.size, static_cast<std::uint32_t>(index + 1)};
}

}  // namespace sylvex
