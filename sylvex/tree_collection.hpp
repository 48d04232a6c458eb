#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sylvex/taxon_set.hpp"
#include "sylvex/tree.hpp"

namespace sylvex {

// Why a tree file could not be loaded. The operating system's own error is
// deliberately not kept: callers see one of two fixed texts.
enum class LoadError { could_not_read_file, error_reading_file };

std::string_view load_error_text(LoadError error) noexcept;

struct TreeCollection;
using LoadResult = std::variant<TreeCollection, LoadError>;

// The content of one tree file: one tree per line, all sharing one taxon set.
struct TreeCollection {
  TaxonSet taxon_set;
  std::vector<Tree> trees;

  // Streams the file line by line (LF or CRLF), checks each line is UTF-8
  // and parses it; every line, empty ones included, becomes one tree. A
  // branch length that is not a number propagates as the parser's
  // InternalError; nothing partial survives any failure.
  static LoadResult from_newick(std::string path);
};

}  // namespace sylvex
