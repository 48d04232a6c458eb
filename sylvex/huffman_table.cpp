/*
 * Turns a list of code lengths into the flat array that lookup indexes with raw input bits. build
 * counts the codes of each length and rejects unacceptable sets, then sizes the table, numbers the
 * codes and writes each symbol's entry wherever its bits can occur. Rejections come before
 * entries_ is changed, so a false result leaves the earlier table in place.
 */
#include "sylvex/huffman_table.hpp"

#include <array>

namespace sylvex {
namespace {

constexpr unsigned max_code_length = 15;

// The input delivers a code's first bit lowest, so 110 must be indexed as 011.
std::uint32_t reversed(std::uint32_t code, unsigned length) noexcept {
  std::uint32_t result = 0;
  for (unsigned i = 0; i < length; ++i) {
    result = (result << 1) | (code & 1u);
    code >>= 1;
  }
  return result;
}

}  // namespace

bool HuffmanTable::build(const std::uint8_t* lengths, std::size_t count, const std::uint32_t* meanings,
                         Alphabet alphabet) {
  std::array<std::uint32_t, max_code_length + 1> per_length{};
  for (std::size_t s = 0; s < count; ++s) {
    if (lengths[s] > max_code_length) return false;
    ++per_length[lengths[s]];
  }
  per_length[0] = 0;  // unused symbols take no code
  unsigned longest = 0;
  std::int64_t left = 1;  // codes of the current length still unassigned
  for (unsigned length = 1; length <= max_code_length; ++length) {
    // Lengths 1, 2, 2 leave 1, then 0: a complete code. Lengths 1, 1, 1 give -1.
    left = 2 * left - per_length[length];
    if (left < 0) return false;  // over-subscribed
    if (per_length[length] != 0) longest = length;
  }
  if (longest == 0 && alphabet == Alphabet::code_lengths) return false;
  if (left > 0 && longest != 0 && (alphabet == Alphabet::code_lengths || longest != 1)) return false;  // incomplete

  const std::size_t primary_size = std::size_t{1} << primary_bits_;
  const unsigned sub_bits = longest > primary_bits_ ? longest - primary_bits_ : 0;
  // Room for one subtable per long code is the upper bound; codes with the same prefix share one.
  std::size_t long_codes = 0;
  for (unsigned length = primary_bits_ + 1; length <= longest; ++length) long_codes += per_length[length];
  // Every unassigned bit pattern, and the whole table of an empty code, decodes as invalid.
  entries_.assign(primary_size + (long_codes << sub_bits), meaning(invalid) | 1u);
  subtable_of_prefix_.assign(sub_bits != 0 ? primary_size : 0, -1);
  std::size_t next_subtable = primary_size;

  std::array<std::uint32_t, max_code_length + 2> next_code{};
  // With lengths 2, 1, 3, 3 the first codes are 0, 10 and 110, so the symbols get 10, 0, 110 and
  // 111.
  std::uint32_t code = 0;
  for (unsigned length = 1; length <= max_code_length; ++length) {
    code = (code + per_length[length - 1]) << 1;
    next_code[length] = code;
  }
  for (std::size_t s = 0; s < count; ++s) {
    const unsigned length = lengths[s];
    if (length == 0) continue;
    const std::uint32_t bits = reversed(next_code[length]++, length);
    const std::uint32_t entry = meanings[s] | length;
    if (length <= primary_bits_) {
      // Bits above the code belong to later input, so every value of them needs the entry: with 4
      // primary bits, 011 fills 3 and 11.
      for (std::size_t i = bits; i < primary_size; i += std::size_t{1} << length) entries_[i] = entry;
      continue;
    }
    const std::size_t prefix = bits & primary_mask();
    if (subtable_of_prefix_[prefix] < 0) {
      subtable_of_prefix_[prefix] = static_cast<std::int32_t>(next_subtable);
      entries_[prefix] = meaning(link, static_cast<std::uint32_t>(next_subtable), sub_bits) | primary_bits_;
      next_subtable += std::size_t{1} << sub_bits;
    }
    const auto start = static_cast<std::size_t>(subtable_of_prefix_[prefix]);
    for (std::size_t i = bits >> primary_bits_; i < (std::size_t{1} << sub_bits);
         i += std::size_t{1} << (length - primary_bits_)) {
      entries_[start + i] = entry;
    }
  }
  return true;
}

}  // namespace sylvex
