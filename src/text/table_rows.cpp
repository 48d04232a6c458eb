#include "text/table_rows.hpp"

#include <string>
#include <utility>

#include "text/decimal_text.hpp"

namespace torvane::text {

std::size_t ColumnGroup::rows() const noexcept {
  switch (kind) {
    case Kind::taxa:
    case Kind::members:
      return ids.rows;
    case Kind::integers:
    case Kind::shares:
      return integers.rows;
    case Kind::reals:
      return reals.rows;
  }
  return 0;
}

std::size_t ColumnGroup::cells() const noexcept {
  switch (kind) {
    case Kind::taxa:
      return ids.columns;
    case Kind::members:
      return width;
    case Kind::integers:
    case Kind::shares:
      return integers.columns;
    case Kind::reals:
      return reals.columns;
  }
  return 0;
}

namespace {

std::size_t widest_name(const NameCells& names) {
  std::size_t widest = 0;
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < names.count; ++i) {
    if (names.ends[i] < previous || static_cast<std::size_t>(names.ends[i]) > names.text.size()) {
      throw TableTextError("name cells: end " + std::to_string(i) + " is out of order or past the text");
    }
    widest = std::max(widest, static_cast<std::size_t>(names.ends[i] - previous));
    previous = names.ends[i];
  }
  return widest;
}

// Bytes of one row of the group at most, each cell's separator included.
std::size_t group_bound(const ColumnGroup& group) {
  switch (group.kind) {
    case ColumnGroup::Kind::taxa:
      return group.ids.columns * (widest_name(group.names) + 1);
    case ColumnGroup::Kind::members:
      return 2 * group.width;
    case ColumnGroup::Kind::integers:
      return group.integers.columns * (max_integer_text + 1);
    case ColumnGroup::Kind::shares:
    case ColumnGroup::Kind::reals:
      return group.cells() * (max_real_text + 1);
  }
  return 0;
}

[[noreturn]] void bad_id(const char* what, std::size_t row, std::int32_t id) {
  throw TableTextError(std::string(what) + " " + std::to_string(id) + " in row " + std::to_string(row) +
                       " is out of range");
}

char* write_group(const ColumnGroup& group, std::size_t row, char* out) {
  switch (group.kind) {
    case ColumnGroup::Kind::taxa: {
      const NameCells& names = group.names;
      for (std::size_t column = 0; column < group.ids.columns; ++column) {
        const std::int32_t id = group.ids.at(row, column);
        if (id < 0 || static_cast<std::size_t>(id) >= names.count) bad_id("taxon id", row, id);
        const std::int64_t begin = id == 0 ? 0 : names.ends[id - 1];
        const auto size = static_cast<std::size_t>(names.ends[id] - begin);
        std::memcpy(out, names.text.data() + begin, size);
        out += size;
        *out++ = ',';
      }
      return out;
    }
    case ColumnGroup::Kind::members: {
      char* first = out;
      for (std::size_t cell = 0; cell < group.width; ++cell) {
        *out++ = '0';
        *out++ = ',';
      }
      for (std::size_t column = 0; column < group.ids.columns; ++column) {
        const std::int32_t position = group.ids.at(row, column);
        if (position < 0 || static_cast<std::size_t>(position) >= group.width) bad_id("position", row, position);
        first[2 * position] = '1';
      }
      return out;
    }
    case ColumnGroup::Kind::integers:
      for (std::size_t column = 0; column < group.integers.columns; ++column) {
        out = write_integer(out, group.integers.at(row, column));
        *out++ = ',';
      }
      return out;
    case ColumnGroup::Kind::reals:
      for (std::size_t column = 0; column < group.reals.columns; ++column) {
        out = write_real(out, group.reals.at(row, column));
        *out++ = ',';
      }
      return out;
    case ColumnGroup::Kind::shares: {
      // The same division numpy makes for counts / totals[:, None].
      const auto total = static_cast<double>(group.totals.at(row, 0));
      for (std::size_t column = 0; column < group.integers.columns; ++column) {
        out = write_real(out, static_cast<double>(group.integers.at(row, column)) / total);
        *out++ = ',';
      }
      return out;
    }
  }
  return out;
}

}  // namespace

TableRows::TableRows(std::vector<ColumnGroup> groups) : groups_(std::move(groups)) {
  if (groups_.empty()) throw TableTextError("a row needs at least one column");
  rows_ = groups_.front().rows();
  std::size_t cells = 0;
  for (const ColumnGroup& group : groups_) {
    if (group.rows() != rows_) {
      throw TableTextError("column groups of " + std::to_string(rows_) + " and " + std::to_string(group.rows()) +
                           " rows");
    }
    if (group.kind == ColumnGroup::Kind::shares && group.totals.rows != rows_) {
      throw TableTextError("shares: " + std::to_string(group.totals.rows) + " totals for " + std::to_string(rows_) +
                           " rows");
    }
    cells += group.cells();
    row_bound_ += group_bound(group);
  }
  if (cells == 0) throw TableTextError("a row needs at least one column");
}

std::size_t TableRows::bound(std::size_t first, std::size_t last) const noexcept {
  return (last - first) * row_bound_;
}

std::size_t TableRows::write(std::size_t first, std::size_t last, char* out) const {
  char* const start = out;
  for (std::size_t row = first; row < last; ++row) {
    for (const ColumnGroup& group : groups_) out = write_group(group, row, out);
    out[-1] = '\n';  // the last cell's separator ends the line
  }
  return static_cast<std::size_t>(out - start);
}

}  // namespace torvane::text
