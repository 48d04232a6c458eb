#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sylvex/block_arena.hpp"
#include "sylvex/byte_source.hpp"
#include "sylvex/line_reader.hpp"
#include "sylvex/newick_parser.hpp"
#include "sylvex/nexus_trees.hpp"
#include "sylvex/taxon_set.hpp"
#include "sylvex/tree.hpp"

namespace sylvex {

// What a reader saw besides the trees.
struct ReadReport {
  ContractionSummary contraction;
  std::string unread_support_label;  // NewickParser::unread_support_label of the text
};

struct ReadOptions {
  // Which branches to contract and whether a repeated leaf label is an
  // error (the quoting and Nexus fields are the reader's own).
  ParseOptions parse;
  // Refuse a line that is not exactly one tree ending in ';', read labels
  // with Newick's quoting, and read the TREES blocks of a Nexus text
  // (starts_nexus); otherwise every line is a tree, read as leniently as
  // the parser reads.
  bool strict = false;
  std::size_t node_limit = max_node_count;
  // Where the reader writes its report once it has read the whole text; may be null.
  ReadReport* report = nullptr;
};

// The trees of a tree text one after another: one per line, empty lines
// included, or, for strict reading of Nexus text, one per TREE command. A
// failure is a LoadFailure that names its line: the source's own, a line
// that is not UTF-8 (not_utf8), a tree the parser refuses (bad_tree, with
// the parser's message), a strict reader's not_one_tree or bad_nexus.
class TreeReader {
 public:
  // `stop` is asked while a long line is read (LineReader).
  TreeReader(ByteSource& text, const ReadOptions& options, StopCheck stop = {});

  // Reads the next tree, interning its names; false after the last.
  bool next(TaxonSet& taxa);

  // The tree last read, packed as NewickParser::pack does.
  Tree pack(BlockArena& arena) const { return active_parser().pack(arena); }

  // The tree last read, as NewickParser::view gives it.
  Tree current_tree() noexcept { return nexus_ ? nexus_parser_->view() : parser_.view(); }
  // NewickParser::preorder_links of the tree last read.
  bool current_preorder_links() const noexcept { return active_parser().preorder_links(); }

  // The arrays of the tree last read, until the next read.
  ParsedNodes nodes() const noexcept { return active_parser().nodes(); }

  // What the reader saw so far.
  ReadReport report() const;

  // Bytes of the text read so far.
  std::uint64_t bytes_read() const noexcept { return lines_.bytes_read(); }

 private:
  bool finished();
  bool next_line_tree(TaxonSet& taxa);
  bool next_nexus_tree(TaxonSet& taxa);
  ParsedShape parse(NewickParser& parser, TaxonSet& taxa, std::string_view text, std::size_t line);
  const NewickParser& active_parser() const noexcept { return nexus_ ? *nexus_parser_ : parser_; }

  ReadOptions options_;
  LineReader lines_;
  NewickParser parser_;
  bool started_ = false;
  bool first_line_pending_ = false;
  std::size_t blank_lines_pending_ = 0;  // blank lines read while looking for #NEXUS
  std::string_view first_line_;
  std::unique_ptr<NexusTrees> nexus_;
  std::unique_ptr<NewickParser> nexus_parser_;
  std::string description_;
};

}  // namespace sylvex
