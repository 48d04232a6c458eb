#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sylvex {

// A decoding table for one canonical Huffman code of DEFLATE, read least
// significant bit first: a primary table indexed by the next `primary_bits`
// bits, and for longer codes subtables indexed by the bits after those.
//
// An entry packs what its symbol means with how long its code is:
// value << 16 | extra << 12 | kind << 8 | code length.
class HuffmanTable {
 public:
  enum Kind : std::uint32_t { literal = 0, base = 1, end_of_block = 2, link = 3, invalid = 4 };

  static constexpr std::uint32_t meaning(Kind kind, std::uint32_t value = 0, std::uint32_t extra = 0) noexcept {
    return value << 16 | extra << 12 | static_cast<std::uint32_t>(kind) << 8;
  }
  static constexpr std::uint32_t value(std::uint32_t entry) noexcept { return entry >> 16; }
  static constexpr std::uint32_t extra(std::uint32_t entry) noexcept { return (entry >> 12) & 0xF; }
  static constexpr std::uint32_t kind(std::uint32_t entry) noexcept { return (entry >> 8) & 0xF; }
  static constexpr unsigned length(std::uint32_t entry) noexcept { return entry & 0xFF; }

  // Which sets of code lengths are acceptable, as zlib has it: the
  // code-length code must be complete; the other two may also be a single
  // code of length one, and the distance code may be empty.
  enum class Alphabet { code_lengths, literal_lengths, distances };

  explicit HuffmanTable(unsigned primary_bits) : primary_bits_(primary_bits) {}

  // Builds the table of `count` symbols with the given code lengths (0 for
  // an unused symbol); meanings[s] is symbol s's meaning(). False when the
  // lengths do not form an acceptable code.
  bool build(const std::uint8_t* lengths, std::size_t count, const std::uint32_t* meanings, Alphabet alphabet);

  // The entry of the code at the low end of `bits`, which hold at least 15.
  std::uint32_t lookup(std::uint64_t bits) const noexcept {
    const std::uint32_t entry = entries_[bits & primary_mask()];
    if (kind(entry) != link) return entry;
    return entries_[value(entry) + ((bits >> primary_bits_) & ((std::uint64_t{1} << extra(entry)) - 1))];
  }

 private:
  std::size_t primary_mask() const noexcept { return (std::size_t{1} << primary_bits_) - 1; }

  unsigned primary_bits_;
  std::vector<std::uint32_t> entries_;
  std::vector<std::int32_t> subtable_of_prefix_;
};

}  // namespace sylvex
