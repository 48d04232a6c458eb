/*
 * Turns a gzip stream into decompressed chunks with a state loop in next_chunk: read a member
 * header, decode the data, then check the trailer and go on to the next member or end. Output goes
 * into one buffer whose last 32 KiB slide to the front, so that later matches can still reach
 * them. A returned view points into that buffer, so the next call may overwrite it. The running
 * CRC and length must cover all of a member's output before its trailer is compared.
 */
#include "sylvex/gzip_source.hpp"

#include <cstring>
#include <string>

#include "sylvex/crc32.hpp"
#include "sylvex/load_failure.hpp"

namespace sylvex {
namespace {

[[noreturn]] void fail(const char* what) {
  throw error_reading_file(LoadProblem::corrupt_gzip, std::string("corrupt gzip data (") + what + ")");
}

constexpr unsigned header_crc_flag = 0x02;
constexpr unsigned extra_flag = 0x04;
constexpr unsigned name_flag = 0x08;
constexpr unsigned comment_flag = 0x10;
constexpr unsigned reserved_flags = 0xE0;

}  // namespace

GzipSource::GzipSource(ByteSource& compressed)
    : input_(compressed),
      decoder_(input_),
      buffer_(new unsigned char[window_ + chunk_ + DeflateDecoder::overshoot]),
      out_(buffer_.get()),
      member_start_(buffer_.get()) {}

// Trailer bytes pass through here too and also change header_crc_, which does no harm because
// read_member_header starts it again at zero.
std::uint32_t GzipSource::header_byte() {
  input_.refill();
  const std::uint32_t byte = input_.take(8);
  if (input_.overran()) fail("the stream ends early");
  const auto value = static_cast<unsigned char>(byte);
  header_crc_ = update_crc32(header_crc_, &value, 1);
  return byte;
}

void GzipSource::read_member_header() {
  header_crc_ = 0;
  if (header_byte() != 0x1f || header_byte() != 0x8b) fail("not a gzip member");
  if (header_byte() != 8) fail("unknown compression method");
  const std::uint32_t flags = header_byte();
  if ((flags & reserved_flags) != 0) fail("unknown header flags set");
  for (int i = 0; i < 6; ++i) header_byte();  // modification time, extra flags, operating system
  if ((flags & extra_flag) != 0) {
    const std::uint32_t length = header_byte() | header_byte() << 8;
    for (std::uint32_t i = 0; i < length; ++i) header_byte();
  }
  if ((flags & name_flag) != 0) {
    while (header_byte() != 0) {
    }
  }
  if ((flags & comment_flag) != 0) {
    while (header_byte() != 0) {
    }
  }
  if ((flags & header_crc_flag) != 0) {
    // Taken before the stored checksum is read, because header_byte would mix those two bytes into
    // header_crc_ as well.
    const std::uint32_t expected = header_crc_ & 0xFFFFu;
    if ((header_byte() | header_byte() << 8) != expected) fail("header crc mismatch");
  }
}

void GzipSource::read_member_trailer() {
  input_.align_to_byte();
  std::uint32_t stored_crc = 0;
  std::uint32_t stored_size = 0;
  // Least significant byte first: 78 56 34 12 reads as 0x12345678.
  for (int i = 0; i < 4; ++i) stored_crc |= header_byte() << (8 * i);
  for (int i = 0; i < 4; ++i) stored_size |= header_byte() << (8 * i);
  if (stored_crc != crc_) fail("incorrect data check");
  if (stored_size != size_) fail("incorrect length check");
  // Zero bytes may pad the stream after a member; anything else must be
  // the next member.
  while (!input_.exhausted()) {
    input_.refill();
    if ((input_.peek() & 0xFF) != 0) {
      state_ = State::member_header;
      return;
    }
    input_.consume(8);
  }
  state_ = State::ended;
}

std::string_view GzipSource::next_chunk() {
  for (;;) {
    switch (state_) {
      case State::ended:
        return {};
      case State::member_header:
        read_member_header();
        decoder_.reset();
        member_start_ = out_;
        crc_ = 0;
        size_ = 0;
        state_ = State::member_data;
        break;
      case State::member_data: {
        unsigned char* const buffer = buffer_.get();
        if (out_ > buffer + window_) {
          const std::size_t shift = static_cast<std::size_t>(out_ - buffer) - window_;
          std::memmove(buffer, out_ - window_, window_);
          // With a shift of 100000, a member start at offset 120000 moves to 20000; one at 50000
          // has slid out, so history begins at the buffer's start.
          member_start_ = member_start_ - buffer > static_cast<std::ptrdiff_t>(shift) ? member_start_ - shift : buffer;
          out_ = buffer + window_;
        }
        unsigned char* const begin = out_;
        out_ = decoder_.decode(member_start_, out_, buffer + window_ + chunk_);
        const auto produced = static_cast<std::size_t>(out_ - begin);
        crc_ = update_crc32(crc_, begin, produced);
        size_ += static_cast<std::uint32_t>(produced);
        // A member's last bytes are handed out only once its trailer matches.
        if (decoder_.finished()) read_member_trailer();
        // An empty view would mean the end of the stream, so a member without data loops on
        // instead.
        if (produced != 0) return std::string_view(reinterpret_cast<const char*>(begin), produced);
        break;
      }
    }
  }
}

}  // namespace sylvex
