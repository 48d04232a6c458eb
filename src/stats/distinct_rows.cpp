#include "stats/distinct_rows.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <functional>

namespace torvane::stats {
namespace {

// Each step is invertible, so different inputs give different outputs; the shifts carry high bits
// down to the low ones that the mask keeps.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

template <std::size_t Width>
std::uint64_t hash_of(const std::array<std::uint64_t, Width>& key) {
  std::uint64_t hash = 0;
  for (const std::uint64_t word : key) hash = mix(word ^ hash);
  return hash;
}

// Open addressing on a power-of-two table kept at most half full; a slot
// holds its row's key (the row's values as bits) beside 1 + the row's index
// (0 for empty), so that a probe reads one place in memory.
template <std::size_t Width>
class DistinctRowTable {
 public:
  using Key = std::array<std::uint64_t, Width>;

  // The index of the row whose bits are `key`; `is_new` is set when it is
  // the first row of those bits (the caller appends it to its rows).
  std::int64_t index_of(const Key& key, bool& is_new) {
    std::size_t slot = hash_of(key) & mask_;
    while (slots_[slot].place != 0) {
      if (slots_[slot].key == key) {
        is_new = false;
        return slots_[slot].place - 1;
      }
      slot = (slot + 1) & mask_;
    }
    const auto found = static_cast<std::int64_t>(count_++);
    slots_[slot] = {key, found + 1};
    if (2 * count_ > slots_.size()) grow();
    is_new = true;
    return found;
  }

 private:
  struct Slot {
    Key key;
    std::int64_t place;
  };

  void grow() {
    std::vector<Slot> old(2 * slots_.size(), Slot{});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& entry : old) {
      if (entry.place == 0) continue;
      std::size_t slot = hash_of(entry.key) & mask_;
      while (slots_[slot].place != 0) slot = (slot + 1) & mask_;
      slots_[slot] = entry;
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(1024, Slot{});
  std::size_t mask_ = 1023;
  std::size_t count_ = 0;
};

// The index of three counts among `rows`, appended there when new; -0.0 is
// taken as 0.0.
std::int64_t index_of(DistinctRowTable<3>& table, const std::array<double, 3>& values, std::vector<double>& rows) {
  const std::array<std::uint64_t, 3> key = {std::bit_cast<std::uint64_t>(values[0] + 0.0),
                                            std::bit_cast<std::uint64_t>(values[1] + 0.0),
                                            std::bit_cast<std::uint64_t>(values[2] + 0.0)};
  bool is_new = false;
  const std::int64_t found = table.index_of(key, is_new);
  if (is_new) {
    for (double value : values) rows.push_back(value + 0.0);
  }
  return found;
}

// Three values sorted largest first by compare-exchanges, without branches:
// the order of a quartet's counts is as good as random.
std::array<double, 3> largest_first(const std::array<double, 3>& v) {
  const double low = std::min(v[0], v[1]), high = std::max(v[0], v[1]);
  const double below = std::min(high, v[2]);
  return {std::max(high, v[2]), std::max(low, below), std::min(low, below)};
}

}  // namespace

void distinct_rows(std::span<const double> counts, bool sort_descending, std::vector<double>& rows,
                   std::span<std::int64_t> inverse) {
  const std::size_t k = counts.size() / 3;
  DistinctRowTable<3> table;
  for (std::size_t row = 0; row < k; ++row) {
    std::array<double, 3> values = {counts[3 * row], counts[3 * row + 1], counts[3 * row + 2]};
    if (sort_descending) std::sort(values.begin(), values.end(), std::greater<>());
    inverse[row] = index_of(table, values, rows);
  }
}

void resolved_distinct_rows(std::span<const std::int64_t> counts, std::size_t columns, bool omit,
                            std::span<double> resolved, std::vector<double>& rows, std::span<std::int64_t> inverse) {
  const std::size_t k = columns == 0 ? 0 : counts.size() / columns;
  DistinctRowTable<3> table;
  bool some_empty = false;
  for (std::size_t row = 0; row < k; ++row) {
    const std::int64_t* count = counts.data() + row * columns;
    const double spread = omit ? 0.0 : static_cast<double>(count[3]) / 3.0;
    std::array<double, 3> values{};
    for (std::size_t t = 0; t < 3; ++t) {
      values[t] = static_cast<double>(count[t]) + spread;
      resolved[3 * row + t] = values[t];
    }
    if (values[0] + values[1] + values[2] == 0.0) {
      inverse[row] = -1;
      some_empty = true;
      continue;
    }
    inverse[row] = index_of(table, largest_first(values), rows);
  }
  if (!some_empty) return;
  const auto past_last = static_cast<std::int64_t>(rows.size() / 3);
  for (std::int64_t& index : inverse) index = index < 0 ? past_last : index;
}

void distinct_whole_rows(std::span<const std::int64_t> counts, std::size_t row_stride, std::vector<std::int64_t>& rows,
                         std::span<std::int64_t> inverse) {
  const std::size_t k = inverse.size();
  const std::size_t first_row = rows.size();
  bool is_new = false;
  {
    // Counts below 2^16 (fewer trees than that) pack into one 64-bit key, a
    // slot of 16 bytes; on the first larger count the rows are keyed again
    // by all four words. One pass over the counts, which are read from
    // memory rather than cache.
    DistinctRowTable<1> table;
    std::size_t row = 0;
    for (; row < k; ++row) {
      const std::int64_t* count = counts.data() + row * row_stride;
      const auto c0 = static_cast<std::uint64_t>(count[0]), c1 = static_cast<std::uint64_t>(count[1]);
      const auto c2 = static_cast<std::uint64_t>(count[2]), c3 = static_cast<std::uint64_t>(count[3]);
      if ((c0 | c1 | c2 | c3) >> 16 != 0) break;
      inverse[row] = table.index_of({c0 << 48 | c1 << 32 | c2 << 16 | c3}, is_new);
      if (is_new) rows.insert(rows.end(), count, count + 4);
    }
    if (row == k) return;
    rows.resize(first_row);
  }
  DistinctRowTable<4> table;
  for (std::size_t row = 0; row < k; ++row) {
    const std::int64_t* count = counts.data() + row * row_stride;
    const std::array<std::uint64_t, 4> key = {
        static_cast<std::uint64_t>(count[0]), static_cast<std::uint64_t>(count[1]),
        static_cast<std::uint64_t>(count[2]), static_cast<std::uint64_t>(count[3])};
    inverse[row] = table.index_of(key, is_new);
    if (is_new) rows.insert(rows.end(), count, count + 4);
  }
}

}  // namespace torvane::stats
