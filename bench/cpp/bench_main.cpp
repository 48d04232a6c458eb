// Prints the speed figures of the native core as tables:
//   torvane_bench [--only=load|gzip|build|query] <data dir> [extra tree file...]
//   torvane_bench --cold-load <file>   (prints the seconds of one indexed load)
// Every Newick file under the data dir (README and peer files aside) is
// timed for loading, the gzip-compressed ones for decompression too; named
// subsets are timed for LCA building and for per-tree queries. Extra files
// (e.g. synthetic 1000-taxon trees) join every table. Each figure is the
// best of several warm runs on one core.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "lca/indexed_load.hpp"
#include "sylvex/gzip_source.hpp"
#include "sylvex/newick_parser.hpp"
#include "sylvex/tree_reader.hpp"
#include "sylvex/tree_text.hpp"

namespace {

using namespace torvane::bench;
namespace fs = std::filesystem;

std::string short_name(const fs::path& path, const fs::path& root) {
  std::error_code error;
  const fs::path relative = fs::relative(path, root, error);
  return error || relative.empty() || *relative.begin() == ".." ? path.filename().string() : relative.string();
}

// The tree files under `root`, plain or gzip-compressed as asked.
std::vector<fs::path> tree_files(const fs::path& root, bool compressed) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path& path = entry.path();
    const std::string relative = fs::relative(path, root).string();
    if (relative.starts_with("peer_expectations") || path.extension() == ".md") continue;
    if ((path.extension() == ".gz") == compressed) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// What TreeSet(path) does in C++: read, parse and index.
torvane::TreeCollectionWithLCA load_indexed(const std::string& path) {
  sylvex::TreeText text = sylvex::TreeText::from_file(path);
  return torvane::load_indexed_collection(text.bytes(), sylvex::ReadOptions{});
}

// The same without the index: read and parse.
sylvex::TreeCollection load_parsed(const std::string& path) {
  sylvex::TreeText text = sylvex::TreeText::from_file(path);
  sylvex::TreeReader reader(text.bytes(), sylvex::ReadOptions{});
  sylvex::TreeCollection collection;
  sylvex::BlockArena arena;
  while (reader.next(collection.taxon_set)) collection.trees.push_back(reader.pack(arena));
  arena.release_unused();
  return collection;
}

double mb(std::size_t bytes) { return static_cast<double>(bytes) / 1e6; }

struct LoadFigures {
  double read_seconds;
  double cold_seconds;  // an indexed load as the first work of a fresh process
  double load_seconds;  // an indexed load on a warm heap
  double parse_file_seconds;
  double parse_seconds;
};

// Runs `torvane_bench --cold-load <file>` as a child process and reads the
// seconds it prints: a first load pays for every page of fresh memory the
// trees take, which a warm heap in this process hides.
double time_cold_load(const fs::path& path) {
  std::string command = "'";
  command += fs::read_symlink("/proc/self/exe").string();
  command += "' --cold-load '";
  command += path.string();
  command += "'";
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    std::FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) throw std::runtime_error("cannot start " + command);
    double seconds = 0;
    const bool read = std::fscanf(child, "%lf", &seconds) == 1;
    if (::pclose(child) != 0 || !read) throw std::runtime_error("cold load failed: " + command);
    best = seconds < best ? seconds : best;
  }
  return best;
}

int cold_load(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  const torvane::TreeCollectionWithLCA loaded = load_indexed(path);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.9f\n", seconds);
  return 0;
}

LoadFigures time_loading(const fs::path& path, std::size_t& bytes, std::size_t& trees) {
  std::string text = read_file(path.string());
  bytes = text.size();
  LoadFigures figures{};
  std::string buffer(text.size() + 1, '\0');
  figures.read_seconds = best_seconds([&] { time_plain_read(path.string(), buffer); });
  figures.cold_seconds = time_cold_load(path);

  std::optional<torvane::TreeCollectionWithLCA> indexed;
  figures.load_seconds = best_seconds([&] { indexed.reset(); }, [&] { indexed = load_indexed(path.string()); });
  indexed.reset();
  std::optional<sylvex::TreeCollection> loaded;
  figures.parse_file_seconds = best_seconds([&] { loaded.reset(); }, [&] { loaded = load_parsed(path.string()); });
  loaded.reset();

  const std::vector<std::string_view> lines = split_lines(text);
  std::optional<sylvex::TreeCollection> parsed;
  figures.parse_seconds = best_seconds([&] { parsed.reset(); }, [&] { parsed = parse_lines(lines); });
  trees = parsed->trees.size();
  return figures;
}

