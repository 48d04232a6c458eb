#include "sylvex/byte_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "sylvex/load_failure.hpp"

namespace sylvex {

FileSource::FileSource(const std::string& path, std::size_t buffer_size)
    : buffer_size_(buffer_size), buffer_(new char[buffer_size]) {
  if (path.find('\0') != std::string::npos) throw could_not_read_file(ENOENT);
  do {
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor_ < 0 && errno == EINTR);
  if (descriptor_ < 0) throw could_not_read_file(errno);
}

FileSource::~FileSource() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::string_view FileSource::next_chunk() {
  for (;;) {
    const ssize_t got = ::read(descriptor_, buffer_.get(), buffer_size_);
    if (got >= 0) return std::string_view(buffer_.get(), static_cast<std::size_t>(got));
    if (errno != EINTR) throw error_reading_file(LoadProblem::cannot_read, "cannot read the file", errno);
  }
}

std::string_view MemorySource::next_chunk() {
  const std::string_view piece = rest_.substr(0, piece_size_);
  rest_.remove_prefix(piece.size());
  return piece;
}

PeekingSource::PeekingSource(ByteSource& source, std::size_t count) : source_(source) {
  while (head_.size() < count) {
    const std::string_view chunk = source_.next_chunk();
    if (chunk.empty()) return;
    const std::size_t taken = std::min(count - head_.size(), chunk.size());
    head_.append(chunk.data(), taken);
    rest_ = chunk.substr(taken);
  }
}

std::string_view PeekingSource::next_chunk() {
  if (!head_given_) {
    head_given_ = true;
    if (skipped_ < head_.size()) return std::string_view(head_).substr(skipped_);
  }
  if (!rest_.empty()) return std::exchange(rest_, std::string_view());
  return source_.next_chunk();
}

}  // namespace sylvex
