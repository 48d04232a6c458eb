// Feeds arbitrary bytes to the Newick parser and, as a file, to the tree-file
// loader. Every parsed tree must be well formed; the only parse failures
// allowed are an unreadable branch length and the node and name limits; the
// loader must read exactly what parsing its lines one by one gives, refuse
// the file exactly when a line is not UTF-8, and read a line that spans its
// buffer like any other.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/require.hpp"
#include "fuzz/tree_checks.hpp"
#include "sylvex/branch_length.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/newick_parser.hpp"
#include "sylvex/tree_collection.hpp"
#include "sylvex/utf8.hpp"

namespace {

using torvane_fuzz::check_taxon_set;
using torvane_fuzz::check_tree;
using torvane_fuzz::require;
using torvane_fuzz::same_tree;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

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
void check_limits(std::string_view text, std::size_t node_limit, std::size_t name_limit,
                  const sylvex::Tree* unlimited, const sylvex::TaxonSet* unlimited_taxa) {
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
    require(message == "Too many distinct taxon names: a collection holds at most " +
                           std::to_string(name_limit),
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
      const ssize_t wrote = pwrite(descriptor_, content.data() + done, content.size() - done,
                                   static_cast<off_t>(done));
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
  std::optional<sylvex::LoadError> load_error;
  std::string parse_error;
};

LoadOutcome load(const std::string& path) {
  LoadOutcome outcome;
  try {
    sylvex::LoadResult result = sylvex::TreeCollection::from_newick(path);
    if (auto* error = std::get_if<sylvex::LoadError>(&result)) {
      outcome.load_error = *error;
    } else {
      outcome.collection = std::move(std::get<sylvex::TreeCollection>(result));
    }
  } catch (const sylvex::InternalError& error) {
    outcome.parse_error = error.message();
  }
  return outcome;
}

// What the loader must make of `content`: its lines split at LF (a final LF
// ends the last line), each checked for UTF-8, stripped of one CR and parsed
// in order, the first failure deciding.
LoadOutcome expected_load(std::string_view content) {
  LoadOutcome outcome;
  sylvex::TreeCollection collection;
  sylvex::NewickParser parser;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t feed = content.find('\n', start);
    const std::size_t stop = feed == std::string_view::npos ? content.size() : feed;
    std::string_view line = content.substr(start, stop - start);
    start = stop + 1;
    require(sylvex::is_valid_utf8(line) == reference_is_utf8(line), "UTF-8 check agrees with a decoder");
    if (!reference_is_utf8(line)) {
      outcome.load_error = sylvex::LoadError::error_reading_file;
      return outcome;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ParseOutcome parsed = parse_line(parser, collection.taxon_set, line);
    if (!parsed.tree) {
      outcome.parse_error = parsed.error;
      return outcome;
    }
    collection.trees.push_back(std::move(*parsed.tree));
  }
  outcome.collection = std::move(collection);
  return outcome;
}

bool same_outcome(const LoadOutcome& a, const LoadOutcome& b) {
  if (a.load_error != b.load_error || a.parse_error != b.parse_error) return false;
  if (a.collection.has_value() != b.collection.has_value()) return false;
  if (!a.collection) return true;
  const auto& x = *a.collection;
  const auto& y = *b.collection;
  if (x.taxon_set.taxon_names != y.taxon_set.taxon_names || x.trees.size() != y.trees.size()) return false;
  for (std::size_t i = 0; i < x.trees.size(); ++i) {
    if (!same_tree(x.trees[i], y.trees[i])) return false;
  }
  return true;
}

void check_loader(std::string_view content, std::size_t padding) {
  static MemoryFile file;
  const LoadOutcome loaded = load(file.write(content));
  const LoadOutcome expected = expected_load(content);
  require(same_outcome(loaded, expected), "the loader reads what the lines parse to");
  if (loaded.collection) {
    check_taxon_set(loaded.collection->taxon_set);
    for (const sylvex::Tree& tree : loaded.collection->trees) {
      check_tree(tree, loaded.collection->taxon_set.len());
    }
  }
  // Leading spaces are skipped, so a first line pushed across the reader's
  // 8 KiB buffer must read the same (an empty file gains a blank line).
  std::string padded(padding, ' ');
  padded += content;
  const LoadOutcome loaded_padded = load(file.write(padded));
  require(same_outcome(loaded_padded, expected_load(padded)), "a line across the buffer reads right");
  require(content.empty() || same_outcome(loaded_padded, loaded), "leading spaces change nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t knob = size == 0 ? 0 : data[size - 1];
  check_parser(text, 1 + knob % 24, knob % 7);
  check_loader(text, 8192 - 1 - knob % 128);
  return 0;
}
