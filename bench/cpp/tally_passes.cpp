// A fixed number of whole-file tallies, for instruction counts under
// callgrind, where the time-bounded loops of torvane_limit would run a
// varying number of passes:
//   torvane_tally_passes <tree file> <passes> <name0> <name1> <name2> <name3> <name4>
// loads the file, then runs the quintet tally of the five names and the
// quartet tally of the first four `passes` times each, and prints one line
// per tally: its answer's checksum and its best time per tree.
// bench/cpp/tally_instructions.sh runs it under callgrind for several builds.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "lca/indexed_load.hpp"
#include "sylvex/tree_text.hpp"

int main(int argc, char** argv) {
  using namespace torvane::bench;
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s <tree file> <passes> <name0> <name1> <name2> <name3> <name4>\n", argv[0]);
    return 2;
  }
  try {
    const int passes = std::atoi(argv[2]);
    if (passes < 1) throw std::runtime_error("passes must be at least 1");
    const std::vector<std::string> names(argv + 3, argv + 8);
    sylvex::TreeText text = sylvex::TreeText::from_file(argv[1]);
    const auto collection = torvane::load_indexed_collection(text.bytes(), sylvex::ReadOptions{});
    const FiveTaxa taxa = taxa_by_name(collection, names);
    const double trees = static_cast<double>(collection.tree_count() ? collection.tree_count() : 1);
    const auto report = [&](const char* name, auto pass) {
      PassResult seen;
      const double seconds = best_seconds([] {}, [&] { seen = pass(collection, taxa); }, passes, 0.0);
      std::printf("%s trees %zu passes %d checksum %llu ns_per_tree %.2f\n", name, collection.tree_count(), passes,
                  static_cast<unsigned long long>(seen.checksum), seconds * 1e9 / trees);
    };
    report("quintet", tally_quintets);
    report("quartet", tally_quartets);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "torvane_tally_passes: %s\n", error.what());
    return 1;
  }
  return 0;
}
