#include "sylvex/tree_collection.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sylvex/internal_error.hpp"
#include "sylvex/newick_parser.hpp"

using sylvex::LoadError;
using sylvex::TreeCollection;

namespace {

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

  static TreeCollection load_ok(const std::string& path) {
    auto result = TreeCollection::from_newick(path);
    if (auto* error = std::get_if<LoadError>(&result)) {
      ADD_FAILURE() << "load failed: " << sylvex::load_error_text(*error);
      return {};
    }
    return std::move(std::get<TreeCollection>(result));
  }

  static LoadError load_error(const std::string& path) {
    auto result = TreeCollection::from_newick(path);
    EXPECT_TRUE(std::holds_alternative<LoadError>(result)) << path;
    return std::holds_alternative<LoadError>(result) ? std::get<LoadError>(result)
                                                     : LoadError::could_not_read_file;
  }

  std::filesystem::path directory_;
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(TreeFiles, ErrorTexts) {
  EXPECT_EQ(sylvex::load_error_text(LoadError::could_not_read_file), "Could not read file");
  EXPECT_EQ(sylvex::load_error_text(LoadError::error_reading_file), "Error reading file");
}

TEST_F(TreeFiles, MissingFileDirectoryAndNulInPath) {
  EXPECT_EQ(load_error((directory_ / "missing.nwk").string()), LoadError::could_not_read_file);
  EXPECT_EQ(load_error(directory_.string()), LoadError::error_reading_file);
  const std::string real = write("real.nwk", "(A,B);\n");
  // The part before the NUL names a real file; it must not be opened.
  EXPECT_EQ(load_error(real + std::string("\0.ignored", 9)), LoadError::could_not_read_file);
}

TEST_F(TreeFiles, UnreadableFileCannotBeOpened) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const std::string path = write("locked.nwk", "(A,B);\n");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  EXPECT_EQ(load_error(path), LoadError::could_not_read_file);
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

TEST_F(TreeFiles, ByteOrderMarkStartsALabel) {
  const TreeCollection collection = load_ok(write("bom.nwk", "\xEF\xBB\xBF(A,B);\n"));
  // The mark starts a label on the root, and "(" belongs to a label once one
  // has started: the first tree reads as the two-node "\uFEFF(A" , "B".
  EXPECT_EQ(collection.taxon_set.taxon_names, (Names{"\xEF\xBB\xBF(A", "B"}));
  EXPECT_EQ(collection.trees[0].taxon, (std::vector<std::int32_t>{0, 1}));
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

TEST_F(TreeFiles, InvalidUtf8AnywhereFailsTheLoad) {
  EXPECT_EQ(load_error(write("bad3.nwk", "(A,B);\n(C,D);\n(\xC3\x28,E);\n(F,G);\n")),
            LoadError::error_reading_file);
  EXPECT_EQ(load_error(write("cut.nwk", "(A,B);\n(\xE4\xB8")), LoadError::error_reading_file);
  // A sequence split by the line feed is invalid on both lines.
  EXPECT_EQ(load_error(write("split.nwk", "(A,\xC3\n\xA9);\n")), LoadError::error_reading_file);
}

TEST_F(TreeFiles, BadBranchLengthIsTheParsersError) {
  const std::string path = write("badlength.nwk", "(A,B);\n(A:x,B);\n(C,D);\n");
  EXPECT_THROW(TreeCollection::from_newick(path), sylvex::InternalError);
}

TEST_F(TreeFiles, LinesLongerThanTheBufferAndAcrossItsEdges) {
  // Lines of many lengths, so that line feeds fall at every offset of the
  // 8 KiB read buffer, including lines far longer than it.
  std::string content;
  std::vector<std::string> lines;
  for (std::size_t length : {1u, 7u, 8191u, 8192u, 8193u, 3u, 20000u, 0u, 16384u, 5u}) {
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
