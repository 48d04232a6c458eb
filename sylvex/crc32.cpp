/*
 * Builds its lookup tables at compile time and extends a checksum over a buffer, eight bytes a
 * step on little-endian machines and one byte at a time for the rest. A result can be passed back
 * in, so a stream may come in pieces of any size.
 */
#include "sylvex/crc32.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace sylvex {
namespace {

// Slicing by eight: table k advances a byte's contribution by k more bytes,
// so one step folds eight input bytes with eight independent lookups.
constexpr std::array<std::array<std::uint32_t, 256>, 8> make_tables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte;
    // The subtraction gives all ones when the low bit is set and zero otherwise, which applies the
    // polynomial without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    tables[0][byte] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::uint32_t previous = tables[k - 1][byte];
      tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr auto tables = make_tables();

}  // namespace

std::uint32_t update_crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t size) noexcept {
  // Undoes the inversion made on return, so that chained calls continue the same register.
  crc = ~crc;
  if constexpr (std::endian::native == std::endian::little) {
    while (size >= 8) {
      std::uint32_t low;
      std::uint32_t high;
      std::memcpy(&low, bytes, 4);
      std::memcpy(&high, bytes + 4, 4);
      low ^= crc;
      // The first byte has seven more after it in the step, hence table 7; the last has none,
      // hence table 0.
      crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
            tables[4][low >> 24] ^ tables[3][high & 0xFF] ^ tables[2][(high >> 8) & 0xFF] ^
            tables[1][(high >> 16) & 0xFF] ^ tables[0][high >> 24];
      bytes += 8;
      size -= 8;
    }
  }
  while (size-- != 0) crc = (crc >> 8) ^ tables[0][(crc ^ *bytes++) & 0xFF];
  return ~crc;
}

}  // namespace sylvex
