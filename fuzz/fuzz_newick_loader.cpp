// Feeds arbitrary bytes to the Newick parser and, as a file and as text in
// pieces, to the tree readers. Every parsed tree must be well formed; the
// only parse failures allowed are an unreadable branch length and the node
// and name limits; the loader must read exactly what parsing its lines one
// by one gives (a leading byte-order mark aside), refuse the file exactly
// when a line is not UTF-8, with that line's number, and read a line that
// spans pieces like any other; a strict reader refuses only lines that
// parse; contraction keeps every taxon at its root distance.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/require.hpp"
#include "fuzz/tree_checks.hpp"
#include "lca/indexed_load.hpp"
#include "sylvex/block_arena.hpp"
#include "sylvex/branch_length.hpp"
#include "sylvex/gzip_source.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/load_failure.hpp"
#include "sylvex/newick_parser.hpp"
#include "sylvex/nexus_trees.hpp"
#include "sylvex/tree_collection.hpp"
#include "sylvex/tree_reader.hpp"
#include "sylvex/tree_text.hpp"
#include "sylvex/utf8.hpp"

namespace {

using torvane_fuzz::check_taxon_set;
using torvane_fuzz::check_tree;
using torvane_fuzz::require;
using torvane_fuzz::same_tree;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// UTF-8 decoded the long way: take the sequence length from the lead byte,
// assemble the code point, then refuse overlong forms, surrogates and code
// points past U+10FFFF.
bool reference_is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t continuation = 0;
    std::uint32_t code_point = 0;
    std::uint32_t smallest = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      continuation = 1, code_point = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      continuation = 2, code_point = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      continuation = 3, code_point = lead & 0x07, smallest = 0x10000;
    } else {
      return false;
    }
    if (bytes.size() - i <= continuation) return false;
    for (std::size_t k = 1; k <= continuation; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    if (code_point < smallest || code_point > 0x10FFFF) return false;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
    i += continuation + 1;
  }
  return true;
}

// The message names the offending text (cut after 64 bytes), which must be a
// branch length of the input that the number reader refuses on its own.
void check_invalid_number(const sylvex::InternalError& error, std::string_view text) {
  constexpr std::string_view prefix = "Invalid floating-point number: \"";
  const std::string& message = error.message();
  require(starts_with(message, prefix) && message.size() > prefix.size() && message.back() == '"',
          "a parse fails only on a branch length");
  std::string_view quoted(message);
  quoted = quoted.substr(prefix.size(), quoted.size() - prefix.size() - 1);
  const bool cut = quoted.size() == 64 + 3 && quoted.substr(64) == "...";
  const std::string_view shown = cut ? quoted.substr(0, 64) : quoted;
  require(quoted.size() <= 64 || cut, "the quoted text is at most 64 bytes and a mark");
  require(text.find(shown) != std::string_view::npos, "the quoted text is from the input");
  require(shown.find_first_of("),;[") == std::string_view::npos, "a branch length stops at a delimiter");
  if (!cut) {
    bool refused = false;
    try {
      sylvex::parse_branch_length(shown);
    } catch (const sylvex::InternalError&) {
      refused = true;
    }
    require(refused, "the quoted branch length is refused on its own too");
  }
}

struct ParseOutcome {
  std::optional<sylvex::Tree> tree;
  std::string error;  // the InternalError's message when there is no tree
};

ParseOutcome parse_line(sylvex::NewickParser& parser, sylvex::TaxonSet& taxa, std::string_view text) {
  ParseOutcome outcome;
  try {
    outcome.tree = parser.parse(taxa, text);
  } catch (const sylvex::InternalError& error) {
    outcome.error = error.message();
  }
  return outcome;
}

