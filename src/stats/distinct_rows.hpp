#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace torvane::stats {

// The distinct rows of a table of 3 counts a row, each row first sorted
// largest first when `sort_descending`: `rows` holds them in order of first
// appearance (3 values each), and inverse[i] is the index in `rows` of input
// row i. Values are compared bit for bit, with -0.0 taken as 0.0.
void distinct_rows(std::span<const double> counts, bool sort_descending, std::vector<double>& rows,
                   std::span<std::int64_t> inverse);

// A quartet table's whole counts, `columns` a row (12|34, 13|24, 14|23,
// unresolved, then any others), made ready for the tests in one pass:
// resolved[3 i + t] is row i's count of topology t with a third of its
// unresolved trees added, or without them when `omit`; `rows` the distinct
// resolved rows sorted largest first, in order of first appearance, of the
// rows with some resolved count; inverse[i] the index of row i's in `rows`,
// and for a row with none, the number of distinct rows (one past the last).
void resolved_distinct_rows(std::span<const std::int64_t> counts, std::size_t columns, bool omit,
                            std::span<double> resolved, std::vector<double>& rows, std::span<std::int64_t> inverse);

// The distinct rows of a quartet table's whole counts by their first four
// columns (12|34, 13|24, 14|23, unresolved), one row of inverse.size() every
// `row_stride` values of `counts`: `rows` holds them in order of first
// appearance (4 values each), and inverse[i] is the index in `rows` of
// input row i.
void distinct_whole_rows(std::span<const std::int64_t> counts, std::size_t row_stride, std::vector<std::int64_t>& rows,
                         std::span<std::int64_t> inverse);

}  // namespace torvane::stats
