#include "sylvex/newick_parser.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "sylvex/branch_length.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/short_decimal.hpp"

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

void NewickParser::make_room() {
  if (node_count_ >= node_limit_) {
    throw InternalError("Tree has too many nodes: a tree holds at most " +
                        std::to_string(node_limit_));
  }
  grow();
}

void NewickParser::grow() {
  const std::size_t capacity = taxon_.empty() ? 64 : 2 * taxon_.size();
  taxon_.resize(capacity);
  parent_.resize(capacity);
  branch_length_.resize(capacity);
  first_child_.resize(capacity);
  next_sibling_.resize(capacity);
  child_count_.resize(capacity);
  room_ = std::min(capacity, node_limit_);
}

inline std::int32_t NewickParser::create_node(std::int32_t parent) {
  // One compare covers both the node limit and the arrays' capacity.
  if (node_count_ >= room_) [[unlikely]] make_room();
  const std::size_t id = node_count_++;
  taxon_[id] = no_taxon;
  parent_[id] = parent;
  branch_length_[id] = 0.0;
  first_child_[id] = no_node;
  next_sibling_[id] = no_node;
  child_count_[id] = 0;
  ++child_count_[static_cast<std::size_t>(parent)];
  return static_cast<std::int32_t>(id);
}

Tree NewickParser::parse(TaxonSet& taxa, std::string_view text) {
  if (taxon_.empty()) grow();  // the root is never refused
  node_count_ = 1;
  taxon_[0] = root_taxon;
  parent_[0] = 0;
  branch_length_[0] = root_branch_length;
  first_child_[0] = no_node;
  next_sibling_[0] = no_node;
  child_count_[0] = 0;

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
        // Most lengths read in one pass; the rest, and any whose next byte
        // does not end them, go to parse_branch_length as a whole.
        double length = 0.0;
        const std::size_t read = read_one_word_decimal(text.substr(start), length);
        const std::size_t after = start + read;
        if (read != 0 && (after == text.size() || ends_length[static_cast<unsigned char>(text[after])])) {
          branch_length_[current] = length;
          i = after;
          break;
        }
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
  const auto used = static_cast<std::ptrdiff_t>(node_count_);
  Tree tree;
  tree.taxon.assign(taxon_.begin(), taxon_.begin() + used);
  tree.parent.assign(parent_.begin(), parent_.begin() + used);
  tree.branch_length.assign(branch_length_.begin(), branch_length_.begin() + used);
  tree.first_child.assign(first_child_.begin(), first_child_.begin() + used);
  tree.next_sibling.assign(next_sibling_.begin(), next_sibling_.begin() + used);
  tree.child_count.assign(child_count_.begin(), child_count_.begin() + used);
  tree.bifurcating_root = child_count_[0] == 2 ? 1 : 0;
  return tree;
}

Tree parse_newick(TaxonSet& taxa, std::string_view text) {
  NewickParser parser;
  return parser.parse(taxa, text);
}

}  // namespace sylvex
