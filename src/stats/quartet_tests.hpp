#pragma once

#include <cstddef>
#include <span>

#include "workers/parallel_blocks.hpp"

namespace torvane::stats {

// The hypothesis tests of the multispecies coalescent on one quartet's three
// resolved topology counts (Mitchell, Allman & Rhodes 2019 for the tree
// tests, Allman, Baños, Mitchell & Rhodes 2024 for the cut test), as the R
// package MSCquartets 3.3 computes them, but with every integral and root
// found to ~1e-10 relative instead of R's integrate/uniroot defaults
// (1.2e-4), so its values lie within its own tolerance of ours: the tails
// and the T3 bias map in closed form (bivariate normals), tails below 1e-4
// by adaptive quadrature.

enum class TreeModel { t3, t1 };
enum class TestMethod { ml_estimate, conservative, bootstrap };
enum class SmallSamples { tables, bootstrap };

struct TestOptions {
  TreeModel model = TreeModel::t3;
  TestMethod method = TestMethod::ml_estimate;
  SmallSamples small = SmallSamples::tables;
  double lambda = 0.0;  // of the power-divergence statistic; 0 = likelihood ratio
  // Which tests to run (the others' columns are NaN): for timing one alone.
  bool tree = true, star = true, cut = true;
};

// How a row's p-value was, or is still to be, found. The small-sample tables
// (fewer than 30 trees) and the parametric bootstrap are left to the caller,
// which holds the tables and the random generator.
enum class Route : int {
  computed = 0,
  table_integer = 1,     // look up the small-sample table of integer counts
  table_one_third = 2,   // ... of counts ending in 1/3
  table_two_thirds = 3,  // ... of counts ending in 2/3
  bootstrap = 4,
  // T1's conservative test: p_tree holds the tail at the lower bound of mu,
  // to be compared with MSCquartets' simulated p-values of level 0..4
  // (beta = 0.5, 0.45, 0.3, 0.2, 0.05): route adjusted_bonferroni + level.
  adjusted_bonferroni = 5,
};

// One row's results, in this column order.
struct RowResult {
  double p_tree;  // T3 or T1; NaN unless tree_route is computed
  double p_star;
  double p_cut;          // NaN unless cut_route is computed
  double cut_top;        // 0, 1 or 2: the cut model's topology, a column of the row
  double branch_length;  // the tree model's internal branch, coalescent units (may be inf)
  double phi;            // the bias-corrected 3/2 x (minor-topology share): the bootstrap's parameter
  double tree_route;     // a Route
  double cut_route;      // a Route
};
inline constexpr std::size_t result_columns = 8;

// The row's counts: for T3 any order; for T1 the species tree's topology
// first. Counts are non-negative with a positive sum (the caller checks).
RowResult test_quartet_row(const double* counts, const TestOptions& options);
// The same with the tree model's bias-corrected mu already known (NaN: not).
RowResult test_quartet_row(const double* counts, const TestOptions& options, double known_mu);

// Runs test_quartet_row over every row (3 counts each) into out
// (result_columns each), on control.threads threads in blocks of rows.
Outcome test_quartet_rows(std::span<const double> counts, std::span<double> out, const TestOptions& options,
                          const WorkControl& control);

// The pieces, for tests: the densities of the T3 and cut statistics'
// limiting distributions at x and their upper tails from x, the bias map of
// the T3 estimator, and the modified-Struve difference used by T1.
double t3_density(double x, double mu, double alpha, double beta);
double t3_upper_tail(double x, double mu, double alpha, double beta);
double cut_density(double x, double mu, double alpha, double beta);
double cut_upper_tail(double x, double mu, double alpha, double beta);
double t1_density(double x, double mu);
double t1_upper_tail(double x, double mu);
double t3_bias_mean(double mu, double n);
double bessel_i0_minus_struve_l0(double x);

}  // namespace torvane::stats
