/*
 * Turns tree files into collections and indexes for the timing programs, and holds the passes they
 * time. Text is read whole, split into line views that borrow from it, parsed into one collection
 * with a shared taxon set, and indexed. The query passes then walk the indexes with five taxon
 * ids. Those ids should come from `taxa_by_name` or `first_five_taxa` for the same collection,
 * because the hand-written passes look up positions without a bounds check. Each pass folds its
 * answers into a checksum.
 */
#include "bench_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "queries/collection_queries.hpp"
#include "sylvex/newick_parser.hpp"

namespace torvane::bench {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  // An empty file sets the fail flag of `bytes`, not of `in`; it is not tested, and the result is
  // an empty string.
  bytes << in.rdbuf();
  // Moving the stream selects the `str()` overload that hands over its buffer instead of copying
  // it.
  return std::move(bytes).str();
}

double time_plain_read(const std::string& path, std::string& buffer) {
  const auto start = std::chrono::steady_clock::now();
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw std::runtime_error("cannot open " + path);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer must grow before the next read, since asking for 0 bytes returns 0 and would
    // look like the end of the file. An empty buffer grows to 4096 bytes, then to 12288.
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2 + 4096);
    // One call may return less than was asked for, so each read continues where the last one
    // ended.
    const ssize_t got = ::read(descriptor, buffer.data() + filled, buffer.size() - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(descriptor);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The views point into `text`, whose storage must outlive them. The text `a\r\n\nb\n` gives `a`,
// an empty line and `b`.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // Without a line feed the rest of the text is the last line and all of it is removed. `npos +
    // 1` would wrap to 0, and the loop would never end.
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

sylvex::TreeCollection parse_lines(std::span<const std::string_view> lines, std::size_t repeat) {
  sylvex::TreeCollection collection;
  sylvex::NewickParser parser;
  sylvex::BlockArena arena;
  collection.trees.reserve(lines.size() * repeat);
  for (std::size_t r = 0; r < repeat; ++r) {
    for (const std::string_view line : lines) {
      // `pack` takes the tree just read, so the two calls stay paired. Later rounds meet a taxon
      // set the first round has already filled.
      parser.read(collection.taxon_set, line);
      collection.trees.push_back(parser.pack(arena));
    }
  }
  arena.release_unused();
  return collection;
}

TreeCollectionWithLCA index_trees(const sylvex::TreeCollection& collection) {
  TreeCollectionWithLCA indexed;
  sylvex::BlockArena arena;
  CollectionIndexer indexer;
  // All trees are added before `finish`, which receives the final size of the taxon set.
  for (const sylvex::Tree& tree : collection.trees) indexer.add(tree, arena);
  indexed.lcas = indexer.finish(collection.taxon_set.len(), arena);
  // One default entry per tree keeps `extras` parallel to `lcas`. The trees and taxon set of the
  // result are left as constructed.
  indexed.extras.resize(collection.trees.size());
  return indexed;
}

std::size_t index_bytes(const TreeCollectionWithLCA& collection) {
  std::size_t bytes = 0;
  for (const TreeLCA& index : collection.lcas) {
    for (const TreeLCA::Array& array : index.arrays()) bytes += array.bytes;
  }
  return bytes;
}

std::uint64_t stream_indexes(TreeCollectionWithLCA& collection) {
  // Eight-byte words into four sums, which the compiler vectorises: the time
  // is the memory's, not the loop's.
  std::uint64_t sums[4] = {};
  const auto add = [&sums](const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t i = 0;
    // Whole 32-byte blocks first, then 8-byte words, then single bytes: 45 bytes make one block,
    // one word at offset 32 and five bytes from offset 40.
    for (; i + 32 <= bytes; i += 32) {
      std::uint64_t words[4];
      // `memcpy` reads the words at any alignment and whatever the array's element type is.
      std::memcpy(words, p + i, 32);
      for (int k = 0; k < 4; ++k) sums[k] += words[k];
    }
    for (; i + 8 <= bytes; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      sums[1] += word;
    }
    for (; i < bytes; ++i) sums[0] += p[i];
  };
  for (const TreeLCA& index : collection.lcas) {
    for (const TreeLCA::Array& array : index.arrays()) {
      if (array.bytes != 0) add(array.data, array.bytes);
    }
  }
  return sums[0] + sums[1] + sums[2] + sums[3];
}

namespace {

// Every index is built from the collection's final taxon set, so one check
// of the largest id against each lookup covers all its reads.
FiveTaxa checked(const TreeCollectionWithLCA& collection, FiveTaxa ids) {
  std::size_t largest = 0;
  // For ids 3, 9, 0, 4 and 7 the largest is 9, so every index must cover at least 10 taxa.
  for (const std::size_t id : ids) largest = id > largest ? id : largest;
  for (const TreeLCA& index : collection.lcas) {
    if (largest >= index.taxon_count()) throw std::runtime_error("taxon lookup too small");
  }
  return ids;
}

}  // namespace

FiveTaxa taxa_by_name(const TreeCollectionWithLCA& collection, std::span<const std::string> names) {
  if (names.size() != 5) throw std::runtime_error("five taxon names needed");
  FiveTaxa ids{};
  for (std::size_t k = 0; k < 5; ++k) ids[k] = collection.taxon_set().retrieve(names[k]);
  return checked(collection, ids);
}

FiveTaxa first_five_taxa(const TreeCollectionWithLCA& collection) {
  if (collection.taxon_set().len() < 5) throw std::runtime_error("fewer than five taxa");
  return checked(collection, FiveTaxa{0, 1, 2, 3, 4});
}

namespace {

// Reads the positions of the first `count` taxa; false when one is absent.
template <std::size_t count>
bool positions_of(const TreeLCA& index, const FiveTaxa& taxa, std::array<TourPosition, count>& p) {
  // Reads all `count` positions without leaving early, so the loop does the same reads for each
  // tree. After a false result `p` holds at least one `absent_position` and must not be used for
  // queries.
  bool present = true;
  for (std::size_t k = 0; k < count; ++k) {
    p[k] = index.position_of_unchecked(static_cast<std::uint32_t>(taxa[k]));
    present &= p[k] != absent_position;
  }
  return present;
}

}  // namespace

PassResult tally_quintets(const TreeCollectionWithLCA& collection, const FiveTaxa& taxa) {
  const QuintetCounts counts =
      tally_single_quintet(collection, TaxonIds<5>{taxa[0], taxa[1], taxa[2], taxa[3], taxa[4]});
  PassResult result{collection.tree_count(), 0, 0};
  // Multiplying before adding makes the order of the counts matter: 1 then 2 gives 1000005, while
  // 2 then 1 gives 2000007.
  for (const std::size_t count : counts) result.checksum = result.checksum * 1000003 + count;
  return result;
}

PassResult tally_quartets(const TreeCollectionWithLCA& collection, const FiveTaxa& taxa) {
  const QuartetCounts counts = tally_single_quartet(collection, TaxonIds<4>{taxa[0], taxa[1], taxa[2], taxa[3]});
  PassResult result{collection.tree_count(), 0, 0};
  for (const std::size_t count : counts) result.checksum = result.checksum * 1000003 + count;
  return result;
}

PassResult sum_distances(const TreeCollectionWithLCA& collection, const FiveTaxa& taxa) {
  PassResult result;
  double sum = 0;
  for (std::size_t t = 0; t < collection.lcas.size(); ++t) {
    const TreeLCA& index = collection.lcas[t];
    ++result.trees;
    std::array<TourPosition, 5> p;
    if (!positions_of(index, taxa, p)) {
      ++result.skipped;
      continue;
    }
    // The index and the extras must belong to the same tree, hence the shared `t`.
    const PairDistances d = collection.extras[t].retrieve_branch_length_distances(index, p[0], p[1], p[2], p[3], p[4]);
    for (const double length : d) sum += length;
  }
  // Keeps the exact bits of the sum, so two passes match only if they add up to the identical
  // double.
  result.checksum = std::bit_cast<std::uint64_t>(sum);
  return result;
}

PassResult lca_table_reads(const TreeCollectionWithLCA& collection, const FiveTaxa& taxa) {
  PassResult result;
  std::uint64_t sum = 0;
  for (const TreeLCA& index : collection.lcas) {
    ++result.trees;
    std::array<TourPosition, 5> p;
    if (!positions_of(index, taxa, p)) {
      ++result.skipped;
      continue;
    }
    // Visits each unordered pair once: 4 + 3 + 2 + 1 = 10.
    for (std::size_t i = 0; i < 5; ++i) {
      for (std::size_t j = i + 1; j < 5; ++j) {
        // The query wants the smaller position first, and taxon order says nothing about
        // positions: 12 and 5 become `lo` 5 and `hi` 12.
        const TourPosition lo = p[i] < p[j] ? p[i] : p[j];
        const TourPosition hi = p[i] < p[j] ? p[j] : p[i];
        sum += index.query_lca_ordered_unchecked(lo, hi).depth;
      }
    }
  }
  result.checksum = sum;
  return result;
}

}  // namespace torvane::bench
