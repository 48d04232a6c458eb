#include "sylvex/byte_source.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "sylvex/load_failure.hpp"

namespace sylvex {

namespace {

// How long one wait for a FIFO or device lasts before `stop` is asked.
constexpr int wait_milliseconds = 50;

}  // namespace

void throw_cancelled() { throw LoadFailure(LoadProblem::cancelled, "Load cancelled", "the load was cancelled"); }

// Opened without blocking: a FIFO opened to read blocks in open() until a
// writer comes, which no signal check could interrupt.
FileSource::FileSource(const std::string& path, std::size_t buffer_size, StopCheck stop)
    : buffer_size_(buffer_size), buffer_(new char[buffer_size]), stop_(stop) {
  if (path.find('\0') != std::string::npos) throw could_not_read_file(ENOENT);
  for (;;) {
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor_ >= 0 || errno != EINTR) break;
    check_stop();
  }
  if (descriptor_ < 0) throw could_not_read_file(errno);
  struct stat status {};
  if (::fstat(descriptor_, &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
    // Reads of a file on disk do not wait for anyone: read them plainly.
    ::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) & ~O_NONBLOCK);
  } else {
    waits_ = true;
  }
}

FileSource::~FileSource() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void FileSource::check_stop() const {
  if (stop_.requested()) throw_cancelled();
}

// Returns once a read will not wait: there are bytes, the writer has gone
// (a FIFO that never had one stays unready, as a blocking open would wait),
// or poll() itself fails, which the read then reports.
void FileSource::wait_until_readable() {
  pollfd watched{descriptor_, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&watched, 1, wait_milliseconds);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return;
    check_stop();
  }
}

std::string_view FileSource::next_chunk() {
  for (;;) {
    if (waits_) wait_until_readable();
    const ssize_t got = ::read(descriptor_, buffer_.get(), buffer_size_);
    if (got >= 0) return std::string_view(buffer_.get(), static_cast<std::size_t>(got));
    if (errno == EINTR) {
      check_stop();
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw error_reading_file(LoadProblem::cannot_read, "cannot read the file", errno);
    }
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
