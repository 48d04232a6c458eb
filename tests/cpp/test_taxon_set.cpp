/*
 * Pins down how TaxonSet maps names to ids: request numbers new names from 0 in order of first
 * appearance, while retrieve looks a name up without adding it and throws InternalError on a miss.
 * Each test builds its own set, so numbering starts afresh and no test depends on another.
 */
#include <gtest/gtest.h>

#include "sylvex/internal_error.hpp"
#include "sylvex/taxon_set.hpp"

using sylvex::InternalError;
using sylvex::TaxonSet;

namespace {

void expect_not_found(const TaxonSet& taxa, std::string_view name) {
  try {
    (void)taxa.retrieve(name);
    // FAIL() returns from this helper only, so the caller's later checks still run.
    FAIL() << "retrieve(\"" << name << "\") should fail";
  } catch (const InternalError& error) {
    EXPECT_EQ(error.message(), "Taxon not found");
  }
}

}  // namespace

TEST(TaxonSet, NewSetIsEmptyAndKnowsNoName) {
  const TaxonSet taxa;
  EXPECT_EQ(taxa.len(), 0u);
  expect_not_found(taxa, "A");
  expect_not_found(taxa, "");
}

TEST(TaxonSet, RequestInternsInOrderOfFirstAppearance) {
  TaxonSet taxa;
  EXPECT_EQ(taxa.request("A"), 0u);
  EXPECT_EQ(taxa.request("B"), 1u);
  EXPECT_EQ(taxa.request("A"), 0u);
  EXPECT_EQ(taxa.len(), 2u);  // a known name adds nothing
  EXPECT_EQ(taxa.taxon_names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(taxa.retrieve("A"), 0u);
  EXPECT_EQ(taxa.retrieve("B"), 1u);
  EXPECT_EQ(taxa.request("C"), 2u);  // ids stay dense
  EXPECT_EQ(taxa.retrieve("C"), 2u);
}

TEST(TaxonSet, RetrieveComparesExactBytes) {
  TaxonSet taxa;
  taxa.request("A");
  // The explicit length keeps the bytes after the embedded NUL; from the bare literal the view
  // would end at "x".
  taxa.request(std::string_view("x\0y", 3));
  expect_not_found(taxa, "a");
  expect_not_found(taxa, "A ");
  expect_not_found(taxa, "x");
  EXPECT_EQ(taxa.retrieve(std::string_view("x\0y", 3)), 1u);
  EXPECT_EQ(taxa.len(), 2u);  // failed lookups add nothing
}

TEST(TaxonSet, ManyNamesKeepTheirIds) {
  TaxonSet taxa;
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(taxa.request("taxon_" + std::to_string(i)), std::size_t(i));
  // Runs after the last insertion, so an early id lost or changed by growth would show.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(taxa.retrieve("taxon_" + std::to_string(i)), std::size_t(i));
}

TEST(TaxonSet, RefusesToGrowPastItsLimit) {
  TaxonSet taxa(2);
  taxa.request("A");
  taxa.request("B");
  EXPECT_EQ(taxa.request("A"), 0u);  // known names are still fine
  EXPECT_THROW(taxa.request("C"), InternalError);
  EXPECT_EQ(taxa.len(), 2u);
  EXPECT_EQ(taxa.taxon_names.size(), 2u);
}
