#pragma once

#include <cstddef>
#include <utility>

namespace torvane::exposure {

// A block of zeroed memory that this object owns. Large blocks come straight
// from the operating system as fresh pages, marked for huge pages where the
// system allows: a table of hundreds of megabytes otherwise spends a good
// part of its time faulting in 4 KiB pages one by one. Small blocks come
// from calloc.
class ZeroedMemory {
 public:
  ZeroedMemory() noexcept = default;
  // An empty object (data() == nullptr) when the memory cannot be had.
  explicit ZeroedMemory(std::size_t bytes) noexcept;
  ~ZeroedMemory();
  ZeroedMemory(ZeroedMemory&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(other.bytes_), mapped_(other.mapped_) {}
  ZeroedMemory& operator=(ZeroedMemory&& other) noexcept {
    ZeroedMemory taken(std::move(other));
    std::swap(data_, taken.data_);
    std::swap(bytes_, taken.bytes_);
    std::swap(mapped_, taken.mapped_);
    return *this;
  }
  ZeroedMemory(const ZeroedMemory&) = delete;
  ZeroedMemory& operator=(const ZeroedMemory&) = delete;

  void* data() const noexcept { return data_; }

 private:
  void* data_ = nullptr;
  std::size_t bytes_ = 0;
  bool mapped_ = false;
};

}  // namespace torvane::exposure
