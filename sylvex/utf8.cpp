#include "sylvex/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace sylvex {

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    // Newick text is mostly ASCII: skip it 32 bytes at a time, then 8.
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    while (end - p >= 32) {
      std::uint64_t words[4];
      std::memcpy(words, p, 32);
      if ((words[0] | words[1] | words[2] | words[3]) & high_bits) break;
      p += 32;
    }
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & high_bits) break;
      p += 8;
    }
    // Fewer than eight left: the input's last eight bytes cover them.
    if (end - p < 8 && bytes.size() >= 8) {
      std::uint64_t last;
      std::memcpy(&last, end - 8, 8);
      if ((last & high_bits) == 0) return true;
    }
    if (p == end) break;
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    // The allowed range of the second byte depends on the lead byte; this is
    // what excludes overlong forms, surrogates and code points past U+10FFFF.
    std::ptrdiff_t length;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3;
      second_low = 0xA0;
    } else if (lead == 0xED) {
      length = 3;
      second_high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      length = 3;
    } else if (lead == 0xF0) {
      length = 4;
      second_low = 0x90;
    } else if (lead == 0xF4) {
      length = 4;
      second_high = 0x8F;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = 4;
    } else {
      return false;
    }
    if (end - p < length) return false;
    if (p[1] < second_low || p[1] > second_high) return false;
    for (std::ptrdiff_t k = 2; k < length; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
    }
    p += length;
  }
  return true;
}

}  // namespace sylvex
