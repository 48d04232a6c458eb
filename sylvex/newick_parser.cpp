#include "sylvex/newick_parser.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "sylvex/branch_length.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/long_decimal.hpp"
#include "sylvex/quoted_label.hpp"
#include "sylvex/short_decimal.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
constexpr auto ends_nexus_label = byte_table("(),:;[' \t\r\n");
constexpr auto ends_nexus_length = byte_table("),;[ \t\r\n");

std::size_t scan_until(std::string_view text, std::size_t from, const std::array<bool, 256>& stop) {
  std::size_t i = from;
  while (i < text.size() && !stop[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

// scan_until(text, from, ends_label), sixteen bytes at a time where SSE2
// exists: labels are most of the bytes of a tree's text.
std::size_t scan_label(std::string_view text, std::size_t from) {
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i close = _mm_set1_epi8(')');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i comment = _mm_set1_epi8('[');
  const __m128i low_bit = _mm_set1_epi8(1);
  const __m128i colon_or_semicolon = _mm_set1_epi8(';');  // ':' is ';' with its low bit clear
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, close), _mm_cmpeq_epi8(bytes, comma)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, comment), _mm_cmpeq_epi8(_mm_or_si128(bytes, low_bit), colon_or_semicolon)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  return scan_until(text, i, ends_label);
}

// Whether the eight bytes from text[from + 9] are all digits: a number
// there runs past the sixteen bytes read_one_word_decimal takes, as the
// twenty-digit lengths RAxML writes do, and it would only refuse it.
bool digits_past_two_words(std::string_view text, std::size_t from) noexcept {
  if (text.size() - from < 17) return false;
  std::uint64_t word;
  std::memcpy(&word, text.data() + from + 9, 8);
  return detail::non_digit_bytes(word) == 0;
}

bool is_nexus_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What a byte starts, looked up once per token: one table read and one
// indirect jump instead of a chain of range checks.
enum class Token : std::uint8_t { label, open, comma, close, colon, comment, semicolon, space };

// Spaces between tokens: ' ' always, tabs and CRs where labels lose the
// blanks around them, every white space character in Nexus.
constexpr std::array<Token, 256> token_table(bool blanks, bool nexus) {
  std::array<Token, 256> table{};
  table[static_cast<unsigned char>('(')] = Token::open;
  table[static_cast<unsigned char>(',')] = Token::comma;
  table[static_cast<unsigned char>(')')] = Token::close;
  table[static_cast<unsigned char>(':')] = Token::colon;
  table[static_cast<unsigned char>('[')] = Token::comment;
  table[static_cast<unsigned char>(';')] = Token::semicolon;
  table[static_cast<unsigned char>(' ')] = Token::space;
  if (blanks) {
    for (const char c : {'\t', '\r'}) table[static_cast<unsigned char>(c)] = Token::space;
  }
  if (nexus) {
    for (const char c : {'\t', '\r', '\n'}) table[static_cast<unsigned char>(c)] = Token::space;
  }
  return table;
}
constexpr auto plain_tokens = token_table(false, false);
constexpr auto quoted_tokens = token_table(true, false);
constexpr auto nexus_tokens = token_table(true, true);

std::string_view trim_trailing_blanks(std::string_view label) noexcept {
  while (!label.empty() && (label.back() == ' ' || label.back() == '\t' || label.back() == '\r')) {
    label.remove_suffix(1);
  }
  return label;
}

// A label as messages quote it: cut short, at a character's start, when long.
std::string shown(std::string_view label) {
  std::size_t cut = 60;
  if (label.size() <= cut) return std::string(label);
  while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
  return std::string(label.substr(0, cut)) + "...";
}

constexpr double no_support = std::numeric_limits<double>::quiet_NaN();

// The quoted label at text[i], unquoted into `label`, which only spaces and
// a label's end may follow; leaves i past those spaces. Out of the parse
// loop's way: quoted labels are rare.
[[gnu::noinline]] std::string_view quoted_label(std::string_view text, std::size_t& i,
                                                const std::array<Token, 256>& tokens, std::string& label) {
  if (!read_quoted_label(text, i, label)) {
    throw InternalError("Quoted label '" + shown(label) + "' has no closing quote");
  }
  while (i < text.size() && tokens[static_cast<unsigned char>(text[i])] == Token::space) ++i;
  if (i < text.size() && !ends_label[static_cast<unsigned char>(text[i])]) {
    throw InternalError("Text after the quoted label '" + shown(label) + "'");
  }
  return label;
}

}  // namespace

NewickParser::NewickParser(const ParseOptions& options, std::size_t node_limit)
    : options_(options),
      record_branches_(options.contract_support.has_value() || options.contract_length.has_value() ||
                       options.keep_supports),
      node_limit_(node_limit) {}

