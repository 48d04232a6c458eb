#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lca/indexed_load.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/load_failure.hpp"
#include "sylvex/newick_parser.hpp"
#include "sylvex/tree_text.hpp"

using sylvex::LoadFailure;
using sylvex::LoadProblem;
using sylvex::TreeCollection;

namespace {

constexpr const char* could_not_read = "Failed to load tree collection: \"Could not read file\"";
constexpr const char* error_reading = "Failed to load tree collection: \"Error reading file\"";

class TreeFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "sylvex-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string write(const std::string& name, const std::string& content) {
    const auto path = directory_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // The file as TreeSet(path) reads it.
  static TreeCollection load(const std::string& path) {
    sylvex::TreeText text = sylvex::TreeText::from_file(path);
    return torvane::load_indexed_collection(text.bytes(), sylvex::ReadOptions{}).unpacked_collection();
  }

  static TreeCollection load_ok(const std::string& path) {
    try {
      return load(path);
    } catch (const LoadFailure& failure) {
      ADD_FAILURE() << "load failed: " << failure.message();
      return {};
    }
  }

  // The failure of a load that must fail; every failure of a load is a LoadFailure.
  static std::optional<LoadFailure> load_failure(const std::string& path) {
    try {
      load(path);
    } catch (const LoadFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "loading " << path << " should fail";
    return std::nullopt;
  }

  std::filesystem::path directory_;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(TreeFiles, MissingFileDirectoryAndNulInPath) {
  const auto missing = load_failure((directory_ / "missing.nwk").string());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message(), could_not_read);
  EXPECT_EQ(missing->problem(), LoadProblem::cannot_open);
  EXPECT_EQ(missing->os_error(), ENOENT);
  const auto directory = load_failure(directory_.string());
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->message(), error_reading);
  EXPECT_EQ(directory->os_error(), EISDIR);
  const std::string real = write("real.nwk", "(A,B);\n");
  // The part before the NUL names a real file; it must not be opened.
  const auto nul = load_failure(real + std::string("\0.ignored", 9));
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->message(), could_not_read);
}

TEST_F(TreeFiles, UnreadableFileCannotBeOpened) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const std::string path = write("locked.nwk", "(A,B);\n");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  const auto locked = load_failure(path);
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->message(), could_not_read);
  EXPECT_EQ(locked->os_error(), EACCES);
}

TEST_F(TreeFiles, EmptyFileHasNoTrees) {
  const TreeCollection collection = load_ok(write("empty.nwk", ""));
  EXPECT_TRUE(collection.trees.empty());
  EXPECT_EQ(collection.taxon_set.len(), 0u);
}

TEST_F(TreeFiles, LineEndings) {
  for (const char* content : {"(A,B);", "(A,B);\n", "(A,B);\r\n"}) {
    const TreeCollection collection = load_ok(write("one.nwk", content));
    ASSERT_EQ(collection.trees.size(), 1u) << content;
    EXPECT_EQ(collection.trees[0].node_count(), 3u);
    EXPECT_EQ(collection.taxon_set.taxon_names, (Names{"A", "B"})) << content;
  }
  const TreeCollection lf = load_ok(write("lf.nwk", "(A,B);\n(B,C);\n"));
  const TreeCollection crlf = load_ok(write("crlf.nwk", "(A,B);\r\n(B,C);\r\n"));
  EXPECT_EQ(lf.taxon_set.taxon_names, crlf.taxon_set.taxon_names);
  ASSERT_EQ(crlf.trees.size(), 2u);
  EXPECT_EQ(lf.trees[1].taxon, crlf.trees[1].taxon);
}

TEST_F(TreeFiles, OnlyTheFinalCarriageReturnIsRemoved) {
  // "\r\r\n": one CR goes with the line end, the other starts a label.
  const TreeCollection collection = load_ok(write("cr.nwk", "(A,B)\r\r\n(C\r,D)\n"));
  EXPECT_EQ(collection.taxon_set.taxon_names, (Names{"A", "B", "C\r", "D"}));
  EXPECT_EQ(collection.trees.size(), 2u);
}