void print_loading(const std::vector<fs::path>& files, const fs::path& root) {
  std::printf("\n== Load: MB/s of Newick text (target for the indexed load, as TreeSet(path) does it: >= 250)\n");
  std::printf("   load cold: read, parse and index as a fresh process's first work, paying the page faults of\n");
  std::printf("   its arrays; load warm: the same, best repeat on a heap that keeps freed memory; parse: the same\n");
  std::printf("   without the index; parse(mem): the parser alone over lines in memory\n");
  std::printf("%-64s %8s %8s %10s %10s %10s %10s %10s\n", "file", "trees", "MB", "read", "load cold", "load warm",
              "parse", "parse(mem)");
  std::size_t total_bytes = 0;
  double total_cold = 0;
  double total_load = 0;
  double total_parse_file = 0;
  double total_parse = 0;
  for (const fs::path& path : files) {
    std::size_t bytes = 0;
    std::size_t trees = 0;
    const LoadFigures f = time_loading(path, bytes, trees);
    std::printf("%-64s %8zu %8.2f %10.0f %10.1f %10.1f %10.1f %10.1f\n", short_name(path, root).c_str(), trees,
                mb(bytes), mb(bytes) / f.read_seconds, mb(bytes) / f.cold_seconds, mb(bytes) / f.load_seconds,
                mb(bytes) / f.parse_file_seconds, mb(bytes) / f.parse_seconds);
    total_bytes += bytes;
    total_cold += f.cold_seconds;
    total_load += f.load_seconds;
    total_parse_file += f.parse_file_seconds;
    total_parse += f.parse_seconds;
  }
  std::printf("%-64s %8s %8.2f %10s %10.1f %10.1f %10.1f %10.1f\n", "all of the above", "", mb(total_bytes), "",
              mb(total_bytes) / total_cold, mb(total_bytes) / total_load, mb(total_bytes) / total_parse_file,
              mb(total_bytes) / total_parse);
}

// Bytes of the decompressed text, read chunk by chunk and dropped.
std::size_t inflate(const std::string& path) {
  sylvex::FileSource file(path);
  sylvex::GzipSource gzip(file);
  std::size_t bytes = 0;
  for (std::string_view chunk = gzip.next_chunk(); !chunk.empty(); chunk = gzip.next_chunk()) bytes += chunk.size();
  return bytes;
}

void print_gzip(const std::vector<fs::path>& files, const fs::path& root) {
  if (files.empty()) return;
  std::printf("\n== Gzip-compressed files: MB/s of the decompressed text (target for inflate + parse: >= 150)\n");
  std::printf("%-64s %8s %8s %10s %14s %10s\n", "file", "trees", "MB", "inflate", "inflate+parse", "load warm");
  for (const fs::path& path : files) {
    std::size_t bytes = 0;
    const double inflate_seconds = best_seconds([&] { bytes = inflate(path.string()); });
    std::optional<sylvex::TreeCollection> parsed;
    const double parse_seconds = best_seconds([&] { parsed.reset(); }, [&] { parsed = load_parsed(path.string()); });
    const std::size_t trees = parsed->trees.size();
    parsed.reset();
    std::optional<torvane::TreeCollectionWithLCA> indexed;
    const double load_seconds = best_seconds([&] { indexed.reset(); }, [&] { indexed = load_indexed(path.string()); });
    std::printf("%-64s %8zu %8.2f %10.1f %14.1f %10.1f\n", short_name(path, root).c_str(), trees, mb(bytes),
                mb(bytes) / inflate_seconds, mb(bytes) / parse_seconds, mb(bytes) / load_seconds);
  }
}

void print_building(const std::vector<fs::path>& files, const fs::path& root) {
  std::printf("\n== Build: indexing against parsing the same trees from memory (target ratio <= 0.5 at 1,000 taxa)\n");
  std::printf("%-64s %8s %8s %10s %10s %8s %10s\n", "file", "trees", "leaves", "parse ms", "build ms", "ratio",
              "index MB");
  for (const fs::path& path : files) {
    const std::string text = read_file(path.string());
    const std::vector<std::string_view> lines = split_lines(text);
    std::optional<sylvex::TreeCollection> parsed;
    const double parse_seconds = best_seconds([&] { parsed.reset(); }, [&] { parsed = parse_lines(lines); });

    std::size_t leaves = 0;
    for (const sylvex::Tree& tree : parsed->trees) {
      for (const std::int32_t taxon : tree.taxon) leaves += taxon >= 0 ? 1 : 0;
    }
    std::optional<torvane::TreeCollectionWithLCA> built;
    const double build_seconds = best_seconds([&] { built.reset(); }, [&] { built = index_trees(*parsed); });
    const torvane::TreeCollectionWithLCA& indexed = *built;
    const std::size_t trees = parsed->trees.size();
    std::printf("%-64s %8zu %8.0f %10.2f %10.2f %8.2f %10.1f\n", short_name(path, root).c_str(), trees,
                static_cast<double>(leaves) / static_cast<double>(trees ? trees : 1), parse_seconds * 1e3,
                build_seconds * 1e3, build_seconds / parse_seconds, mb(index_bytes(indexed)));
  }
}

struct QueryCase {
  fs::path path;
  std::size_t repeat = 1;          // the file's trees taken this many times, for a collection beyond the caches
  std::size_t resident_bytes = 0;  // when not 0, only the first trees whose indexes fit in this many bytes
};

