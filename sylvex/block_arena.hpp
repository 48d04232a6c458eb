#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "sylvex/packed_array.hpp"
#include "sylvex/page_block.hpp"

namespace sylvex {

// Keeps alive every block of one arena. Each record whose arrays live in an
// arena (a Tree, an LCA index) holds a copy, so the record stays valid for
// as long as it exists, whoever else held the arena.
using SharedBlocks = std::shared_ptr<const void>;

// Bytes an array of `count` elements takes in a block: rounded up to eight,
// so every array starts aligned for any element type used here.
template <class T>
constexpr std::size_t packed_bytes(std::size_t count) noexcept {
  return (count * sizeof(T) + 7) & ~std::size_t{7};
}

// Hands out storage from a few large blocks, so that the arrays of many
// trees and indexes cost one allocation per block rather than several per
// tree. Nothing is freed before the last holder of blocks() lets go.
class BlockArena {
 public:
  // Blocks start at `first_block_bytes` and double up to a cap; 0 makes the
  // first block exactly the size of the first request (one tree on its own).
  explicit BlockArena(std::size_t first_block_bytes = 64 * 1024);

  // `bytes` (a multiple of eight) of uninitialised storage inside one block.
  std::byte* allocate(std::size_t bytes);

  // Gives the pages after the last allocation back to the system, as
  // allocate() does for each block it leaves behind: with 2 MiB pages an
  // unused tail would stay resident.
  void release_unused() noexcept;

  const SharedBlocks& blocks() const noexcept { return shared_; }

 private:
  struct Blocks {
    std::vector<PageBlock> list;
  };

  std::shared_ptr<Blocks> blocks_;
  SharedBlocks shared_;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t next_block_bytes_;
};

// Carves consecutive arrays out of storage that BlockArena::allocate gave
// for their summed packed_bytes.
class BlockCursor {
 public:
  explicit BlockCursor(std::byte* begin) noexcept : next_(begin) {}

  template <class T>
  PackedArray<T> take(std::size_t count) noexcept {
    T* data = std::launder(reinterpret_cast<T*>(next_));
    next_ += packed_bytes<T>(count);
    return PackedArray<T>(data, count);
  }

 private:
  std::byte* next_;
};

}  // namespace sylvex
