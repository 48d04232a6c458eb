#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sylvex {

// A fast string hash keyed by a random per-process seed, so that the bucket
// layout of a name table cannot be predicted from the names alone. Transparent:
// a std::string_view looks up std::string keys without allocating.
class KeyedStringHash {
 public:
  using is_transparent = void;

  KeyedStringHash() noexcept : seed_(process_seed()) {}

  std::size_t operator()(std::string_view text) const noexcept { return hash(text, seed_); }
  std::size_t operator()(const std::string& text) const noexcept { return hash(std::string_view(text), seed_); }

  // Two words and a length, keyed: for callers that already hold a short
  // name packed into words.
  std::uint64_t mix(std::uint64_t first, std::uint64_t second, std::uint64_t length) const noexcept {
    return fold(fold(seed_ ^ first, 0xBF58476D1CE4E5B9ull) ^ second ^ (length * 0x9E3779B97F4A7C15ull),
                0x94D049BB133111EBull);
  }

  static std::uint64_t hash(std::string_view text, std::uint64_t seed) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t remaining = text.size();
    std::uint64_t state = seed ^ (remaining * 0x9E3779B97F4A7C15ull);
    while (remaining >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes, 8);
      state = fold(state ^ word, 0xBF58476D1CE4E5B9ull);
      bytes += 8;
      remaining -= 8;
    }
    return fold(state ^ tail_word(bytes, remaining), 0x94D049BB133111EBull);
  }

 private:
  // Multiply to 128 bits and fold the halves: every input bit reaches every
  // output bit in one step.
  __extension__ using Wide = unsigned __int128;
  static std::uint64_t fold(std::uint64_t a, std::uint64_t b) noexcept {
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  }

  // The last 0 to 7 bytes as one word, from at most two overlapping loads
  // inside them: a byte-by-byte copy would cost more than the rest of the
  // hash of a short name.
  static std::uint64_t tail_word(const unsigned char* bytes, std::size_t count) noexcept {
    if (count >= 4) {
      std::uint32_t first;
      std::uint32_t last;
      std::memcpy(&first, bytes, 4);
      std::memcpy(&last, bytes + count - 4, 4);
      return (std::uint64_t{first} << 32) | last;
    }
    if (count == 0) return 0;
    // One, two or three bytes: first, middle and last cover them all.
    return (std::uint64_t{bytes[0]} << 16) | (std::uint64_t{bytes[count / 2]} << 8) | bytes[count - 1];
  }

  static std::uint64_t process_seed() noexcept;

  std::uint64_t seed_;
};

}  // namespace sylvex
