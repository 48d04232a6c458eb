// The one allocator of large arrays: zeroed when asked, large blocks aligned
// to 2 MiB pages, ownership passed on by a move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "sylvex/page_block.hpp"

namespace {

using sylvex::PageBlock;

class PageBlocks : public testing::TestWithParam<std::size_t> {};

TEST_P(PageBlocks, ZeroedWritableAndMovable) {
  const std::size_t bytes = GetParam();
  PageBlock block(bytes, PageBlock::Fill::zeroed);
  ASSERT_NE(block.data(), nullptr);
  EXPECT_TRUE(std::all_of(block.data(), block.data() + bytes, [](std::byte b) { return b == std::byte{0}; }));
  if (bytes >= 2 * 1024 * 1024) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % (2 * 1024 * 1024), 0u);
  }
  std::fill(block.data(), block.data() + bytes, std::byte{7});
  std::byte* const data = block.data();
  PageBlock moved(std::move(block));
  EXPECT_EQ(block.data(), nullptr);
  EXPECT_EQ(moved.data(), data);
  PageBlock assigned(16, PageBlock::Fill::uninitialised);
  assigned = std::move(moved);
  EXPECT_EQ(assigned.data(), data);
  EXPECT_EQ(assigned.data()[bytes - 1], std::byte{7});
}

// Small blocks from the C heap, one just under and two over a huge page.
INSTANTIATE_TEST_SUITE_P(Sizes, PageBlocks,
                         testing::Values(std::size_t{1}, std::size_t{4096}, std::size_t{2 * 1024 * 1024 - 8},
                                         std::size_t{2 * 1024 * 1024}, std::size_t{5 * 1024 * 1024 + 3}));

}  // namespace
