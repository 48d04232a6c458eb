#include "sylvex/keyed_string_hash.hpp"

#include <random>

namespace sylvex {

std::uint64_t KeyedStringHash::process_seed() noexcept {
  static const std::uint64_t seed = []() -> std::uint64_t {
    try {
      std::random_device device;
      return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
      // No entropy source: fall back to an address, which ASLR still varies.
      return reinterpret_cast<std::uint64_t>(&seed) * 0x9E3779B97F4A7C15ull;
    }
  }();
  return seed | 1;
}

}  // namespace sylvex
