// The table text core: numbers as Python writes them, and rows of column
// groups read in place. Python's repr itself is the reference in
// tests/python/test_table_text.py; these cases pin the notation's edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "text/decimal_text.hpp"
#include "text/table_rows.hpp"

namespace torvane::text {
namespace {

// The writer returns the length, which is what bounds the string; nothing here relies on a closing
// null.
std::string real_text(double value) {
  char out[max_real_text];
  return std::string(out, write_real(out, value));
}

std::string integer_text(std::int64_t value) {
  char out[max_integer_text];
  return std::string(out, write_integer(out, value));
}

TEST(DecimalText, RealsFollowReprAtEveryEdgeOfItsNotation) {
  // Fixed notation holds from 0.0001 up to just below 1e16; outside that an exponent of at least
  // two digits is written, so 0.00001 becomes 1e-05.
  const std::vector<std::pair<double, const char*>> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {1.5e-5, "1.5e-05"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
      {1e100, "1e+100"},
      {std::nan(""), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // Shared by all the cases, so earlier values are still around for later ones. 0.0 and -0.0
  // follow each other and compare equal as doubles, so a lookup by == alone would lose the sign.
  RealTexts cached;
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(real_text(value), expected);
    // The second pass asks for a value just written, so a first write and a repeat must give the
    // same text.
    for (int twice = 0; twice < 2; ++twice) {
      char out[max_real_text];
      EXPECT_EQ(std::string(out, cached.write(out, value)), expected);
    }
  }
}

TEST(DecimalText, IntegersIncludeBothEndsOfTheRange) {
  EXPECT_EQ(integer_text(0), "0");
  EXPECT_EQ(integer_text(9), "9");
  EXPECT_EQ(integer_text(-10), "-10");
  EXPECT_EQ(integer_text(100), "100");
  EXPECT_EQ(integer_text(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  // The magnitude of the minimum does not fit in an int64, so a writer cannot simply negate it
  // first.
  EXPECT_EQ(integer_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

template <class Cell>
Matrix<Cell> rows_of(const std::vector<Cell>& cells, std::size_t columns) {
  // A view into the vector, not a copy, so the vector must outlive it. Six int32 cells in 2
  // columns give 3 rows, 8 bytes from row to row and 4 from cell to cell.
  return {reinterpret_cast<const char*>(cells.data()), cells.size() / columns, columns,
          static_cast<std::ptrdiff_t>(columns * sizeof(Cell)), sizeof(Cell)};
}

std::string written(const TableRows& rows) {
  // The bound is only an upper limit for the buffer; the length that write returns cuts off the
  // rest.
  std::string out(rows.bound(0, rows.rows()), '\0');
  out.resize(rows.write(0, rows.rows(), out.data()));
  return out;
}

TEST(TableRows, GroupsSideBySideWithOnlyTheKeptRows) {
  const std::string names = "a\"b,c\"";
  // Names lie end to end and each entry is where one stops: a is [0, 1) and "b,c" is [1, 6), its
  // quotes already part of the text and written as they stand.
  const std::vector<std::int64_t> ends = {1, 6};
  const std::vector<std::int32_t> ids = {0, 1, 1, 0, 1, 1};
  // Row sums are 3, 0 and 6. The middle row makes its shares 0/0, hence nan.
  const std::vector<std::int64_t> counts = {1, 2, 0, 0, 3, 3};
  ColumnGroup taxa;
  taxa.kind = ColumnGroup::Kind::taxa;
  taxa.ids = rows_of(ids, 2);
  taxa.names = {names, ends.data(), ends.size()};
  ColumnGroup shares;
  shares.kind = ColumnGroup::Kind::shares;
  shares.integers = rows_of(counts, 2);
  ColumnGroup sums;
  sums.kind = ColumnGroup::Kind::sums;
  sums.integers = shares.integers;
  ColumnGroup members;
  members.kind = ColumnGroup::Kind::members;
  members.ids = taxa.ids;
  // One 0 or 1 for each id below the width: ids 0 and 1 give 1,1,0, and id 1 twice gives 0,1,0.
  members.width = 3;
  EXPECT_EQ(written(TableRows({taxa, shares, sums, members})),
            "a,\"b,c\",0.3333333333333333,0.6666666666666666,3,1,1,0\n"
            "\"b,c\",a,nan,nan,0,1,1,0\n"
            "\"b,c\",\"b,c\",0.5,0.5,6,0,1,0\n");
  // The second argument picks the rows: the middle one, whose counts are all 0, is left out.
  EXPECT_EQ(written(TableRows({taxa, sums}, shares.integers)), "a,\"b,c\",3\n\"b,c\",\"b,c\",6\n");
}

TEST(TableRows, RefusesIdsOutOfRangeAndGroupsOfOtherLengths) {
  // With a width of 3 the valid ids are 0 to 2, so 3 is the first one out of range.
  const std::vector<std::int32_t> ids = {0, 3};
  const std::vector<std::int64_t> counts = {1, 2, 3};
  ColumnGroup members;
  members.kind = ColumnGroup::Kind::members;
  members.ids = rows_of(ids, 2);
  members.width = 3;
  std::string out(64, '\0');
  EXPECT_THROW(TableRows({members}).write(0, 1, out.data()), TableTextError);
  ColumnGroup integers;
  integers.kind = ColumnGroup::Kind::integers;
  // Three rows against the single row of members.
  integers.integers = rows_of(counts, 1);
  EXPECT_THROW(TableRows({members, integers}), TableTextError);
  EXPECT_THROW(TableRows({}), TableTextError);
}

}  // namespace
}  // namespace torvane::text
