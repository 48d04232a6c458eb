#include "sylvex/line_reader.hpp"

#include <cstring>

namespace sylvex {

bool LineReader::next_line(std::string_view& line) {
  bool spanning = false;
  for (;;) {
    if (chunk_.empty()) {
      if (!ended_) chunk_ = source_.next_chunk();
      if (chunk_.empty()) {
        ended_ = true;
        if (!spanning) return false;
        line = long_line_;  // last line, no final line feed
        ++line_number_;
        return true;
      }
    }
    const auto* feed = static_cast<const char*>(std::memchr(chunk_.data(), '\n', chunk_.size()));
    if (feed != nullptr) {
      const auto length = static_cast<std::size_t>(feed - chunk_.data());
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
    long_line_.append(chunk_.data(), chunk_.size());
    bytes_read_ += chunk_.size();
    chunk_ = std::string_view();
  }
}

}  // namespace sylvex
