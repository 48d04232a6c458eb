#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sylvex/byte_source.hpp"

namespace sylvex {

// The longest line a tree text may have: 2 GiB, as many bytes as a tree
// may have nodes (and more than any tree of gene-tree files needs).
inline constexpr std::size_t max_line_bytes = std::size_t{1} << 31;

// Splits a byte stream into lines at LF.
class LineReader {
 public:
  // While a line spans chunks, `stop` is asked after each one.
  explicit LineReader(ByteSource& source, StopCheck stop = {}, std::size_t line_limit = max_line_bytes) noexcept
      : source_(source), stop_(stop), line_limit_(line_limit) {}

  // Reads the next line, without its line feed, into `line`; false at the
  // end. The view stays valid until the next call. A last line without a
  // line feed is a line; a final line feed does not start an empty one. A
  // line longer than the limit is a LoadFailure (bad_tree) as soon as its
  // first bytes beyond the limit are read.
  bool next_line(std::string_view& line);

  // How many lines have been read.
  std::size_t line_number() const noexcept { return line_number_; }
  // How many bytes have been read, line feeds included.
  std::uint64_t bytes_read() const noexcept { return bytes_read_; }

 private:
  [[noreturn]] void refuse_long_line() const;

  ByteSource& source_;
  StopCheck stop_;
  std::size_t line_limit_;
  std::string_view chunk_;  // the unread part of the current chunk
  std::string long_line_;   // a line that spans chunks
  bool ended_ = false;
  std::size_t line_number_ = 0;
  std::uint64_t bytes_read_ = 0;
};

}  // namespace sylvex
