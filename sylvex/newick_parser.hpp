#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sylvex/block_arena.hpp"
#include "sylvex/branch_contraction.hpp"
#include "sylvex/label_translation.hpp"
#include "sylvex/taxon_set.hpp"
#include "sylvex/tree.hpp"

namespace sylvex {

// How a parser reads labels, and which branches it contracts as it goes.
struct ParseOptions {
  // Contract every internal branch whose support is at most this. A support
  // is the label of an internal node other than the root when the whole
  // label reads as a number of the branch-length grammar.
  std::optional<double> contract_support;
  // When not 0, a support is the field of this number (from 1) of a label
  // cut at its '/'s, as IQ-TREE writes "95.3/100" for two supports.
  unsigned support_field = 0;
  // Contract every internal branch that the text gives a length of at most this.
  std::optional<double> contract_length;
  // Newick's quoting: a label may be quoted ('...', with '' for a quote; a
  // quoted label with text after it or without its closing quote is an
  // error), and an unquoted one loses the spaces, tabs and CRs around it.
  // Otherwise a label is taken exactly as written, quotes included.
  bool quoted_labels = false;
  // Nexus tokens: quoted_labels, and besides an unquoted label ends at
  // white space, and white space between tokens includes line feeds.
  bool nexus_tokens = false;
  // A name on two leaves of one tree is an error; otherwise the later leaf
  // is the one the name stands for.
  bool refuse_repeated_labels = false;
  // Leaf labels that are tokens of this table stand for its names.
  const LabelTranslation* translation = nullptr;
  // Keep each internal node's support for nodes(), where no contraction
  // option is set (contraction renumbers the nodes).
  bool keep_supports = false;
};

// The working arrays of the tree a parser read last, valid until its next
// read: ids in preorder, the root's parent itself. `support` is empty unless
// the parser keeps supports; otherwise NaN where a node has none.
struct ParsedNodes {
  std::span<const std::int32_t> taxon;
  std::span<const std::int32_t> parent;
  std::span<const double> branch_length;
  std::span<const double> support;
};

// What a parse saw of the text's shape, for readers that refuse a line that
// is not exactly one tree.
struct ParsedShape {
  std::size_t end = 0;       // where reading stopped: just past the ';', or the text's end
  bool semicolon = false;    // reading stopped at a ';'
  bool parenthesis = false;  // a '(' opened a node
  bool content = false;      // anything but spaces and comments
  // A ',' outside every parenthesis, or a '(' on a node whose children were
  // already closed: the text goes on with a second tree.
  bool second_tree = false;
};

// Reads the Newick text of one tree in a single pass with one character of
// look-ahead. Lenient by design: structure is never checked (ParsedShape
// reports it), and the only failure is a branch length that is not a number.
//
// The parser keeps its working arrays between calls, so that a loader that
// reads many lines allocates nothing per line; pack() copies the tree last
// read into an arena, with arrays of exactly its node count. The working
// arrays only grow: their common size is the capacity, and node_count_ says
// how much of it the current tree uses.
class NewickParser {
 public:
  explicit NewickParser(std::size_t node_limit = max_node_count) : NewickParser(ParseOptions{}, node_limit) {}
  explicit NewickParser(const ParseOptions& options, std::size_t node_limit = max_node_count);

  // Parses one tree into the working arrays, interning its leaf names.
  ParsedShape read(TaxonSet& taxa, std::string_view text);

  // The tree last read, its arrays in one allocation of `arena`.
  Tree pack(BlockArena& arena) const;

  ParsedNodes nodes() const noexcept;

  // The tree last read as a view of the working arrays (no storage of its
  // own), valid until the next read.
  Tree view() noexcept;

  // Whether the tree last read has the links of plain preorder (see
  // TreeStorer::add): nodes are made in text order, each a child of the
  // node open at its '(' or ',', so only a second child list for one node
  // or a comma beside the root (both make ParsedShape::second_tree) break
  // that; contraction renumbers the nodes, so its trees are not vouched for.
  bool preorder_links() const noexcept { return preorder_links_; }

  // read() and pack() into storage of its own.
  Tree parse(TaxonSet& taxa, std::string_view text);

  // Totals of what contraction saw over every tree read; all zero unless
  // a contraction option is set.
  const ContractionSummary& contraction_summary() const noexcept { return contraction_.summary(); }
  // The first label of an internal node (the root's excepted) that did not
  // read as a support, for messages; empty when there was none.
  const std::string& unread_support_label() const noexcept { return unread_support_label_; }

 private:
  enum class Dialect { plain, quoted, nexus };
  // One tree's reading: the place in the text, the node being read and the
  // working arrays, with one step per kind of token. Tokens is a Dialect
  // (spelled auto: GCC refuses the private name in the definition's head).
  template <auto Tokens, bool RecordBranches>
  class TreeReading;
  template <Dialect Tokens, bool RecordBranches>
  ParsedShape read_nodes(TaxonSet& taxa, std::string_view text);
  template <bool RecordBranches>
  ParsedShape read_in_dialect(TaxonSet& taxa, std::string_view text);
  [[gnu::cold, gnu::noinline]] void make_room();
  void grow();
  double read_support(std::string_view label);
  void check_repeated_labels(const TaxonSet& taxa);

  ParseOptions options_;
  bool record_branches_;
  std::size_t node_limit_;
  std::size_t node_count_ = 0;
  bool preorder_links_ = false;
  std::size_t room_ = 0;  // nodes creatable before make_room: capacity, capped at the limit
  std::vector<std::int32_t> taxon_;
  std::vector<std::int32_t> parent_;
  std::vector<double> branch_length_;
  std::vector<std::int32_t> first_child_;
  std::vector<std::int32_t> next_sibling_;
  std::vector<std::int32_t> child_count_;
  // Only when branches are contracted: each node's support (NaN for none)
  // and whether the text gave its length.
  std::vector<double> support_;
  std::vector<std::uint8_t> has_length_;
  std::string unquoted_;  // a quoted label with its doubled quotes undone
  std::string unread_support_label_;
  // For refuse_repeated_labels: per taxon id, the number of the last tree
  // that had a leaf of it.
  std::vector<std::uint32_t> last_seen_;
  std::uint32_t tree_number_ = 0;
  BranchContraction contraction_;
};

// Parses one tree, interning its leaf names in `taxa`.
Tree parse_newick(TaxonSet& taxa, std::string_view text);

}  // namespace sylvex
