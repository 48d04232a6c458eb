// Writes a file of random rooted binary trees with branch lengths, one
// Newick tree per line, for benchmarks that need more taxa than any real file
// at hand: torvane_make_trees <output> <trees> <taxa> <seed>
//
// Each tree joins two random subtrees until one is left (a coalescent-like
// shape, depth about log n); leaves are named taxon0000.., lengths are
// exponential with six decimals, as simulators write them.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct Node {
  std::int32_t left = -1;  // -1 on a leaf
  std::int32_t right = -1;
  std::int32_t leaf = -1;
  double length = 0;
};

void append_tree(std::string& out, const std::vector<Node>& nodes, std::int32_t root) {
  // Iterative preorder writer: a frame is a node and how many children are done.
  std::vector<std::pair<std::int32_t, int>> stack{{root, 0}};
  char number[32];
  while (!stack.empty()) {
    auto& [node, done] = stack.back();
    const Node& n = nodes[static_cast<std::size_t>(node)];
    if (n.leaf >= 0) {
      std::snprintf(number, sizeof number, "taxon%04d", n.leaf);
      out += number;
      done = 2;
    } else if (done == 0) {
      out += '(';
      done = 1;
      stack.emplace_back(n.left, 0);
      continue;
    } else if (done == 1) {
      out += ',';
      done = 2;
      stack.emplace_back(n.right, 0);
      continue;
    } else {
      out += ')';
    }
    const bool is_root = stack.size() == 1;
    if (!is_root) {
      std::snprintf(number, sizeof number, ":%.6f", n.length);
      out += number;
    }
    stack.pop_back();
  }
  out += ";\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <output> <trees> <taxa> <seed>\n", argv[0]);
    return 2;
  }
  const std::string output = argv[1];
  const long trees = std::stol(argv[2]);
  const int taxa = std::stoi(argv[3]);
  std::mt19937_64 random(std::stoull(argv[4]));
  std::exponential_distribution<double> length(20.0);

  std::FILE* file = std::fopen(output.c_str(), "wb");
  if (file == nullptr) {
    std::perror(output.c_str());
    return 1;
  }
  std::string text;
  std::vector<Node> nodes;
  std::vector<std::int32_t> active;
  for (long t = 0; t < trees; ++t) {
    nodes.clear();
    active.clear();
    for (int leaf = 0; leaf < taxa; ++leaf) {
      nodes.push_back(Node{-1, -1, leaf, length(random)});
      active.push_back(leaf);
    }
    while (active.size() > 1) {
      const auto take = [&] {
        const std::size_t pick = random() % active.size();
        const std::int32_t node = active[pick];
        active[pick] = active.back();
        active.pop_back();
        return node;
      };
      const std::int32_t a = take();
      const std::int32_t b = take();
      nodes.push_back(Node{a, b, -1, length(random)});
      active.push_back(static_cast<std::int32_t>(nodes.size() - 1));
    }
    text.clear();
    append_tree(text, nodes, active[0]);
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
      std::perror(output.c_str());
      return 1;
    }
  }
  return std::fclose(file) == 0 ? 0 : 1;
}
