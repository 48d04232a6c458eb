#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "sylvex/byte_source.hpp"

namespace sylvex {

// The bytes of a tree text, from a file or from memory, as the readers see
// them: decompressed when the stream starts with gzip's magic bytes
// (whatever a file's name), and without a UTF-8 byte-order mark at its very
// start. Looking at the first bytes reads them, so construction can fail
// as reading does.
class TreeText {
 public:
  // A path that cannot be opened is could_not_read_file; `stop` is asked
  // while a FIFO or device keeps the read waiting (FileSource).
  static TreeText from_file(const std::string& path, StopCheck stop = {});
  // `bytes` must outlive the TreeText; they are handed out `piece_size` at a time.
  static TreeText from_memory(std::string_view bytes, std::size_t piece_size = 256 * 1024);

  ByteSource& bytes() noexcept { return *text_; }

 private:
  explicit TreeText(std::unique_ptr<ByteSource> raw);

  std::unique_ptr<ByteSource> raw_;
  std::unique_ptr<PeekingSource> start_;
  std::unique_ptr<ByteSource> decompressed_;
  std::unique_ptr<PeekingSource> text_;
};

}  // namespace sylvex