TEST_F(TreeFiles, ByteOrderMarkIsSkippedOnlyAtTheVeryStart) {
  const TreeCollection marked = load_ok(write("bom.nwk", "\xEF\xBB\xBF(A,B);\n\xEF\xBB\xBF(C,D);\n"));
  ASSERT_EQ(marked.trees.size(), 2u);
  EXPECT_EQ(marked.trees[0].taxon, (std::vector<std::int32_t>{-42, 0, 1}));
  // Anywhere else the mark starts a label on the root, and "(" belongs to a
  // label once one has started: the line reads as the two nodes "\uFEFF(C", "D".
  EXPECT_EQ(marked.taxon_set.taxon_names, (Names{"A", "B", "\xEF\xBB\xBF(C", "D"}));
  EXPECT_EQ(marked.trees[1].taxon, (std::vector<std::int32_t>{2, 3}));
  EXPECT_TRUE(load_ok(write("only_bom.nwk", "\xEF\xBB\xBF")).trees.empty());
  EXPECT_EQ(load_ok(write("bom_line.nwk", "\xEF\xBB\xBF\n")).trees.size(), 1u);
}

TEST_F(TreeFiles, EmptyLinesAreTrees) {
  const TreeCollection collection = load_ok(write("three.nwk", "(A,B);\n\n(D,E);\n"));
  ASSERT_EQ(collection.trees.size(), 3u);
  EXPECT_EQ(collection.trees[1].taxon, (std::vector<std::int32_t>{-42}));
  EXPECT_EQ(collection.trees[2].taxon, (std::vector<std::int32_t>{-42, 2, 3}));
  EXPECT_EQ(load_ok(write("blank.nwk", "\n\n\n")).trees.size(), 3u);
}

TEST_F(TreeFiles, NamesAreInternedAcrossLines) {
  const TreeCollection collection = load_ok(write("across.nwk", "(B,D);\n(A,B);\n"));
  EXPECT_EQ(collection.taxon_set.taxon_names, (Names{"B", "D", "A"}));
  EXPECT_EQ(collection.trees[1].taxon, (std::vector<std::int32_t>{-42, 2, 0}));
}

TEST_F(TreeFiles, InvalidUtf8AnywhereFailsTheLoadNamingItsLine) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"(A,B);\n(C,D);\n(\xC3\x28,E);\n(F,G);\n", 3},
      {"(A,B);\n(\xE4\xB8", 2},
      // A sequence split by the line feed is invalid on the first of its lines.
      {"(A,\xC3\n\xA9);\n", 1},
  };
  for (const auto& [content, line] : cases) {
    const auto failure = load_failure(write("bad.nwk", content));
    ASSERT_TRUE(failure) << content;
    EXPECT_EQ(failure->message(), error_reading);
    EXPECT_EQ(failure->problem(), LoadProblem::not_utf8);
    EXPECT_EQ(failure->line(), line) << content;
  }
}

TEST_F(TreeFiles, BadBranchLengthIsTheParsersErrorOnItsLine) {
  const auto failure = load_failure(write("badlength.nwk", "(A,B);\n(A:x,B);\n(C,D);\n"));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), "Invalid floating-point number: \"x\"");
  EXPECT_EQ(failure->problem(), LoadProblem::bad_tree);
  EXPECT_EQ(failure->line(), 2u);
  EXPECT_NE(std::string(failure->where().file).find("branch_length"), std::string::npos);
}

TEST_F(TreeFiles, LinesLongerThanTheBufferAndAcrossItsEdges) {
  // Lines of many lengths, so that line feeds fall at every offset of the
  // 256 KiB read buffer, including lines far longer than it.
  std::string content;
  std::vector<std::string> lines;
  for (std::size_t length : {1u, 7u, 262143u, 262144u, 262145u, 3u, 600000u, 0u, 16384u, 5u}) {
    std::string line = "(";
    for (std::size_t i = 0; line.size() + 8 < length; ++i) line += "t" + std::to_string(i % 997) + ",";
    line += "z);";
    lines.push_back(line);
    content += line + "\n";
  }
  const TreeCollection collection = load_ok(write("long.nwk", content));
  ASSERT_EQ(collection.trees.size(), lines.size());
  sylvex::TaxonSet reference_taxa;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const sylvex::Tree reference = sylvex::parse_newick(reference_taxa, lines[k]);
    EXPECT_EQ(collection.trees[k].taxon, reference.taxon) << k;
  }
  EXPECT_EQ(collection.taxon_set.taxon_names, reference_taxa.taxon_names);
}
