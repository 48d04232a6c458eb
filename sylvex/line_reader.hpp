#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sylvex/byte_source.hpp"

namespace sylvex {

// Splits a byte stream into lines at LF.
class LineReader {
 public:
  explicit LineReader(ByteSource& source) noexcept : source_(source) {}

  // Reads the next line, without its line feed, into `line`; false at the
  // end. The view stays valid until the next call. A last line without a
  // line feed is a line; a final line feed does not start an empty one.
  bool next_line(std::string_view& line);

  // How many lines have been read.
  std::size_t line_number() const noexcept { return line_number_; }
  // How many bytes have been read, line feeds included.
  std::uint64_t bytes_read() const noexcept { return bytes_read_; }

 private:
  ByteSource& source_;
  std::string_view chunk_;  // the unread part of the current chunk
  std::string long_line_;   // a line that spans chunks
  bool ended_ = false;
  std::size_t line_number_ = 0;
  std::uint64_t bytes_read_ = 0;
};

}  // namespace sylvex
