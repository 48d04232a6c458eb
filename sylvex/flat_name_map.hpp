#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sylvex/keyed_string_hash.hpp"

namespace sylvex {

// A map from names to ids for the interning table: each key is a copy of
// its name, entries iterate in insertion order, and a lookup by
// std::string_view allocates nothing. Open addressing over one flat slot
// array, which a lookup touches once before comparing the one candidate
// name: a node-based map costs several dependent cache misses per lookup.
class FlatNameMap {
 public:
  using value_type = std::pair<std::string, std::size_t>;
  using const_iterator = std::vector<value_type>::const_iterator;
  using iterator = const_iterator;

  std::size_t size() const noexcept { return entries_.size(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

  const_iterator find(std::string_view name) const noexcept {
    if (slots_.empty()) return end();
    const std::uint64_t hash = hash_(name);
    const std::uint64_t tag = hash >> 32;
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const std::uint64_t entry = slots_[slot];
      if (entry == 0) return end();
      if ((entry >> 32) == tag) {
        const auto index = static_cast<std::size_t>(entry & 0xFFFFFFFFu) - 1;
        if (same_bytes(entries_[index].first, name)) return entries_.begin() + static_cast<std::ptrdiff_t>(index);
      }
    }
  }

  // Adds the name unless present; returns where it is and whether it was added.
  std::pair<const_iterator, bool> emplace(std::string name, std::size_t id);

 private:
  // Names are mostly short: compare up to 16 bytes with overlapping word
  // loads inside both strings instead of calling memcmp.
  static bool same_bytes(std::string_view stored, std::string_view name) noexcept {
    const std::size_t n = name.size();
    if (stored.size() != n) return false;
    const char* a = stored.data();
    const char* b = name.data();
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) return load<std::uint64_t>(a) == load<std::uint64_t>(b) &&
                       load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(b + n - 8);
    if (n >= 4) return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
                       load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(b + n - 4);
    // One to three bytes: first, middle and last cover them all.
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
  }
  template <class Word>
  static Word load(const char* bytes) noexcept {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }

  void rehash(std::size_t slot_count);
  void place(std::uint64_t hash, std::size_t index) noexcept;

  // A slot is 0 when empty, else the high half of the name's hash above the
  // entry index plus one.
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  std::vector<value_type> entries_;
  KeyedStringHash hash_;
};

}  // namespace sylvex
