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

}  // namespace torvane::stats
