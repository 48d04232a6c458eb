#include "sylvex/line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sylvex {

LineReader::LineReader(const std::string& path) noexcept {
  // A name with an embedded NUL would silently open a shorter path.
  if (path.find('\0') != std::string::npos) return;
  do {
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor_ < 0 && errno == EINTR);
}

LineReader::~LineReader() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

bool LineReader::refill() {
  begin_ = 0;
  end_ = 0;
  for (;;) {
    const ssize_t got = ::read(descriptor_, buffer_.data(), buffer_.size());
    if (got >= 0) {
      end_ = static_cast<std::size_t>(got);
      return got > 0;
    }
    if (errno != EINTR) {
      failed_ = true;
      return false;
    }
  }
}

LineReader::Status LineReader::next_line(std::string_view& line) {
  if (failed_) return Status::error;
  bool spanning = false;
  for (;;) {
    if (begin_ == end_ && !refill()) {
      if (failed_) return Status::error;
      if (!spanning) return Status::end;
      line = long_line_;  // last line, no final line feed
      return Status::line;
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const auto* feed = static_cast<const char*>(std::memchr(start, '\n', available));
    if (feed != nullptr) {
      const auto length = static_cast<std::size_t>(feed - start);
      begin_ += length + 1;
      if (!spanning) {
        line = std::string_view(start, length);
      } else {
        long_line_.append(start, length);
        line = long_line_;
      }
      return Status::line;
    }
    if (!spanning) {
      long_line_.clear();
      spanning = true;
    }
    long_line_.append(start, available);
    begin_ = end_;
  }
}

}  // namespace sylvex
