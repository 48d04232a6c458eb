#include "sylvex/tree_collection.hpp"

#include <utility>

#include "sylvex/line_reader.hpp"
#include "sylvex/newick_parser.hpp"
#include "sylvex/utf8.hpp"

namespace sylvex {

std::string_view load_error_text(LoadError error) noexcept {
  switch (error) {
    case LoadError::could_not_read_file:
      return "Could not read file";
    case LoadError::error_reading_file:
      return "Error reading file";
  }
  return "Error reading file";
}

LoadResult TreeCollection::from_newick(std::string path) {
  LineReader reader(path);
  if (!reader.is_open()) return LoadError::could_not_read_file;

  TreeCollection collection;
  NewickParser parser;
  std::string_view line;
  for (;;) {
    const LineReader::Status status = reader.next_line(line);
    if (status == LineReader::Status::end) break;
    if (status == LineReader::Status::error || !is_valid_utf8(line)) {
      return LoadError::error_reading_file;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    collection.trees.push_back(parser.parse(collection.taxon_set, line));
  }
  return collection;
}

}  // namespace sylvex