// With a node limit and a name limit, the parse either gives the unlimited
// result or fails with the limit that the unlimited result exceeds.
void check_limits(std::string_view text, std::size_t node_limit, std::size_t name_limit, const sylvex::Tree* unlimited,
                  const sylvex::TaxonSet* unlimited_taxa) {
  sylvex::NewickParser parser(node_limit);
  sylvex::TaxonSet taxa(name_limit);
  const ParseOutcome limited = parse_line(parser, taxa, text);
  check_taxon_set(taxa);
  if (limited.tree) {
    require(unlimited != nullptr && same_tree(*limited.tree, *unlimited), "limits change no tree");
    require(taxa.taxon_names == unlimited_taxa->taxon_names, "limits change no name");
    require(limited.tree->node_count() <= node_limit, "a tree within its node limit");
    return;
  }
  const std::string& message = limited.error;
  if (starts_with(message, "Tree has too many nodes: a tree holds at most ")) {
    require(message == "Tree has too many nodes: a tree holds at most " + std::to_string(node_limit),
            "the node limit is named");
    require(unlimited == nullptr || unlimited->node_count() > node_limit, "the node limit was reached");
  } else if (starts_with(message, "Too many distinct taxon names: a collection holds at most ")) {
    require(message == "Too many distinct taxon names: a collection holds at most " + std::to_string(name_limit),
            "the name limit is named");
    require(unlimited == nullptr || unlimited_taxa->len() > name_limit, "the name limit was reached");
  } else {
    require(unlimited == nullptr, "a limited parse fails only where the unlimited one does");
  }
}

// The parser on the raw bytes, fresh, reused, and with small limits.
void check_parser(std::string_view text, std::size_t node_limit, std::size_t name_limit) {
  sylvex::TaxonSet taxa;
  sylvex::Tree tree;
  try {
    tree = sylvex::parse_newick(taxa, text);
  } catch (const sylvex::InternalError& error) {
    check_invalid_number(error, text);
    check_taxon_set(taxa);
    return check_limits(text, node_limit, name_limit, nullptr, nullptr);
  }
  check_taxon_set(taxa);
  check_tree(tree, taxa.len());

  // A parser that has already read other text gives the same tree.
  sylvex::NewickParser reused;
  sylvex::TaxonSet scratch;
  parse_line(reused, scratch, text.substr(text.size() / 2));
  sylvex::TaxonSet again;
  const ParseOutcome second = parse_line(reused, again, text);
  require(second.tree && same_tree(*second.tree, tree), "a reused parser gives the same tree");
  require(again.taxon_names == taxa.taxon_names, "a reused parser interns the same names");

  check_limits(text, node_limit, name_limit, &tree, &taxa);
}

// An anonymous in-memory file that the loader opens by its /proc path.
class MemoryFile {
 public:
  MemoryFile() : descriptor_(memfd_create("fuzz_newick_loader", MFD_CLOEXEC)) {
    require(descriptor_ >= 0, "memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(descriptor_);
  }

  const std::string& write(std::string_view content) {
    require(ftruncate(descriptor_, 0) == 0, "truncating the memory file");
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t wrote = pwrite(descriptor_, content.data() + done, content.size() - done, static_cast<off_t>(done));
      require(wrote > 0, "writing the memory file");
      done += static_cast<std::size_t>(wrote);
    }
    return path_;
  }

 private:
  int descriptor_;
  std::string path_;
};

struct LoadOutcome {
  std::optional<sylvex::TreeCollection> collection;
  std::string error;  // the LoadFailure's message when there is no collection
  sylvex::LoadProblem problem = sylvex::LoadProblem::cancelled;
  std::size_t line = 0;
};

template <class Load>
LoadOutcome outcome_of(Load load) {
  LoadOutcome outcome;
  try {
    outcome.collection = load();
  } catch (const sylvex::LoadFailure& failure) {
    outcome.error = failure.message();
    outcome.problem = failure.problem();
    outcome.line = failure.line();
  }
  return outcome;
}

LoadOutcome load_file(const std::string& path) {
  return outcome_of([&] {
    sylvex::TreeText text = sylvex::TreeText::from_file(path);
    return torvane::load_indexed_collection(text.bytes(), sylvex::ReadOptions{}).unpacked_collection();
  });
}

// The reader over the text handed out `piece` bytes at a time.
LoadOutcome load_text(std::string_view content, std::size_t piece, const sylvex::ReadOptions& options) {
  return outcome_of([&] {
    sylvex::TreeText text = sylvex::TreeText::from_memory(content, piece);
    sylvex::TreeReader reader(text.bytes(), options);
    sylvex::TreeCollection collection;
    sylvex::BlockArena arena;
    while (reader.next(collection.taxon_set)) collection.trees.push_back(reader.pack(arena));
    return collection;
  });
}

