#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace sylvex {

// Reads a file line by line through a fixed 8 KiB buffer. Owns the file
// descriptor and closes it on every way out.
class LineReader {
 public:
  enum class Status { line, end, error };

  // Opens `path` read-only; check is_open() before reading.
  explicit LineReader(const std::string& path) noexcept;
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool is_open() const noexcept { return descriptor_ >= 0; }

  // Reads the next line, without its line feed, into `line`. The view stays
  // valid until the next call. A last line without a line feed is a line; a
  // final line feed does not start an empty one.
  Status next_line(std::string_view& line);

 private:
  bool refill();

  static constexpr std::size_t buffer_size = 8192;
  int descriptor_ = -1;
  bool failed_ = false;
  std::array<char, buffer_size> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string long_line_;  // holds a line that spans more than one buffer fill
};

}  // namespace sylvex
