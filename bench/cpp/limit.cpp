// The floor under a tally on this machine, next to what the tally costs:
//   torvane_limit <tree file> <name0> <name1> <name2> <name3> <name4>
// prints one JSON object: the time to read the file's bytes, the time of a
// loop doing only the LCA table reads of one quintet per tree, and the
// quintet and quartet (first four names) classification per tree.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "lca/indexed_load.hpp"
#include "sylvex/tree_text.hpp"

int main(int argc, char** argv) {
  using namespace torvane::bench;
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <tree file> <name0> <name1> <name2> <name3> <name4>\n", argv[0]);
    return 2;
  }
  try {
    const std::string path = argv[1];
    const std::vector<std::string> names(argv + 2, argv + 7);

    std::string buffer = read_file(path);
    const std::size_t file_bytes = buffer.size();
    const double read_seconds = best_seconds([&] { time_plain_read(path, buffer); });

    sylvex::TreeText text = sylvex::TreeText::from_file(path);
    const auto collection = torvane::load_indexed_collection(text.bytes(), sylvex::ReadOptions{});
    const FiveTaxa taxa = taxa_by_name(collection, names);
    const double trees = static_cast<double>(collection.tree_count());

    const auto ns_per_tree = [&](auto pass) {
      return best_seconds([&] { pass(collection, taxa); }) * 1e9 / (trees > 0 ? trees : 1);
    };
    const double lca_reads = ns_per_tree(lca_table_reads);
    const double quintet = ns_per_tree(tally_quintets);
    const double quartet = ns_per_tree(tally_quartets);

    std::printf(
        "{\"file_bytes\": %zu, \"trees\": %zu, \"read_seconds\": %.9g, \"read_mb_per_s\": %.6g, "
        "\"lca_reads_ns_per_tree\": %.6g, \"quintet_ns_per_tree\": %.6g, \"quartet_ns_per_tree\": %.6g}\n",
        file_bytes, collection.tree_count(), read_seconds, static_cast<double>(file_bytes) / 1e6 / read_seconds,
        lca_reads, quintet, quartet);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "torvane_limit: %s\n", error.what());
    return 1;
  }
  return 0;
}
