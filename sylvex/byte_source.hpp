#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "sylvex/stop_check.hpp"

namespace sylvex {

// A stream of bytes handed out a chunk at a time. A failure to produce the
// next bytes is a LoadFailure.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The next bytes of the stream, empty once it has ended. The view stays
  // valid until the next call.
  virtual std::string_view next_chunk() = 0;
};

// A file read through a buffer of its own; owns the descriptor and closes it
// on every way out. Anything but a regular file or a directory (a FIFO, a
// device, a socket) is read without blocking: the reader waits in poll() at
// most 50 ms at a time, asking `stop` after each wait and after each
// interrupted call, so that a FIFO without a writer or a stalled writer
// cannot hold the load for ever.
class FileSource final : public ByteSource {
 public:
  // Opens `path` read-only; a path that cannot be opened (or holds a NUL,
  // which would silently open a shorter one) is could_not_read_file.
  explicit FileSource(const std::string& path, std::size_t buffer_size = 256 * 1024, StopCheck stop = {});
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::string_view next_chunk() override;

 private:
  void wait_until_readable();
  void check_stop() const;

  int descriptor_ = -1;
  bool waits_ = false;  // not a regular file: poll before each read
  std::size_t buffer_size_;
  std::unique_ptr<char[]> buffer_;
  StopCheck stop_;
};

// Bytes already in memory, handed out in pieces so that a reader between
// them gets to do other work (such as checking whether to stop).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes, std::size_t piece_size = 256 * 1024) noexcept
      : rest_(bytes), piece_size_(piece_size) {}

  std::string_view next_chunk() override;

 private:
  std::string_view rest_;
  std::size_t piece_size_;
};

// Looks at the first bytes of another source, then hands out the whole
// stream, those bytes included unless skipped.
class PeekingSource final : public ByteSource {
 public:
  // Reads until `count` bytes are seen or the stream ends.
  PeekingSource(ByteSource& source, std::size_t count);

  // The first bytes: `count` of them, fewer only at the end of the stream.
  std::string_view peeked() const noexcept { return head_; }
  // Leaves out the first `count` of the peeked bytes.
  void skip(std::size_t count) noexcept { skipped_ = count < head_.size() ? count : head_.size(); }

  std::string_view next_chunk() override;

 private:
  ByteSource& source_;
  std::string head_;       // the peeked bytes, copied: the chunk they came in may be gone
  std::string_view rest_;  // the rest of the last chunk read while peeking
  std::size_t skipped_ = 0;
  bool head_given_ = false;
};

}  // namespace sylvex
