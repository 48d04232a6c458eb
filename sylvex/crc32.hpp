#pragma once

#include <cstddef>
#include <cstdint>

namespace sylvex {

// Continues the CRC-32 of gzip and zlib (reflected polynomial 0xEDB88320)
// over `size` more bytes; start from 0.
std::uint32_t update_crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t size) noexcept;

}  // namespace sylvex