// What the loader must make of `content`: without a byte-order mark at its
// very start, its lines split at LF (a final LF ends the last line), each
// checked for UTF-8, stripped of one CR and parsed in order, the first
// failure deciding, with its line.
LoadOutcome expected_load(std::string_view content, const sylvex::ParseOptions& options = {}) {
  LoadOutcome outcome;
  if (starts_with(content, "\xEF\xBB\xBF")) content.remove_prefix(3);
  sylvex::TreeCollection collection;
  sylvex::NewickParser parser(options);
  std::size_t start = 0;
  std::size_t number = 0;
  while (start < content.size()) {
    const std::size_t feed = content.find('\n', start);
    const std::size_t stop = feed == std::string_view::npos ? content.size() : feed;
    std::string_view line = content.substr(start, stop - start);
    start = stop + 1;
    ++number;
    require(sylvex::is_valid_utf8(line) == reference_is_utf8(line), "UTF-8 check agrees with a decoder");
    if (!reference_is_utf8(line)) {
      outcome.error = "Failed to load tree collection: \"Error reading file\"";
      outcome.problem = sylvex::LoadProblem::not_utf8;
      outcome.line = number;
      return outcome;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ParseOutcome parsed = parse_line(parser, collection.taxon_set, line);
    if (!parsed.tree) {
      outcome.error = parsed.error;
      outcome.problem = sylvex::LoadProblem::bad_tree;
      outcome.line = number;
      return outcome;
    }
    collection.trees.push_back(std::move(*parsed.tree));
  }
  outcome.collection = std::move(collection);
  return outcome;
}

bool same_trees(const sylvex::TreeCollection& x, const sylvex::TreeCollection& y) {
  if (x.taxon_set.taxon_names != y.taxon_set.taxon_names || x.trees.size() != y.trees.size()) return false;
  for (std::size_t i = 0; i < x.trees.size(); ++i) {
    if (!same_tree(x.trees[i], y.trees[i])) return false;
  }
  return true;
}

bool same_outcome(const LoadOutcome& a, const LoadOutcome& b) {
  if (a.collection.has_value() != b.collection.has_value()) return false;
  if (!a.collection) return a.error == b.error && a.problem == b.problem && a.line == b.line;
  return same_trees(*a.collection, *b.collection);
}

void check_well_formed(const LoadOutcome& outcome) {
  if (!outcome.collection) return;
  check_taxon_set(outcome.collection->taxon_set);
  for (const sylvex::Tree& tree : outcome.collection->trees) check_tree(tree, outcome.collection->taxon_set.len());
}

void check_loader(std::string_view content, std::size_t piece) {
  static MemoryFile file;
  const LoadOutcome expected = expected_load(content);
  if (!starts_with(content, sylvex::gzip_magic)) {
    const LoadOutcome loaded = load_file(file.write(content));
    require(same_outcome(loaded, expected), "the loader reads what the lines parse to");
    check_well_formed(loaded);
    require(same_outcome(load_text(content, piece, sylvex::ReadOptions{}), expected),
            "text in pieces reads as the file");
  }

  // A strict reader refuses a line for its shape only where its lines,
  // parsed with Newick's quoting, read, and otherwise reads what they read;
  // Nexus text (its first line that is not blank says so) is only read.
  sylvex::ReadOptions strict;
  strict.strict = true;
  const LoadOutcome strictly = load_text(content, piece, strict);
  check_well_formed(strictly);
  std::string_view rest = content;
  if (starts_with(rest, "\xEF\xBB\xBF")) rest.remove_prefix(3);
  std::string_view first_line = rest.substr(0, rest.find('\n'));
  while (sylvex::is_blank_line(first_line) && first_line.size() < rest.size()) {
    rest.remove_prefix(first_line.size() + 1);
    first_line = rest.substr(0, rest.find('\n'));
  }
  if (sylvex::starts_nexus(first_line) || starts_with(content, sylvex::gzip_magic)) return;
  sylvex::ParseOptions quoted;
  quoted.quoted_labels = true;
  const LoadOutcome lines = expected_load(content, quoted);
  if (strictly.collection || strictly.problem != sylvex::LoadProblem::not_one_tree) {
    require(same_outcome(strictly, lines), "strict reading reads what its lines parse to");
  } else {
    require(lines.collection || lines.line > strictly.line, "a line refused for its shape parses");
  }
}

// The nodes the child links reach from the root, in their walk's order.
std::vector<std::size_t> reachable(const sylvex::Tree& tree) {
  std::vector<std::size_t> nodes;
  std::vector<std::int32_t> stack = {0};
  while (!stack.empty()) {
    const auto v = static_cast<std::size_t>(stack.back());
    stack.pop_back();
    nodes.push_back(v);
    std::vector<std::int32_t> children;
    for (std::int32_t c = tree.first_child[v]; c != sylvex::no_node;
         c = tree.next_sibling[static_cast<std::size_t>(c)]) {
      children.push_back(c);
    }
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return nodes;
}

// A node's distance from the root, and the sum of the magnitudes it adds up,
// which bounds the rounding of any order of that sum.
std::pair<double, double> root_distance(const sylvex::Tree& tree, std::size_t v) {
  double distance = 0.0;
  double magnitude = 0.0;
  for (; v != 0; v = static_cast<std::size_t>(tree.parent[v])) {
    distance += tree.branch_length[v];
    magnitude += std::fabs(tree.branch_length[v]);
  }
  return {distance, magnitude};
}

// Contraction keeps every reached node that holds a taxon, in the same
// order, at the same distance from the root (up to the order of the sums),
// and leaves a well-formed tree of no more nodes, all reached.
void check_contraction(std::string_view text, std::uint8_t knob) {
  sylvex::TaxonSet taxa;
  sylvex::Tree plain;
  try {
    plain = sylvex::parse_newick(taxa, text);
  } catch (const sylvex::InternalError&) {
    return;
  }
  static constexpr double limits[] = {-1.0, 0.0, 0.5, 1.0, 10.0, 95.0, 1e300};
  sylvex::ParseOptions options;
  if (knob & 1) options.contract_support = limits[(knob >> 1) % 7];
  if (knob & 16) options.contract_length = limits[(knob >> 5) % 7];
  sylvex::NewickParser parser(options);
  sylvex::TaxonSet contracted_taxa;
  const sylvex::Tree contracted = parser.parse(contracted_taxa, text);
  check_tree(contracted, contracted_taxa.len());
  require(contracted_taxa.taxon_names == taxa.taxon_names, "contraction interns the same names");
  const std::vector<std::size_t> before = reachable(plain);
  const std::vector<std::size_t> after = reachable(contracted);
  // Without picks nothing changes; a contraction drops the nodes the links do not reach.
  require(same_tree(contracted, plain) || after.size() == contracted.node_count(),
          "every node of a contracted tree is reached");
  require(after.size() <= before.size(), "contraction adds no node");
  std::vector<std::pair<std::int32_t, std::pair<double, double>>> held_before;
  std::vector<std::pair<std::int32_t, std::pair<double, double>>> held_after;
  for (const std::size_t v : before) {
    if (plain.taxon[v] != sylvex::no_taxon) held_before.emplace_back(plain.taxon[v], root_distance(plain, v));
  }
  for (const std::size_t v : after) {
    if (contracted.taxon[v] != sylvex::no_taxon)
      held_after.emplace_back(contracted.taxon[v], root_distance(contracted, v));
  }
  require(held_before.size() == held_after.size(), "contraction keeps every node with a taxon");
  for (std::size_t k = 0; k < held_before.size(); ++k) {
    require(held_before[k].first == held_after[k].first, "contraction keeps the taxa in order");
    const auto [a, magnitude] = held_before[k].second;
    const double b = held_after[k].second.first;
    if (std::isfinite(magnitude) && magnitude < 1e300) {
      require(std::fabs(a - b) <= 1e-12 * magnitude * static_cast<double>(before.size()),
              "contraction keeps root distances");
    }
  }
  if (!options.contract_support && !options.contract_length) {
    require(same_tree(contracted, plain), "no limits, no contraction");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t knob = size == 0 ? 0 : data[size - 1];
  check_parser(text, 1 + knob % 24, knob % 7);
  check_loader(text, 1 + knob % 61);
  check_contraction(text.substr(0, text.find('\n')), static_cast<std::uint8_t>(knob));
  return 0;
}
