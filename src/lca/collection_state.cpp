#include "lca/collection_state.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "sylvex/block_arena.hpp"
#include "sylvex/crc32.hpp"
#include "sylvex/load_failure.hpp"
#include "sylvex/stored_trees.hpp"
#include "sylvex/utf8.hpp"

namespace torvane {
namespace {

// The format's name and version, then a value that reads differently on a
// machine of the other byte order; a CRC-32 of everything before it ends
// the bytes.
constexpr std::string_view magic = "torvane-trees-1";
constexpr std::uint32_t byte_order_mark = 0x01020304;

std::uint32_t crc_of(std::string_view bytes) {
  return sylvex::update_crc32(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

[[noreturn]] void refuse(const char* what) {
  throw sylvex::LoadFailure(sylvex::LoadProblem::bad_state, std::string("Invalid TreeSet state: ") + what,
                            std::string("not the state of a TreeSet: ") + what);
}

class StateWriter {
 public:
  explicit StateWriter(std::string& out) : out_(out) {}
  template <class T>
  void value(T v) {
    out_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  template <class T>
  void array(const sylvex::PackedArray<T>& a) {
    out_.append(reinterpret_cast<const char*>(a.data()), a.size() * sizeof(T));
  }
  void bytes(std::string_view text) {
    value<std::uint64_t>(text.size());
    out_.append(text);
  }

 private:
  std::string& out_;
};

class StateReader {
 public:
  explicit StateReader(std::string_view in) : in_(in) {}
  std::size_t remaining() const noexcept { return in_.size(); }
  template <class T>
  T value() {
    T v;
    std::memcpy(&v, take(sizeof v).data(), sizeof v);
    return v;
  }
  template <class T>
  void array(sylvex::PackedArray<T> a) {
    if (a.size() > 0) std::memcpy(a.data(), take(a.size() * sizeof(T)).data(), a.size() * sizeof(T));
  }
  std::string_view bytes() { return take(count(1)); }
  // A count of items of at least `item_bytes` each, checked against what is
  // left, so that a corrupt count cannot ask for a huge allocation.
  std::size_t count(std::size_t item_bytes) {
    const auto n = value<std::uint64_t>();
    if (n > remaining() / item_bytes) refuse("cut short");
    return static_cast<std::size_t>(n);
  }
  std::string_view take(std::size_t size) {
    if (size > in_.size()) refuse("cut short");
    const std::string_view part = in_.substr(0, size);
    in_.remove_prefix(size);
    return part;
  }

 private:
  std::string_view in_;
};

constexpr std::size_t node_bytes = 5 * sizeof(std::int32_t) + sizeof(double);

// Every id in range and every link forward: parents come before their
// nodes (the root is its own parent, as the parser leaves it), children and
// next siblings after, so that walking the child lists ends and stays inside
// the tree whatever the bytes held.
void check_links(const sylvex::Tree& tree, std::size_t taxon_count) {
  const auto n = static_cast<std::int64_t>(tree.node_count());
  if (n > 0 && tree.parent[0] != 0) refuse("a root with a parent");
  const auto forward = [n](std::int32_t link, std::int64_t node) {
    return link == sylvex::no_node || (link > node && link < n);
  };
  for (std::int64_t node = 0; node < n; ++node) {
    const auto i = static_cast<std::size_t>(node);
    const std::int32_t taxon = tree.taxon[i];
    const bool named = taxon >= 0 && static_cast<std::size_t>(taxon) < taxon_count;
    if (!named && taxon != sylvex::no_taxon && taxon != sylvex::root_taxon) refuse("a taxon id out of range");
    if (node > 0 && (tree.parent[i] < 0 || tree.parent[i] >= node)) refuse("a parent after its child");
    if (!forward(tree.first_child[i], node) || !forward(tree.next_sibling[i], node)) refuse("a link backwards");
    if (tree.child_count[i] < 0 || tree.child_count[i] >= n) refuse("a child count out of range");
  }
}

// The links form one tree: walking from the root through first_child and
// next_sibling (the root's own next siblings too, where a top-level comma
// of lenient reading leaves nodes) reaches every node exactly once, in id
// order (preorder); each node's parent is the node whose child list, or
// whose next-sibling chain from the root, holds it; each child count is the
// number of nodes naming that parent. Runs after check_links, so every link
// is in range.
void check_tree(const sylvex::Tree& tree) {
  const std::size_t n = tree.node_count();
  if (n == 0) refuse("a tree without nodes");
  struct Pending {
    std::int32_t node;
    std::int32_t parent;
  };
  std::vector<Pending> pending{{0, 0}};
  std::vector<std::int32_t> children(n, 0);
  std::size_t next_id = 0;
  while (!pending.empty()) {
    const Pending at = pending.back();
    pending.pop_back();
    const auto node = static_cast<std::size_t>(at.node);
    if (node != next_id) refuse("a node reached twice or out of order");
    ++next_id;
    if (tree.parent[node] != at.parent) refuse("a parent that does not list its child");
    if (node != 0) ++children[static_cast<std::size_t>(at.parent)];
    if (tree.next_sibling[node] != sylvex::no_node) pending.push_back({tree.next_sibling[node], at.parent});
    if (tree.first_child[node] != sylvex::no_node) pending.push_back({tree.first_child[node], at.node});
  }
  if (next_id != n) refuse("a node the root does not reach");
  for (std::size_t node = 0; node < n; ++node) {
    if (tree.child_count[node] != children[node]) refuse("a child count that does not match its children");
  }
}

// The state of `count` trees on `taxa`: node_count(t) is tree t's node
// count and tree(t) its arrays, asked for one tree at a time.
template <class NodeCount, class TreeAt>
std::string state_of(const sylvex::TaxonSet& taxa, std::size_t count, NodeCount node_count, TreeAt tree) {
  std::string out;
  std::size_t size = magic.size() + 4 + 16 + count * 8 + 4;
  for (const std::string& name : taxa.taxon_names) size += 8 + name.size();
  for (std::size_t t = 0; t < count; ++t) size += node_count(t) * node_bytes;
  out.reserve(size);
  out.append(magic);
  StateWriter write(out);
  write.value(byte_order_mark);
  write.value<std::uint64_t>(taxa.len());
  for (const std::string& name : taxa.taxon_names) write.bytes(name);
  write.value<std::uint64_t>(count);
  for (std::size_t t = 0; t < count; ++t) {
    const sylvex::Tree& one = tree(t);
    write.value<std::uint64_t>(one.node_count());
    write.array(one.taxon);
    write.array(one.parent);
    write.array(one.branch_length);
    write.array(one.first_child);
    write.array(one.next_sibling);
    write.array(one.child_count);
  }
  write.value(crc_of(out));
  return out;
}

}  // namespace

std::string collection_state(const TreeCollectionWithLCA& collection) {
  const std::vector<sylvex::StoredTree>& stored = collection.stored_trees.trees;
  sylvex::TreeUnpacker unpacker;
  return state_of(
      collection.taxon_set(), stored.size(), [&](std::size_t t) { return std::size_t{stored[t].node_count}; },
      [&](std::size_t t) -> const sylvex::Tree& { return unpacker.unpack(stored[t]); });
}

std::string collection_state(const sylvex::TaxonSet& taxa, std::span<const sylvex::Tree> trees) {
  return state_of(
      taxa, trees.size(), [&](std::size_t t) { return trees[t].node_count(); },
      [&](std::size_t t) -> const sylvex::Tree& { return trees[t]; });
}

TreeCollectionWithLCA collection_from_state(std::string_view state) {
  if (state.substr(0, magic.size()) != magic) refuse("no torvane header");
  std::uint32_t crc = 0;
  if (state.size() < magic.size() + sizeof crc) refuse("cut short");
  std::memcpy(&crc, state.data() + state.size() - sizeof crc, sizeof crc);
  state.remove_suffix(sizeof crc);
  if (crc_of(state) != crc) refuse("altered or cut short (its checksum does not match)");
  StateReader read(state.substr(magic.size()));
  if (read.value<std::uint32_t>() != byte_order_mark) refuse("written on a machine of the other byte order");
  sylvex::TreeCollection collection;
  const std::size_t taxon_count = read.count(8);
  if (taxon_count > sylvex::max_taxon_count) refuse("too many taxa");
  for (std::size_t id = 0; id < taxon_count; ++id) {
    const std::string_view name = read.bytes();
    if (!sylvex::is_valid_utf8(name)) refuse("a taxon name that is not UTF-8");
    if (collection.taxon_set.request(name) != id) refuse("a taxon named twice");
  }
  const std::size_t tree_count = read.count(8);
  collection.trees.reserve(tree_count);
  sylvex::BlockArena arena;
  for (std::size_t t = 0; t < tree_count; ++t) {
    const std::size_t n = read.count(node_bytes);
    if (n > sylvex::max_node_count) refuse("too many nodes");
    sylvex::Tree tree = sylvex::allocate_tree(arena, n);
    read.array(tree.taxon);
    read.array(tree.parent);
    read.array(tree.branch_length);
    read.array(tree.first_child);
    read.array(tree.next_sibling);
    read.array(tree.child_count);
    check_links(tree, taxon_count);
    check_tree(tree);
    tree.bifurcating_root = n > 0 && tree.child_count[0] == 2 ? 1 : 0;
    collection.trees.push_back(std::move(tree));
  }
  if (read.remaining() != 0) refuse("bytes after the last tree");
  arena.release_unused();
  return TreeCollectionWithLCA::from_tree_collection(std::move(collection));
}

}  // namespace torvane