void NewickParser::make_room() {
  if (node_count_ >= node_limit_) {
    throw InternalError("Tree has too many nodes: a tree holds at most " + std::to_string(node_limit_));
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
  if (record_branches_) {
    support_.resize(capacity);
    has_length_.resize(capacity);
  }
  room_ = std::min(capacity, node_limit_);
}

// The support an internal node's label gives, NaN for none.
double NewickParser::read_support(std::string_view label) {
  std::string_view field = label;
  bool found = true;
  if (options_.support_field != 0) {
    for (unsigned number = 1; found && number < options_.support_field; ++number) {
      const std::size_t slash = field.find('/');
      found = slash != std::string_view::npos;
      if (found) field.remove_prefix(slash + 1);
    }
    field = field.substr(0, field.find('/'));
  }
  const std::optional<double> support = found ? read_branch_length(field) : std::nullopt;
  if (!support && unread_support_label_.empty()) unread_support_label_ = shown(label);
  return support.value_or(no_support);
}

void NewickParser::check_repeated_labels(const TaxonSet& taxa) {
  if (++tree_number_ == 0) {  // the numbers wrapped: forget every earlier tree
    std::fill(last_seen_.begin(), last_seen_.end(), 0);
    tree_number_ = 1;
  }
  if (last_seen_.size() < taxa.len()) last_seen_.resize(taxa.len(), 0);
  for (std::size_t v = 0; v < node_count_; ++v) {
    if (taxon_[v] < 0) continue;
    std::uint32_t& seen = last_seen_[static_cast<std::size_t>(taxon_[v])];
    if (seen == tree_number_) {
      throw InternalError("Label '" + shown(taxa.taxon_names[static_cast<std::size_t>(taxon_[v])]) +
                          "' is on two leaves of the tree");
    }
    seen = tree_number_;
  }
}

// The state lives in the members of one object on read_nodes' stack, whose
// address never leaves the inlined steps, so the compiler keeps the place in
// the text and the array pointers in registers across the loop; the arrays
// are read through pointers of its own, taken again whenever they grow,
// where the vectors' own pointers would be read back after every call.
template <auto Tokens, bool RecordBranches>
class NewickParser::TreeReading {
  static constexpr bool nexus = Tokens == Dialect::nexus;
  static constexpr bool quoted = Tokens != Dialect::plain;
  static constexpr const auto& label_stop = nexus ? ends_nexus_label : ends_label;
  static constexpr const auto& length_stop = nexus ? ends_nexus_length : ends_length;
  static constexpr const auto& tokens = nexus ? nexus_tokens : quoted ? quoted_tokens : plain_tokens;

 public:
  TreeReading(NewickParser& parser, TaxonSet& taxa, std::string_view text)
      : parser_(parser), taxa_(taxa), text_(text), translation_(parser.options_.translation) {
    take_arrays();
  }

  // Reads up to the first ';' or the text's end, one token at a time.
  ParsedShape read() {
    while (i_ < text_.size()) {
      switch (tokens[static_cast<unsigned char>(text_[i_])]) {
        case Token::space:
          ++i_;
          break;
        case Token::open:
          open_nodes();
          break;
        case Token::comma:
          open_sibling();
          break;
        case Token::close:
          close_nodes();
          break;
        case Token::colon:
          read_length();
          break;
        case Token::comment:
          skip_comment();
          break;
        case Token::semicolon:
          shape_.content = true;
          shape_.semicolon = true;
          shape_.end = i_ + 1;
          return shape_;
        case Token::label:
          shape_.content = true;
          read_label();
          break;
      }
    }
    shape_.end = text_.size();
    return shape_;
  }

 private:
  void take_arrays() noexcept {
    taxon_ = parser_.taxon_.data();
    parent_ = parser_.parent_.data();
    first_child_ = parser_.first_child_.data();
    next_sibling_ = parser_.next_sibling_.data();
    child_count_ = parser_.child_count_.data();
    branch_length_ = parser_.branch_length_.data();
  }

  // A new last node, child of `parent_id`, with nothing read into it yet.
  [[gnu::always_inline]] std::size_t create_node(std::size_t parent_id) {
    // One compare covers both the node limit and the arrays' capacity.
    if (parser_.node_count_ >= parser_.room_) [[unlikely]] {
      parser_.make_room();
      take_arrays();
    }
    const std::size_t id = parser_.node_count_++;
    taxon_[id] = no_taxon;
    parent_[id] = static_cast<std::int32_t>(parent_id);
    branch_length_[id] = 0.0;
    first_child_[id] = no_node;
    next_sibling_[id] = no_node;
    child_count_[id] = 0;
    ++child_count_[parent_id];
    if constexpr (RecordBranches) {
      parser_.support_[id] = no_support;
      parser_.has_length_[id] = 0;
    }
    return id;
  }

  // Whether text[i] starts a label: after a '(' or a ',' it nearly always
  // does, and reading it there spares a trip through the dispatch.
  bool at_label() const noexcept {
    return i_ < text_.size() && tokens[static_cast<unsigned char>(text_[i_])] == Token::label;
  }

  // The label that starts at text[i], read into the current node and left
  // behind. Leaf names are interned; a label on a node that already has
  // children (a support value, an internal name) is not, and contraction
  // reads it as a support.
  [[gnu::always_inline]] void read_label() {
    std::string_view label;
    if (quoted && text_[i_] == '\'') [[unlikely]] {
      std::size_t at = i_;  // a copy, so that no address of this object escapes
      label = quoted_label(text_, at, tokens, parser_.unquoted_);
      i_ = at;
    } else {
      const std::size_t stop = nexus ? scan_until(text_, i_ + 1, label_stop) : scan_label(text_, i_ + 1);
      label = text_.substr(i_, stop - i_);
      // Blanks are below '!': one compare passes over nearly every label.
      if constexpr (Tokens == Dialect::quoted) {
        if (static_cast<unsigned char>(label.back()) <= ' ') [[unlikely]]
          label = trim_trailing_blanks(label);
      }
      i_ = stop;
    }
    if (child_count_[current_] == 0) {
      if (translation_ != nullptr) label = translation_->resolve(label);
      taxon_[current_] = static_cast<std::int32_t>(taxa_.request(label));
    } else if constexpr (RecordBranches) {
      parser_.support_[current_] = parser_.read_support(label);
    }
  }

  // A run of '(': each opens the first child of the node before it.
  [[gnu::always_inline]] void open_nodes() {
    shape_.content = true;
    shape_.parenthesis = true;
    do {
      if (child_count_[current_] != 0) shape_.second_tree = true;
      const std::size_t child = create_node(current_);
      first_child_[current_] = static_cast<std::int32_t>(child);
      current_ = child;
      ++i_;
    } while (i_ < text_.size() && text_[i_] == '(');
    if (at_label()) read_label();
  }

  // A ',': the next sibling of the current node.
  [[gnu::always_inline]] void open_sibling() {
    shape_.content = true;
    if (current_ == 0) shape_.second_tree = true;
    const std::size_t sibling = create_node(static_cast<std::size_t>(parent_[current_]));
    next_sibling_[current_] = static_cast<std::int32_t>(sibling);
    current_ = sibling;
    ++i_;
    if (at_label()) read_label();
  }

  // A run of ')': each goes back up to the parent.
  [[gnu::always_inline]] void close_nodes() {
    shape_.content = true;
    do {
      current_ = static_cast<std::size_t>(parent_[current_]);
      ++i_;
    } while (i_ < text_.size() && text_[i_] == ')');
  }

  // A ':' and the current node's branch length after it.
  [[gnu::always_inline]] void read_length() {
    shape_.content = true;
    std::size_t from = i_ + 1;
    if constexpr (nexus) {
      while (from < text_.size() && is_nexus_space(text_[from])) ++from;
    }
    // Most lengths read in one pass, the long ones RAxML writes in a second;
    // the rest, and any whose next byte does not end them, go to
    // parse_branch_length as a whole.
    double length = 0.0;
    std::size_t read = digits_past_two_words(text_, from) ? 0 : read_one_word_decimal(text_.substr(from), length);
    if (read == 0) read = read_long_decimal(text_.substr(from), length);
    const std::size_t after = from + read;
    if (read != 0 && (after == text_.size() || length_stop[static_cast<unsigned char>(text_[after])])) {
      branch_length_[current_] = length;
      if constexpr (RecordBranches) parser_.has_length_[current_] = 1;
      i_ = after;
      return;
    }
    const std::size_t stop = scan_until(text_, from, length_stop);
    if (stop > from) {
      branch_length_[current_] = parse_branch_length(text_.substr(from, stop - from));
      if constexpr (RecordBranches) parser_.has_length_[current_] = 1;
    }
    i_ = stop;
  }

  // A '[' comment, nested ones within it, and its closing ']'.
  [[gnu::always_inline]] void skip_comment() {
    std::size_t depth = 0;
    for (++i_; i_ < text_.size(); ++i_) {
      if (text_[i_] == '[') {
        ++depth;
      } else if (text_[i_] == ']') {
        if (depth == 0) break;
        --depth;
      }
    }
    if (i_ < text_.size()) ++i_;
  }

  NewickParser& parser_;
  TaxonSet& taxa_;
  const std::string_view text_;
  const LabelTranslation* const translation_;
  std::size_t i_ = 0;
  std::size_t current_ = 0;
  ParsedShape shape_;
  std::int32_t* taxon_;
  std::int32_t* parent_;
  std::int32_t* first_child_;
  std::int32_t* next_sibling_;
  std::int32_t* child_count_;
  double* branch_length_;
};

template <NewickParser::Dialect Tokens, bool RecordBranches>
ParsedShape NewickParser::read_nodes(TaxonSet& taxa, std::string_view text) {
  TreeReading<Tokens, RecordBranches> reading(*this, taxa, text);
  return reading.read();
}

template <bool RecordBranches>
ParsedShape NewickParser::read_in_dialect(TaxonSet& taxa, std::string_view text) {
  if (options_.nexus_tokens) return read_nodes<Dialect::nexus, RecordBranches>(taxa, text);
  if (options_.quoted_labels) return read_nodes<Dialect::quoted, RecordBranches>(taxa, text);
  return read_nodes<Dialect::plain, RecordBranches>(taxa, text);
}

ParsedShape NewickParser::read(TaxonSet& taxa, std::string_view text) {
  if (taxon_.empty()) grow();  // the root is never refused
  node_count_ = 1;
  taxon_[0] = root_taxon;
  parent_[0] = 0;
  branch_length_[0] = root_branch_length;
  first_child_[0] = no_node;
  next_sibling_[0] = no_node;
  child_count_[0] = 0;
  if (!record_branches_) {
    const ParsedShape shape = read_in_dialect<false>(taxa, text);
    if (options_.refuse_repeated_labels) check_repeated_labels(taxa);
    preorder_links_ = !shape.second_tree;
    return shape;
  }
  support_[0] = no_support;
  has_length_[0] = 0;
  const ParsedShape shape = read_in_dialect<true>(taxa, text);
  if (options_.refuse_repeated_labels) check_repeated_labels(taxa);
  preorder_links_ = !shape.second_tree && !options_.contract_support && !options_.contract_length;
  if (!options_.contract_support && !options_.contract_length) return shape;
  const WorkingNodes nodes{taxon_.data(),       parent_.data(),       branch_length_.data(),
                           first_child_.data(), next_sibling_.data(), child_count_.data(),
                           support_.data(),     has_length_.data(),   node_count_};
  node_count_ = contraction_.contract(nodes, ContractionRule{options_.contract_support, options_.contract_length});
  return shape;
}

Tree NewickParser::pack(BlockArena& arena) const {
  const std::size_t n = node_count_;
  Tree tree = allocate_tree(arena, n);
  std::memcpy(tree.taxon.data(), taxon_.data(), n * sizeof(std::int32_t));
  std::memcpy(tree.parent.data(), parent_.data(), n * sizeof(std::int32_t));
  std::memcpy(tree.branch_length.data(), branch_length_.data(), n * sizeof(double));
  std::memcpy(tree.first_child.data(), first_child_.data(), n * sizeof(std::int32_t));
  std::memcpy(tree.next_sibling.data(), next_sibling_.data(), n * sizeof(std::int32_t));
  std::memcpy(tree.child_count.data(), child_count_.data(), n * sizeof(std::int32_t));
  tree.bifurcating_root = child_count_[0] == 2 ? 1 : 0;
  return tree;
}

Tree NewickParser::view() noexcept {
  const std::size_t n = node_count_;
  Tree tree;
  tree.taxon = PackedArray<std::int32_t>(taxon_.data(), n);
  tree.parent = PackedArray<std::int32_t>(parent_.data(), n);
  tree.branch_length = PackedArray<double>(branch_length_.data(), n);
  tree.first_child = PackedArray<std::int32_t>(first_child_.data(), n);
  tree.next_sibling = PackedArray<std::int32_t>(next_sibling_.data(), n);
  tree.child_count = PackedArray<std::int32_t>(child_count_.data(), n);
  tree.bifurcating_root = child_count_[0] == 2 ? 1 : 0;
  return tree;
}

ParsedNodes NewickParser::nodes() const noexcept {
  const std::size_t n = node_count_;
  // Contraction renumbers the nodes but not their supports.
  const bool supports_kept = options_.keep_supports && !options_.contract_support && !options_.contract_length;
  return {
      {taxon_.data(), n}, {parent_.data(), n}, {branch_length_.data(), n}, {support_.data(), supports_kept ? n : 0}};
}

Tree NewickParser::parse(TaxonSet& taxa, std::string_view text) {
  read(taxa, text);
  BlockArena own(0);
  return pack(own);
}

Tree parse_newick(TaxonSet& taxa, std::string_view text) {
  NewickParser parser;
  return parser.parse(taxa, text);
}

}  // namespace sylvex
