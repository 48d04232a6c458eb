/*
 * Splits a source's chunks into lines, copying only those that cross a chunk boundary. A line
 * inside one chunk is a view of it, while a spanning line is gathered in long_line_. Either view
 * may go stale at the next call.
 */
#include "sylvex/line_reader.hpp"

#include <cstring>
#include <string>

#include "sylvex/load_failure.hpp"

namespace sylvex {

void LineReader::refuse_long_line() const {
  const std::string limit = line_limit_ == max_line_bytes ? "2 GiB" : std::to_string(line_limit_) + " bytes";
  throw LoadFailure(LoadProblem::bad_tree, "Line longer than " + limit,
                    "the line is longer than " + limit + ", the longest line a tree text may have");
}

bool LineReader::next_line(std::string_view& line) {
  bool spanning = false;
  for (;;) {
    if (chunk_.empty()) {
      if (!ended_) chunk_ = source_.next_chunk();
      if (chunk_.empty()) {
        ended_ = true;
        // Nothing follows the last line feed, so no extra empty line is reported.
        if (!spanning) return false;
        line = long_line_;  // last line, no final line feed
        ++line_number_;
        return true;
      }
    }
    const auto* feed = static_cast<const char*>(std::memchr(chunk_.data(), '\n', chunk_.size()));
    if (feed != nullptr) {
      const auto length = static_cast<std::size_t>(feed - chunk_.data());
      // The subtraction cannot wrap, because long_line_ is never allowed to grow past the limit.
      if (length > line_limit_ - (spanning ? long_line_.size() : 0)) refuse_long_line();
      if (!spanning) {
        line = chunk_.substr(0, length);
      } else {
        long_line_.append(chunk_.data(), length);
        line = long_line_;
      }
      chunk_.remove_prefix(length + 1);
      bytes_read_ += length + 1;
      ++line_number_;
      return true;
    }
    if (!spanning) {
      long_line_.clear();
      spanning = true;
    }
    if (chunk_.size() > line_limit_ - long_line_.size()) refuse_long_line();
    long_line_.append(chunk_.data(), chunk_.size());
    bytes_read_ += chunk_.size();
    chunk_ = std::string_view();
    // Checked once per chunk a line runs past, so short lines skip the cost.
    if (stop_.requested()) throw_cancelled();
  }
}

}  // namespace sylvex
