#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sylvex/line_reader.hpp"
#include "sylvex/load_failure.hpp"
#include "sylvex/text_lines.hpp"
#include "sylvex/tree_text.hpp"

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

// A line of exactly the limit is read; one byte more is refused, as the
// line it is, whether it ends with a line feed, ends the text or comes whole
// in one piece; the lines before it are read.
TEST(LineReader, ALineLongerThanTheLimitIsRefused) {
  constexpr std::size_t limit = 100;
  const std::string at_limit(limit, '(');
  const std::string over(limit + 1, '(');
  for (const std::size_t piece : {7u, 1000u}) {
    for (const std::string& ending : {std::string("\n"), std::string()}) {
      SCOPED_TRACE("piece " + std::to_string(piece) + (ending.empty() ? ", last line" : ""));
      const std::string text = "a;\n" + at_limit + "\n" + over + ending;
      TreeText source = TreeText::from_memory(text, piece);
      LineReader reader(source.bytes(), {}, limit);
      std::string_view line;
      ASSERT_TRUE(sylvex::next_text_line(reader, line));
      ASSERT_TRUE(sylvex::next_text_line(reader, line));
      EXPECT_EQ(line, at_limit);
      try {
        sylvex::next_text_line(reader, line);
        ADD_FAILURE() << "the long line was read";
      } catch (const sylvex::LoadFailure& failure) {
        EXPECT_EQ(failure.problem(), sylvex::LoadProblem::bad_tree);
        EXPECT_EQ(failure.line(), 3u);
        EXPECT_EQ(failure.detail(), "the line is longer than 100 bytes, the longest line a tree text may have");
      }
    }
  }
}

// While a line grows piece by piece, the stop check is asked after each
// piece, and its answer ends the read.
TEST(LineReader, ALongLineAsksWhetherToStop) {
  const std::string text(64 * 1024, '(');
  struct Asked {
    std::size_t times = 0;
    std::size_t stop_at;
  };
  const auto should_stop = [](void* context) {
    auto& asked = *static_cast<Asked*>(context);
    return ++asked.times == asked.stop_at;
  };
  Asked never{0, 0};
  TreeText whole = TreeText::from_memory(text, 1024);
  LineReader reader(whole.bytes(), sylvex::StopCheck{should_stop, &never});
  std::string_view line;
  ASSERT_TRUE(reader.next_line(line));
  EXPECT_EQ(line.size(), text.size());
  EXPECT_GE(never.times, 63u);

  Asked third{0, 3};
  TreeText stopped = TreeText::from_memory(text, 1024);
  LineReader stopping(stopped.bytes(), sylvex::StopCheck{should_stop, &third});
  try {
    stopping.next_line(line);
    ADD_FAILURE() << "the line was read to its end";
  } catch (const sylvex::LoadFailure& failure) {
    EXPECT_EQ(failure.problem(), sylvex::LoadProblem::cancelled);
    EXPECT_EQ(third.times, 3u);
  }
}
