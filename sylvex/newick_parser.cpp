#include "sylvex/newick_parser.hpp"

#include <array>
#include <string>

#include "sylvex/branch_length.hpp"
#include "sylvex/internal_error.hpp"

namespace sylvex {
namespace {

// Every structural character is ASCII and UTF-8 never puts an ASCII byte
// inside a multi-byte sequence, so scanning bytes is scanning characters.
constexpr std::array<bool, 256> byte_table(std::string_view members) {
  std::array<bool, 256> table{};
  for (const char c : members) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr auto ends_label = byte_table("),:;[");
constexpr auto ends_length = byte_table("),;[");

std::size_t scan_until(std::string_view text, std::size_t from, const std::array<bool, 256>& stop) {
  std::size_t i = from;
  while (i < text.size() && !stop[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

}  // namespace

std::int32_t NewickParser::create_node(std::int32_t parent) {
  const std::size_t id = taxon_.size();
  if (id >= node_limit_) {
    throw InternalError("Tree has too many nodes: a tree holds at most " +
                        std::to_string(node_limit_));
  }
  taxon_.push_back(no_taxon);
  parent_.push_back(parent);
  branch_length_.push_back(0.0);
  first_child_.push_back(no_node);
  next_sibling_.push_back(no_node);
  child_count_.push_back(0);
  ++child_count_[static_cast<std::size_t>(parent)];
  return static_cast<std::int32_t>(id);
}

Tree NewickParser::parse(TaxonSet& taxa, std::string_view text) {
  taxon_.assign(1, root_taxon);
  parent_.assign(1, 0);
  branch_length_.assign(1, root_branch_length);
  first_child_.assign(1, no_node);
  next_sibling_.assign(1, no_node);
  child_count_.assign(1, 0);

  std::size_t current = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      case ' ':
        ++i;
        break;
      case '(': {
        const std::int32_t child = create_node(static_cast<std::int32_t>(current));
        first_child_[current] = child;
        current = static_cast<std::size_t>(child);
        ++i;
        break;
      }
      case ',': {
        const std::int32_t sibling = create_node(parent_[current]);
        next_sibling_[current] = sibling;
        current = static_cast<std::size_t>(sibling);
        ++i;
        break;
      }
      case ')':
        current = static_cast<std::size_t>(parent_[current]);
        ++i;
        break;
      case ':': {
        const std::size_t start = i + 1;
        const std::size_t stop = scan_until(text, start, ends_length);
        if (stop > start) {
          branch_length_[current] = parse_branch_length(text.substr(start, stop - start));
        }
        i = stop;
        break;
      }
      case '[': {
        std::size_t depth = 0;
        ++i;
        for (; i < text.size(); ++i) {
          if (text[i] == '[') {
            ++depth;
          } else if (text[i] == ']') {
            if (depth == 0) break;
            --depth;
          }
        }
        if (i < text.size()) ++i;  // the closing ']'
        break;
      }
      case ';':
        return finish();
      default: {
        const std::size_t stop = scan_until(text, i + 1, ends_label);
        // A label on a node that already has children (a support value, an
        // internal name) is dropped without interning it.
        if (child_count_[current] == 0) {
          taxon_[current] = static_cast<std::int32_t>(taxa.request(text.substr(i, stop - i)));
        }
        i = stop;
        break;
      }
    }
  }
  return finish();
}

Tree NewickParser::finish() const {
  Tree tree;
  tree.taxon = taxon_;
  tree.parent = parent_;
  tree.branch_length = branch_length_;
  tree.first_child = first_child_;
  tree.next_sibling = next_sibling_;
  tree.child_count = child_count_;
  tree.bifurcating_root = child_count_[0] == 2 ? 1 : 0;
  return tree;
}

Tree parse_newick(TaxonSet& taxa, std::string_view text) {
  NewickParser parser;
  return parser.parse(taxa, text);
}

}  // namespace sylvex
