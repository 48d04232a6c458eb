#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "sylvex/byte_source.hpp"

namespace sylvex {

// The bits of a byte stream, least significant bit of each byte first, as
// DEFLATE reads them. Bytes are copied from the source into a buffer of its
// own, so that the decoder's fast loop can read words without minding where
// the source's chunks end. Past the end of the stream come zero bits, and
// overran() tells when any of them were used.
class BitInput {
 public:
  explicit BitInput(ByteSource& source);

  // Real bytes still unread in the buffer, beyond the bits already taken in.
  std::size_t buffered_bytes() const noexcept { return end_ - pos_; }
  // Tops the buffer up from the source; false once the source has ended.
  bool fill();

  // At least 56 bits available; needs eight buffered bytes.
  void refill_fast() noexcept {
    std::uint64_t word;
    std::memcpy(&word, buffer_.get() + pos_, 8);
    bits_ |= word << count_;
    pos_ += (63 - count_) >> 3;
    count_ |= 56;
  }
  // At least 56 bits available, anywhere in the stream.
  void refill() {
    if (count_ > 56) return;
    if (end_ - pos_ >= 8 || (fill() && end_ - pos_ >= 8)) return refill_fast();
    refill_bytewise();
  }

  std::uint64_t peek() const noexcept { return bits_; }
  void consume(unsigned count) noexcept {
    bits_ >>= count;
    count_ -= count;
  }
  // `count` (at most 32) bits after a refill, as a number.
  std::uint32_t take(unsigned count) noexcept {
    const auto value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << count) - 1));
    consume(count);
    return value;
  }
  // Drops the bits up to the next byte boundary.
  void align_to_byte() noexcept { consume(count_ & 7); }
  unsigned available_bits() const noexcept { return count_; }

  // Whether bits past the end of the stream have been used.
  bool overran() const noexcept { return count_ < padding_bits_; }
  // Whether every real bit has been used.
  bool exhausted() {
    if (count_ > padding_bits_) return false;
    return end_ == pos_ && !fill();
  }

  // Copies up to `size` whole bytes straight from the stream, the bit
  // buffer first (which must be byte aligned); returns how many it had.
  std::size_t read_bytes(unsigned char* out, std::size_t size);

 private:
  void refill_bytewise();

  static constexpr std::size_t capacity_ = 64 * 1024;
  // Room for a word load at the very end of the buffer.
  static constexpr std::size_t padding_ = 16;

  ByteSource& source_;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::string_view pending_;  // the part of the source's last chunk not yet copied
  bool source_ended_ = false;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  unsigned padding_bits_ = 0;  // zero bits added past the end of the stream
};

}  // namespace sylvex
