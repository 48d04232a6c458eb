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
// array, which a lookup touches once: a node-based map costs several
// dependent cache misses per lookup.
//
// A slot holds the name's bytes packed into two words with its length, so
// that a name of up to 16 bytes (nearly every taxon name) is found by
// comparing the slot alone, without reading the stored string; a longer
// name compares the stored string once its words and length match.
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
    const Key key = key_of(name);
    for (std::size_t slot = slot_hash(key, name) & mask_;; slot = (slot + 1) & mask_) {
      const Slot& candidate = slots_[slot];
      if (candidate.entry == 0) return end();
      if (candidate.head == key.head && candidate.tail == key.tail && candidate.size == key.size) {
        const auto index = static_cast<std::size_t>(candidate.entry) - 1;
        if (key.size <= 16 || entries_[index].first == name) {
          return entries_.begin() + static_cast<std::ptrdiff_t>(index);
        }
      }
    }
  }

  // Adds the name unless present; returns where it is and whether it was added.
  std::pair<const_iterator, bool> emplace(std::string name, std::size_t id);

 private:
  // The first and last bytes of a name, which are all of it up to 16 bytes:
  // two overlapping loads inside the name instead of a byte-by-byte copy.
  struct Key {
    std::uint64_t head;
    std::uint64_t tail;
    std::uint32_t size;  // the name's length, saturated: longer names compare their strings too
  };
  struct Slot {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::uint32_t size = 0;
    std::uint32_t entry = 0;  // the entry index plus one; 0 when empty
  };

  static Key key_of(std::string_view name) noexcept {
    const std::size_t n = name.size();
    const char* p = name.data();
    const auto size = static_cast<std::uint32_t>(n < 0xFFFFFFFFu ? n : 0xFFFFFFFFu);
    if (n >= 8) return Key{load<std::uint64_t>(p), load<std::uint64_t>(p + n - 8), size};
    if (n >= 4) {
      return Key{std::uint64_t{load<std::uint32_t>(p)} | (std::uint64_t{load<std::uint32_t>(p + n - 4)} << 32), 0,
                 size};
    }
    if (n == 0) return Key{0, 0, 0};
    // One to three bytes: first, middle and last cover them all.
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    return Key{std::uint64_t{bytes[0]} | (std::uint64_t{bytes[n / 2]} << 8) | (std::uint64_t{bytes[n - 1]} << 16), 0,
               size};
  }
  // A name of up to 16 bytes hashes its key in two multiplies; a longer
  // one hashes every byte, so that names alike at both ends do not collide.
  std::uint64_t slot_hash(const Key& key, std::string_view name) const noexcept {
    if (key.size > 16) return hash_(name);
    return hash_.mix(key.head, key.tail, key.size);
  }
  template <class Word>
  static Word load(const char* bytes) noexcept {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }

  void rehash(std::size_t slot_count);
  void place(std::string_view name, std::size_t index) noexcept;

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<value_type> entries_;
  KeyedStringHash hash_;
};

}  // namespace sylvex
