#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "sylvex/internal_error.hpp"
#include "sylvex/newick_parser.hpp"
#include "sylvex/tree_collection.hpp"

namespace torvane_fuzz {

// Each line of the input parsed as one tree into one collection; a line with
// an unreadable branch length is dropped, the names it interned stay, and
// `every_line_parsed`, when given, tells whether any was.
inline sylvex::TreeCollection parsed_lines(std::string_view input, bool* every_line_parsed = nullptr) {
  sylvex::TreeCollection parsed;
  sylvex::NewickParser parser;
  for (std::size_t start = 0; start < input.size();) {
    const std::size_t feed = std::min(input.find('\n', start), input.size());
    try {
      parsed.trees.push_back(parser.parse(parsed.taxon_set, input.substr(start, feed - start)));
    } catch (const sylvex::InternalError&) {
      if (every_line_parsed != nullptr) *every_line_parsed = false;
    }
    start = feed + 1;
  }
  return parsed;
}

}  // namespace torvane_fuzz
