#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "sylvex/bit_input.hpp"
#include "sylvex/byte_source.hpp"
#include "sylvex/deflate_decoder.hpp"

namespace sylvex {

// The gzip magic bytes, which every gzip member starts with.
inline constexpr std::string_view gzip_magic = "\x1f\x8b";

// The decompressed bytes of a gzip stream read from another source: one
// member or several in a row, with zero bytes allowed after the last, as
// gzip(1) and Python's gzip module read them. A stream that is corrupt, cut
// short, followed by anything else, or whose CRC-32 or length disagrees with
// its data is a LoadFailure (corrupt_gzip).
class GzipSource final : public ByteSource {
 public:
  explicit GzipSource(ByteSource& compressed);

  std::string_view next_chunk() override;

 private:
  enum class State { member_header, member_data, ended };

  void read_member_header();
  void read_member_trailer();
  std::uint32_t header_byte();

  // Output keeps the last 32 KiB of history in front of each new chunk.
  static constexpr std::size_t window_ = 32 * 1024;
  static constexpr std::size_t chunk_ = 256 * 1024;

  BitInput input_;
  DeflateDecoder decoder_;
  std::unique_ptr<unsigned char[]> buffer_;
  unsigned char* out_;
  const unsigned char* member_start_;  // the current member's first byte, or the buffer's start
  State state_ = State::member_header;
  std::uint32_t crc_ = 0;
  std::uint32_t size_ = 0;  // of the current member, modulo 2^32 as gzip stores it
  std::uint32_t header_crc_ = 0;
};

}  // namespace sylvex