// Keeps the first trees whose indexes add up to at most `bytes`.
void keep_leading_trees(torvane::TreeCollectionWithLCA& indexed, std::size_t bytes) {
  std::size_t kept = 0;
  std::size_t total = 0;
  for (const torvane::TreeLCA& index : indexed.lcas) {
    torvane::TreeCollectionWithLCA one;
    one.lcas.push_back(index);
    total += index_bytes(one);
    if (total > bytes) break;
    ++kept;
  }
  indexed.lcas.resize(kept);
  indexed.extras.resize(kept);
  indexed.stored_trees.trees.resize(kept);
}

void print_queries(const std::vector<QueryCase>& cases, const fs::path& root) {
  std::printf(
      "\n== Query: ns per tree, first five taxa of the file's taxon set (targets: quintet <= 60, quartet <= 35)\n");
  std::printf("   lca reads: only the ten pairs' table reads; stream: every index byte read once, in order\n");
  std::printf("%-64s %8s %8s %9s %9s %9s %9s %9s %10s\n", "file", "trees", "skipped", "quintet", "quartet", "distances",
              "lca reads", "stream", "index MB");
  for (const QueryCase& c : cases) {
    const std::string text = read_file(c.path.string());
    const std::vector<std::string_view> lines = split_lines(text);
    auto indexed = torvane::TreeCollectionWithLCA::from_tree_collection(parse_lines(lines, c.repeat));
    if (c.resident_bytes != 0) keep_leading_trees(indexed, c.resident_bytes);
    const FiveTaxa taxa = first_five_taxa(indexed);
    const double trees = static_cast<double>(indexed.tree_count());
    PassResult seen;
    const auto ns = [&](auto pass) { return best_seconds([&] { seen = pass(indexed, taxa); }) * 1e9 / trees; };
    const double quintet = ns(tally_quintets);
    const double quartet = ns(tally_quartets);
    const double distances = ns(sum_distances);
    const double reads = ns(lca_table_reads);
    // The sum is used, so the read cannot be dropped.
    std::uint64_t streamed = 0;
    const double stream = best_seconds([&] { streamed += stream_indexes(indexed); }) * 1e9 / trees;
    seen.checksum ^= streamed;
    std::string name = short_name(c.path, root);
    if (c.repeat > 1) name += " x" + std::to_string(c.repeat);
    if (c.resident_bytes != 0) name += " [first 512 KiB]";
    std::printf("%-64s %8.0f %8llu %9.1f %9.1f %9.1f %9.1f %9.1f %10.1f\n", name.c_str(), trees,
                static_cast<unsigned long long>(seen.skipped), quintet, quartet, distances, reads, stream,
                mb(index_bytes(indexed)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 2 && arguments[0] == "--cold-load") return cold_load(arguments[1]);
  // Freed memory stays in the process, so repeated runs time the work, not
  // the kernel handing out fresh pages again (the cold column shows that).
  ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  std::string only;
  if (!arguments.empty() && arguments[0].starts_with("--only=")) {
    only = arguments[0].substr(7);
    arguments.erase(arguments.begin());
  }
  if (arguments.empty()) {
    std::fprintf(stderr, "usage: %s [--only=load|gzip|build|query] <data dir> [extra tree file...]\n", argv[0]);
    return 2;
  }
  const auto wanted = [&only](const char* section) { return only.empty() || only == section; };
  try {
    const fs::path root = arguments[0];
    const std::vector<fs::path> extra(arguments.begin() + 1, arguments.end());
    std::vector<fs::path> all = tree_files(root, false);
    all.insert(all.end(), extra.begin(), extra.end());
    if (wanted("load")) print_loading(all, root);
    if (wanted("gzip")) print_gzip(tree_files(root, true), root);

    std::vector<fs::path> wide = {root / "1kp-plants/1KP-genetrees.tre", root / "aster-plants375/gene.trees",
                                  root / "aster-sim201/estimatedgenetre.nw", root / "astral-sim100/100-simulated-boot"};
    wide.insert(wide.end(), extra.begin(), extra.end());
    if (wanted("build")) print_building(wide, root);

    const fs::path cloutier = root / "paleognaths-cloutier2019/cloutier2019_UCE_astral_sim_gene_trees.tre";
    const fs::path astral = root / "astral-sim100/100-simulated-boot";
    const fs::path avian = root / "qr-avian/avian_genes.tre";
    // Indexes of this size stay in the private L2 of one core.
    constexpr std::size_t resident = 512 * 1024;
    std::vector<QueryCase> queries = {{cloutier, 1, resident},
                                      {avian, 1, resident},
                                      {astral, 1, resident},
                                      {cloutier},
                                      {avian},
                                      {astral},
                                      {root / "1kp-plants/1KP-genetrees.tre"},
                                      {root / "paleognaths-cloutier2019/UCE_minus_105_abayes_gene_trees_sorted.tre"}};
    for (const fs::path& path : extra) queries.push_back({path});
    queries.push_back({cloutier, 10});
    queries.push_back({astral, 40});
    if (wanted("query")) print_queries(queries, root);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "torvane_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
