/*
 * Decodes a deflate stream as a resumable state machine: decode() writes until room runs short or
 * the final block ends, and the next call carries on from the saved state. Each block header
 * selects the state and, for compressed blocks, the pair of tables to use: the fixed pair built
 * once in the constructor or the pair described in the block itself. Matches are copied out of
 * earlier output, so the bytes from `history` up to `out` must still hold what was decoded before.
 * Corrupt or truncated input leaves through fail() as an exception.
 */
#include "sylvex/deflate_decoder.hpp"

#include <algorithm>
#include <string>

#include "sylvex/load_failure.hpp"

namespace sylvex {
namespace {

constexpr std::size_t literal_symbols = 288;
constexpr std::size_t distance_symbols = 32;
constexpr std::size_t code_length_symbols = 19;

[[noreturn]] void fail(const char* what) {
  throw error_reading_file(LoadProblem::corrupt_gzip, std::string("corrupt gzip data (") + what + ")");
}

// Symbols from 257 on give a match length as a base plus extra bits read after the code. Symbol
// 266 has base 13 and one extra bit, so it means 13 or 14. The fixed code also covers 286 and 287,
// which stand for no length and are marked invalid.
constexpr auto literal_meanings = [] {
  constexpr std::uint16_t bases[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr std::uint8_t extras[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  std::array<std::uint32_t, literal_symbols> meanings{};
  for (std::uint32_t s = 0; s < 256; ++s) meanings[s] = HuffmanTable::meaning(HuffmanTable::literal, s);
  meanings[256] = HuffmanTable::meaning(HuffmanTable::end_of_block);
  for (std::size_t s = 257; s < 286; ++s) {
    meanings[s] = HuffmanTable::meaning(HuffmanTable::base, bases[s - 257], extras[s - 257]);
  }
  meanings[286] = meanings[287] = HuffmanTable::meaning(HuffmanTable::invalid);
  return meanings;
}();

// From symbol 4 on, every two symbols share a number of extra bits, one more than the pair before.
// Symbol 10 has base 33 and 10 / 2 - 1 = 4 extra bits, so it covers 33 to 48, and symbol 11 starts
// at 49.
constexpr auto distance_meanings = [] {
  constexpr std::uint16_t bases[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  std::array<std::uint32_t, distance_symbols> meanings{};
  for (std::uint32_t s = 0; s < 30; ++s) {
    meanings[s] = HuffmanTable::meaning(HuffmanTable::base, bases[s], s < 4 ? 0 : s / 2 - 1);
  }
  meanings[30] = meanings[31] = HuffmanTable::meaning(HuffmanTable::invalid);
  return meanings;
}();

// The symbols keep their plain numbers here; read_dynamic_tables tells lengths (0 to 15) from
// repeat codes (16 to 18).
constexpr auto code_length_meanings = [] {
  std::array<std::uint32_t, code_length_symbols> meanings{};
  for (std::uint32_t s = 0; s < code_length_symbols; ++s) meanings[s] = HuffmanTable::meaning(HuffmanTable::literal, s);
  return meanings;
}();

// Copies a match, eight bytes at a time when it does not overlap itself
// within eight: up to seven bytes past its end may be written.
inline unsigned char* copy_match(unsigned char* out, std::size_t distance, std::size_t length) noexcept {
  const unsigned char* from = out - distance;
  unsigned char* const end = out + length;
  // At this distance an eight-byte read ends no later than where the write begins, so it sees
  // finished bytes only.
  if (distance >= 8) {
    do {
      std::memcpy(out, from, 8);
      out += 8;
      from += 8;
    } while (out < end);
  } else if (distance == 1) {
    // One byte repeated. Distances 2 to 7 take the loop below, which has to go byte by byte
    // because it reads what it has just written: distance 3 and length 7 after "abc" add
    // "abcabca".
    std::memset(out, *from, length);
  } else {
    while (out < end) *out++ = *from++;
  }
  // Not `out`, which the eight-byte copy may have moved beyond the match.
  return end;
}

}  // namespace

DeflateDecoder::DeflateDecoder(BitInput& input)
    : input_(input), literals_(10), distances_(8), code_lengths_(7), fixed_literals_(9), fixed_distances_(5) {
  std::array<std::uint8_t, literal_symbols> lengths{};
  // The code lengths that the format sets for fixed blocks. They fill the code space exactly: in
  // units of 1/512, 152 codes of 8 bits take 304, 112 of 9 bits take 112 and 24 of 7 bits take 96.
  std::fill(lengths.begin(), lengths.begin() + 144, 8);
  std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
  std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
  std::fill(lengths.begin() + 280, lengths.end(), 8);
  fixed_literals_.build(lengths.data(), literal_symbols, literal_meanings.data(),
                        HuffmanTable::Alphabet::literal_lengths);
  lengths.fill(5);
  fixed_distances_.build(lengths.data(), distance_symbols, distance_meanings.data(), HuffmanTable::Alphabet::distances);
}

// Touches neither the input position nor the tables; the next compressed block sets the active
// table pointers before they are used.
void DeflateDecoder::reset() noexcept {
  state_ = State::block_header;
  final_block_ = false;
  stored_left_ = 0;
}

// Bit reads are not checked one by one: callers read a group of fields, then ask here before
// acting on them.
void DeflateDecoder::check_not_overran() const {
  if (input_.overran()) fail("the stream ends early");
}

void DeflateDecoder::read_block_header() {
  input_.refill();
  final_block_ = input_.take(1) != 0;
  const std::uint32_t type = input_.take(2);
  check_not_overran();
  if (type == 0) {
    // The lengths of a stored block start on a byte boundary, so the rest of the current byte is
    // skipped.
    input_.align_to_byte();
    input_.refill();
    const std::uint32_t length = input_.take(16);
    const std::uint32_t complement = input_.take(16);
    check_not_overran();
    // The second field must be the bitwise complement of the first: length 0x0005 comes with
    // 0xFFFA.
    if (length != (~complement & 0xFFFFu)) fail("invalid stored block lengths");
    stored_left_ = length;
    state_ = State::stored;
  } else if (type == 1) {
    active_literals_ = &fixed_literals_;
    active_distances_ = &fixed_distances_;
    state_ = State::compressed;
  } else if (type == 2) {
    read_dynamic_tables();
    active_literals_ = &literals_;
    active_distances_ = &distances_;
    state_ = State::compressed;
  } else {
    fail("invalid block type");
  }
}

void DeflateDecoder::read_dynamic_tables() {
  static constexpr std::uint8_t order[code_length_symbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
  input_.refill();
  const std::size_t literal_count = input_.take(5) + 257;
  const std::size_t distance_count = input_.take(5) + 1;
  const std::size_t code_length_count = input_.take(4) + 4;
  // The five-bit fields could reach 288 and 32. These limits also keep both runs of lengths within
  // the 286 + 30 entries of the array below.
  if (literal_count > 286 || distance_count > 30) fail("too many length or distance symbols");
  std::array<std::uint8_t, code_length_symbols> code_length_lengths{};
  // Lengths that are not sent stay 0, meaning the symbol is unused.
  for (std::size_t i = 0; i < code_length_count; ++i) {
    input_.refill();
    code_length_lengths[order[i]] = static_cast<std::uint8_t>(input_.take(3));
  }
  check_not_overran();
  if (!code_lengths_.build(code_length_lengths.data(), code_length_symbols, code_length_meanings.data(),
                           HuffmanTable::Alphabet::code_lengths)) {
    fail("invalid code lengths set");
  }

  std::array<std::uint8_t, 286 + 30> lengths{};
  const std::size_t total = literal_count + distance_count;
  std::size_t i = 0;
  // Both alphabets are read as one run, the distance lengths straight after the literal ones, and
  // a repeat may cross from one into the other. Every round adds at least one length or fails, so
  // the loop ends even on exhausted input and one overrun check after it is enough.
  while (i < total) {
    input_.refill();
    const std::uint32_t entry = code_lengths_.lookup(input_.peek());
    input_.consume(HuffmanTable::length(entry));
    const std::uint32_t symbol = HuffmanTable::value(entry);
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t repeated = 0;
    std::size_t times;
    // 16 repeats the previous length 3 to 6 times, so it cannot come first; 17 writes 3 to 10
    // zeros and 18 writes 11 to 138.
    if (symbol == 16) {
      if (i == 0) fail("invalid bit length repeat");
      repeated = lengths[i - 1];
      times = 3 + input_.take(2);
    } else if (symbol == 17) {
      times = 3 + input_.take(3);
    } else {
      times = 11 + input_.take(7);
    }
    if (i + times > total) fail("invalid bit length repeat");
    std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(i), times, repeated);
    i += times;
  }
  check_not_overran();
  // Without a code for symbol 256 the block could not end.
  if (lengths[256] == 0) fail("invalid code -- missing end-of-block");
  if (!literals_.build(lengths.data(), literal_count, literal_meanings.data(),
                       HuffmanTable::Alphabet::literal_lengths)) {
    fail("invalid literal/lengths set");
  }
  if (!distances_.build(lengths.data() + literal_count, distance_count, distance_meanings.data(),
                        HuffmanTable::Alphabet::distances)) {
    fail("invalid distances set");
  }
}

unsigned char* DeflateDecoder::decode_stored(unsigned char* out, unsigned char* limit) {
  // A block larger than the room left is delivered over several calls, with stored_left_ keeping
  // what remains.
  const std::size_t wanted = std::min(stored_left_, static_cast<std::size_t>(limit - out));
  if (input_.read_bytes(out, wanted) != wanted) fail("the stream ends early");
  stored_left_ -= wanted;
  return out + wanted;
}

unsigned char* DeflateDecoder::decode_compressed(const unsigned char* history, unsigned char* out,
                                                 unsigned char* limit) {
  const HuffmanTable& literals = *active_literals_;
  const HuffmanTable& distances = *active_distances_;
  // Stops while a whole match would still fit, so no match is split between calls. With less room
  // than that, nothing is written and the state stays compressed.
  while (limit - out >= static_cast<std::ptrdiff_t>(longest_match)) {
    // One refill covers a symbol and its distance: at most 15 + 5 + 15 + 13
    // bits. Far from the end of the input a word load does it unchecked.
    const bool near_end = input_.buffered_bytes() < 32 && (!input_.fill() || input_.buffered_bytes() < 32);
    // With 32 bytes buffered, a round of at most 48 bits (6 bytes) cannot run out, so the overrun
    // checks below are needed only near the end.
    if (near_end) {
      input_.refill();
    } else {
      input_.refill_fast();
    }
    const std::uint32_t entry = literals.lookup(input_.peek());
    input_.consume(HuffmanTable::length(entry));
    const std::uint32_t kind = HuffmanTable::kind(entry);
    if (kind == HuffmanTable::literal) {
      if (near_end) check_not_overran();
      *out++ = static_cast<unsigned char>(HuffmanTable::value(entry));
      continue;
    }
    if (kind == HuffmanTable::base) {
      const std::size_t length = HuffmanTable::value(entry) + input_.take(HuffmanTable::extra(entry));
      const std::uint32_t code = distances.lookup(input_.peek());
      input_.consume(HuffmanTable::length(code));
      // Distance symbols 30 and 31 end up here.
      if (HuffmanTable::kind(code) != HuffmanTable::base) fail("invalid distance code");
      const std::size_t distance = HuffmanTable::value(code) + input_.take(HuffmanTable::extra(code));
      if (near_end) check_not_overran();
      // A match may reach back to `history` itself but not before it.
      if (distance > static_cast<std::size_t>(out - history)) fail("invalid distance too far back");
      out = copy_match(out, distance, length);
      continue;
    }
    // Checked before the kind is acted on, so that bits past the end cannot pass for an end of
    // block.
    if (near_end) check_not_overran();
    if (kind == HuffmanTable::end_of_block) {
      state_ = final_block_ ? State::finished : State::block_header;
      return out;
    }
    fail("invalid literal/length code");
  }
  return out;
}

unsigned char* DeflateDecoder::decode(const unsigned char* history, unsigned char* out, unsigned char* limit) {
  for (;;) {
    switch (state_) {
      case State::finished:
        return out;
      case State::block_header:
        read_block_header();
        break;
      case State::stored:
        // Comes before the test for room, so a stored block that exactly fills the buffer, or has
        // length zero, still moves on to the next state.
        if (stored_left_ == 0) {
          state_ = final_block_ ? State::finished : State::block_header;
          break;
        }
        if (out == limit) return out;
        out = decode_stored(out, limit);
        break;
      case State::compressed:
        out = decode_compressed(history, out, limit);
        // Still compressed means that room ran short; any other state means that the block ended
        // and the next one can start in the same call.
        if (state_ == State::compressed) return out;
        break;
    }
  }
}

}  // namespace sylvex
