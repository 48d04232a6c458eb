// Every line of tree files read by NewickParser, for instruction counts of
// the parser under callgrind and for checking that two builds read the same
// arrays:
//   torvane_parse_passes <dialect> <passes> <tree file>
// reads the file's lines `passes` times in one dialect (plain: labels as
// written; quoted: quoted labels, supports kept; contracted: branches of
// support at most 50 or length 0 contracted) and prints the node count and
// a checksum over every array the parser wrote (taxon, parent, length,
// children, siblings, child counts, supports).
// bench/cpp/parse_instructions.sh runs it for builds side by side.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sylvex/newick_parser.hpp"

namespace {

// FNV-1a over the bytes of each array, in order.
struct Checksum {
  std::uint64_t value = 14695981039346656037ull;
  template <typename T>
  void add(std::span<const T> values) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (std::size_t k = 0; k < values.size_bytes(); ++k) value = (value ^ bytes[k]) * 1099511628211ull;
  }
};

std::vector<std::string> lines_of(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

sylvex::ParseOptions dialect_options(const std::string& name) {
  sylvex::ParseOptions quoted;
  quoted.quoted_labels = true;
  quoted.keep_supports = true;
  sylvex::ParseOptions contracted;
  contracted.contract_support = 50.0;
  contracted.contract_length = 0.0;
  if (name == "plain") return {};
  if (name == "quoted") return quoted;
  if (name == "contracted") return contracted;
  throw std::runtime_error("dialect must be plain, quoted or contracted");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <dialect> <passes> <tree file>\n", argv[0]);
    return 2;
  }
  try {
    const sylvex::ParseOptions options = dialect_options(argv[1]);
    const int passes = std::atoi(argv[2]);
    if (passes < 1) throw std::runtime_error("passes must be at least 1");
    const std::vector<std::string> lines = lines_of(argv[3]);
    sylvex::NewickParser parser(options);
    sylvex::TaxonSet taxa;
    Checksum sum;
    std::size_t nodes = 0;
    for (int pass = 0; pass < passes; ++pass) {
      for (const std::string& line : lines) {
        parser.read(taxa, line);
        const sylvex::ParsedNodes read = parser.nodes();
        nodes += read.taxon.size();
        if (pass != 0) continue;
        sum.add(read.support);
        const sylvex::Tree tree = parser.parse(taxa, line);
        const std::size_t n = tree.node_count();
        nodes += n;
        sum.add(std::span<const std::int32_t>(tree.taxon.data(), n));
        sum.add(std::span<const std::int32_t>(tree.parent.data(), n));
        sum.add(std::span<const double>(tree.branch_length.data(), n));
        sum.add(std::span<const std::int32_t>(tree.first_child.data(), n));
        sum.add(std::span<const std::int32_t>(tree.next_sibling.data(), n));
        sum.add(std::span<const std::int32_t>(tree.child_count.data(), n));
      }
    }
    std::printf("lines %zu nodes %zu checksum %016llx\n", lines.size(), nodes,
                static_cast<unsigned long long>(sum.value));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
