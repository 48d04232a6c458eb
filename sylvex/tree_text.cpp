#include "sylvex/tree_text.hpp"

#include <utility>

#include "sylvex/gzip_source.hpp"

namespace sylvex {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

TreeText::TreeText(std::unique_ptr<ByteSource> raw) : raw_(std::move(raw)) {
  start_ = std::make_unique<PeekingSource>(*raw_, gzip_magic.size());
  ByteSource* plain = start_.get();
  if (start_->peeked() == gzip_magic) {
    decompressed_ = std::make_unique<GzipSource>(*start_);
    plain = decompressed_.get();
  }
  text_ = std::make_unique<PeekingSource>(*plain, byte_order_mark.size());
  if (text_->peeked() == byte_order_mark) text_->skip(byte_order_mark.size());
}

TreeText TreeText::from_file(const std::string& path, StopCheck stop) {
  return TreeText(std::make_unique<FileSource>(path, 256 * 1024, stop));
}

TreeText TreeText::from_memory(std::string_view bytes, std::size_t piece_size) {
  return TreeText(std::make_unique<MemorySource>(bytes, piece_size));
}

}  // namespace sylvex
