#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sylvex/bit_input.hpp"
#include "sylvex/huffman_table.hpp"

namespace sylvex {

// Decodes one raw DEFLATE stream (RFC 1951) from a BitInput into memory
// the caller owns, as far as the caller's room allows each time, with the
// checks zlib makes. A malformed or cut-short stream is a LoadFailure
// (corrupt_gzip).
class DeflateDecoder {
 public:
  // Room a decode call needs beyond its limit: a match may write that far
  // past the byte it ends on.
  static constexpr std::size_t overshoot = 16;
  // The longest match, which a decode call needs room for before it decodes a symbol.
  static constexpr std::size_t longest_match = 258;

  explicit DeflateDecoder(BitInput& input);

  // Starts a new stream.
  void reset() noexcept;

  // Decodes into out.. until the stream ends or fewer than longest_match
  // bytes are left before `limit`; returns where the output stops. Matches
  // may reach back to `history`, no further; the bytes between `limit` and
  // limit + overshoot may be overwritten.
  unsigned char* decode(const unsigned char* history, unsigned char* out, unsigned char* limit);

  // Whether the final block has been decoded.
  bool finished() const noexcept { return state_ == State::finished; }

 private:
  enum class State { block_header, stored, compressed, finished };

  void read_block_header();
  void read_dynamic_tables();
  unsigned char* decode_compressed(const unsigned char* history, unsigned char* out, unsigned char* limit);
  unsigned char* decode_stored(unsigned char* out, unsigned char* limit);
  void check_not_overran() const;

  BitInput& input_;
  State state_ = State::block_header;
  bool final_block_ = false;
  std::size_t stored_left_ = 0;
  HuffmanTable literals_;
  HuffmanTable distances_;
  HuffmanTable code_lengths_;
  HuffmanTable fixed_literals_;
  HuffmanTable fixed_distances_;
  const HuffmanTable* active_literals_ = nullptr;
  const HuffmanTable* active_distances_ = nullptr;
};

}  // namespace sylvex
