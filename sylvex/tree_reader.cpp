#include "sylvex/tree_reader.hpp"

#include "sylvex/load_failure.hpp"
#include "sylvex/text_lines.hpp"

namespace sylvex {
namespace {

[[noreturn]] void refuse(const char* detail, std::size_t line) {
  LoadFailure failure(LoadProblem::not_one_tree, detail, detail);
  failure.set_line(line);
  throw failure;
}

// Whether only white space and [comments] follow.
bool blank(std::string_view rest) noexcept {
  std::size_t depth = 0;
  for (const char c : rest) {
    if (depth > 0) {
      depth += c == '[' ? 1 : 0;
      depth -= c == ']' ? 1 : 0;
    } else if (c == '[') {
      depth = 1;
    } else if (c != ' ' && c != '\t') {
      return false;
    }
  }
  return true;
}

std::string lowered_first_letter(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The parser's options for the lines of a text: strict reading quotes labels as Newick does.
ParseOptions line_options(const ReadOptions& options) {
  ParseOptions parse = options.parse;
  parse.quoted_labels = options.strict;
  return parse;
}

}  // namespace

TreeReader::TreeReader(ByteSource& text, const ReadOptions& options, StopCheck stop)
    : options_(options), lines_(text, stop), parser_(line_options(options), options.node_limit) {}

ReadReport TreeReader::report() const {
  ReadReport report{parser_.contraction_summary(), parser_.unread_support_label()};
  if (nexus_parser_) {
    report.contraction.add(nexus_parser_->contraction_summary());
    if (report.unread_support_label.empty()) report.unread_support_label = nexus_parser_->unread_support_label();
  }
  return report;
}

bool TreeReader::finished() {
  if (options_.report != nullptr) *options_.report = report();
  return false;
}

ParsedShape TreeReader::parse(NewickParser& parser, TaxonSet& taxa, std::string_view text, std::size_t line) {
  ParsedShape shape;
  try {
    shape = parser.read(taxa, text);
  } catch (const LoadFailure&) {
    throw;
  } catch (const InternalError& error) {
    LoadFailure failure(LoadProblem::bad_tree, error.message(), lowered_first_letter(error.message()), 0,
                        error.where());
    failure.set_line(line);
    throw failure;
  }
  if (!options_.strict) return shape;
  if (shape.second_tree) refuse("more than one tree on the line", line);
  if (shape.semicolon && !blank(text.substr(shape.end))) refuse("text after the tree's ';'", line);
  if (!shape.semicolon && !shape.parenthesis && shape.content) refuse("not a Newick tree (no '(' and no ';')", line);
  // The usual cause is a tree wrapped onto the next line, which would read as more trees there.
  if (!shape.semicolon && shape.content) refuse("the tree does not end with ';' on its line", line);
  return shape;
}

bool TreeReader::next_line_tree(TaxonSet& taxa) {
  std::string_view line;
  if (blank_lines_pending_ > 0) {
    --blank_lines_pending_;
    parse(parser_, taxa, {}, 0);
    return true;
  }
  if (first_line_pending_) {
    first_line_pending_ = false;
    line = first_line_;
  } else if (!next_text_line(lines_, line)) {
    return finished();
  }
  parse(parser_, taxa, line, lines_.line_number());
  return true;
}

bool TreeReader::next_nexus_tree(TaxonSet& taxa) {
  std::size_t line = 0;
  if (!nexus_->next(description_, line)) return finished();
  parse(*nexus_parser_, taxa, description_, line);
  return true;
}

bool TreeReader::next(TaxonSet& taxa) {
  if (!started_) {
    started_ = true;
    first_line_pending_ = next_text_line(lines_, first_line_);
    while (options_.strict && first_line_pending_ && is_blank_line(first_line_)) {
      ++blank_lines_pending_;
      first_line_pending_ = next_text_line(lines_, first_line_);
    }
    if (options_.strict && first_line_pending_ && starts_nexus(first_line_)) {
      first_line_pending_ = false;
      blank_lines_pending_ = 0;  // blank lines before #NEXUS are no trees
      nexus_ = std::make_unique<NexusTrees>(lines_, first_line_);
      ParseOptions nexus_options = options_.parse;
      nexus_options.nexus_tokens = true;
      nexus_options.translation = &nexus_->translation();
      nexus_parser_ = std::make_unique<NewickParser>(nexus_options, options_.node_limit);
    }
  }
  return nexus_ ? next_nexus_tree(taxa) : next_line_tree(taxa);
}

}  // namespace sylvex
