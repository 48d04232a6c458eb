#include "sylvex/tree_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sylvex/line_reader.hpp"

using sylvex::LineReader;
using sylvex::TreeText;

namespace {

std::vector<std::string> lines_of(TreeText text) {
  LineReader reader(text.bytes());
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.next_line(line)) lines.emplace_back(line);
  return lines;
}

using Lines = std::vector<std::string>;

}  // namespace

// Pieces of one byte upwards put every boundary inside a line, a line feed,
// the byte-order mark and the gzip magic bytes.
TEST(TreeText, LinesAreTheSameInPiecesOfAnySize) {
  const std::string text = "(a,b);\n\n(c,\r\nd);\nlast";
  const Lines expected = {"(a,b);", "", "(c,\r", "d);", "last"};
  for (const std::size_t piece : {1u, 2u, 3u, 5u, 1000u}) {
    EXPECT_EQ(lines_of(TreeText::from_memory(text, piece)), expected) << piece;
    EXPECT_EQ(lines_of(TreeText::from_memory("\xEF\xBB\xBF" + text, piece)), expected) << piece;
    EXPECT_EQ(lines_of(TreeText::from_memory(text + "\n", piece)), expected) << piece;
  }
}

TEST(TreeText, OnlyAWholeMarkAtTheVeryStartIsDropped) {
  EXPECT_EQ(lines_of(TreeText::from_memory("\xEF\xBB\xBF")), Lines{});
  EXPECT_EQ(lines_of(TreeText::from_memory("\xEF\xBB")), Lines{"\xEF\xBB"});
  EXPECT_EQ(lines_of(TreeText::from_memory("\xEF\xBB\xBF\xEF\xBB\xBF(a);")), Lines{"\xEF\xBB\xBF(a);"});
  EXPECT_EQ(lines_of(TreeText::from_memory("(a);\n\xEF\xBB\xBF(b);")), (Lines{"(a);", "\xEF\xBB\xBF(b);"}));
}

TEST(TreeText, GzipIsRecognisedByItsMagicBytesAlone) {
  // gzip.compress(b"(a,b);\n") from Python; the first byte alone is text.
  const std::string stream(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xd3\x48\xd4\x49\xd2\xb4\xe6\x02\x00\xbe\xf2\x73\xdc\x07\x00\x00\x00",
      27);
  for (const std::size_t piece : {1u, 2u, 64u}) {
    EXPECT_EQ(lines_of(TreeText::from_memory(stream, piece)), Lines{"(a,b);"}) << piece;
  }
  EXPECT_EQ(lines_of(TreeText::from_memory("\x1f")), Lines{"\x1f"});
}
