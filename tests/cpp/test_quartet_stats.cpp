// The numerical pieces of the quartet tests: the adaptive quadrature against
// closed forms, the bivariate normal and the closed-form tails and bias map
// against quadrature, the distinct-row table against a std::map, the
// densities integrating to 1, the binomial tail against long-double sums and
// its symmetry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <vector>

#include "stats/adaptive_integral.hpp"
#include "stats/binomial_tail.hpp"
#include "stats/bivariate_normal.hpp"
#include "stats/distinct_rows.hpp"
#include "stats/quartet_tests.hpp"

namespace {

using namespace torvane::stats;

TEST(AdaptiveIntegral, MatchesClosedFormsToTheTolerance) {
  // Gaussian tails far out, where a relative tolerance matters.
  for (double from : {0.0, 1.0, 5.0, 20.0}) {
    const double got = integrate([](double y) { return std::exp(-0.5 * y * y); }, from, from + 40.0, 1e-12);
    const double want = std::sqrt(std::numbers::pi / 2) * std::erfc(from / std::sqrt(2.0));
    EXPECT_NEAR(got / want, 1.0, 1e-12) << from;
  }
  EXPECT_NEAR(integrate([](double x) { return std::sin(x); }, 0.0, std::numbers::pi), 2.0, 1e-12);
  EXPECT_EQ(integrate([](double) { return 1.0; }, 3.0, 3.0), 0.0);
}

TEST(QuartetDensities, IntegrateToOne) {
  // Each limiting distribution is a probability density on (0, inf).
  for (double mu : {0.0, 1.0, 4.0, 12.0}) {
    const double alpha = std::atan(1.0 / std::sqrt(3.0 * (3.0 - 2.0 * 0.5)));
    const double beta = 0.5 * (std::numbers::pi / 2 - alpha);
    EXPECT_NEAR(t3_upper_tail(0.0, mu, alpha, beta), 1.0, 1e-10) << mu;
    EXPECT_NEAR(t1_upper_tail(0.0, mu), 1.0, 1e-10) << mu;
  }
  EXPECT_NEAR(bessel_i0_minus_struve_l0(0.0), 1.0, 1e-15);
  // Large x: I0 - L0 ~ 2 / (pi x) (1 + 1/x^2 + 9/x^4).
  EXPECT_NEAR(bessel_i0_minus_struve_l0(400.0) * std::numbers::pi * 400.0 / 2.0, 1.0 + 1.0 / (400.0 * 400.0), 1e-9);
}

TEST(BivariateNormal, MatchesQuadratureOfTheConditionalTail) {
  // P(X > h, Y > k) = int_h^inf phi(x) P(Y > k | x) dx, on every branch of
  // the correlation (6, 12 and 20 nodes, and near |r| = 1).
  double worst = 0.0;
  for (double r : {-0.9999, -0.97, -0.93, -0.8, -0.5, -0.1, 0.0, 0.2, 0.5, 0.74, 0.9, 0.95, 0.999, 1.0, -1.0}) {
    const BivariateNormal normal(r);
    for (double h = -7.0; h <= 7.0; h += 0.7) {
      for (double k = -7.0; k <= 7.0; k += 0.9) {
        double want = 0.0;
        if (std::fabs(r) == 1.0) {
          want = r > 0 ? 0.5 * std::erfc(std::max(h, k) / std::sqrt(2.0))
                       : std::max(0.0, 0.5 * std::erfc(h / std::sqrt(2.0)) - 0.5 * std::erfc(-k / std::sqrt(2.0)));
        } else {
          const double q = std::sqrt(1.0 - r * r);
          const auto f = [&](double x) {
            return std::exp(-0.5 * x * x) / std::sqrt(2.0 * std::numbers::pi) * 0.5 *
                   std::erfc((k - r * x) / (q * std::sqrt(2.0)));
          };
          want = h >= 12.0 ? 0.0 : integrate(f, std::max(h, -12.0), 12.0, 1e-14, 1e-18);
        }
        const double got = normal.upper(h, k);
        EXPECT_NEAR(got, want, 5e-15) << r << " " << h << " " << k;
        EXPECT_EQ(got, bivariate_normal_upper(h, k, r));
        worst = std::max(worst, std::fabs(got - want));
      }
    }
  }
  EXPECT_LT(worst, 5e-15);
}

TEST(QuartetDensities, ClosedFormTailsMatchQuadratureOfTheDensities) {
  // The tails as sums of bivariate normals against the densities integrated
  // in y = sqrt(x), from the centre of the distribution to p near 1e-4.
  const auto tail_of = [](const auto& density, double x, double mu) {
    const auto g = [&](double y) { return 2.0 * y * density(y * y); };
    const double from = std::sqrt(x);
    return integrate(g, from, std::max(from, mu) + 12.0, 1e-13);
  };
  for (double phi : {0.05, 0.3, 0.6, 0.95}) {
    const double alpha = std::atan(1.0 / std::sqrt(3.0 * (3.0 - 2.0 * phi)));
    const double t3_beta = 0.5 * (std::numbers::pi / 2 - alpha);
    const double cut_beta = 0.5 * (std::numbers::pi / 2 - phi);
    for (double mu : {0.0, 0.7, 2.0, 5.0, 11.0}) {
      for (double x : {0.01, 0.5, 2.0, 6.0, 12.0}) {
        const double t3 = tail_of([&](double v) { return t3_density(v, mu, alpha, t3_beta); }, x, mu);
        const double cut = tail_of([&](double v) { return cut_density(v, mu, alpha, cut_beta); }, x, mu);
        EXPECT_NEAR(t3_upper_tail(x, mu, alpha, t3_beta) / t3, 1.0, 1e-11) << phi << " " << mu << " " << x;
        EXPECT_NEAR(cut_upper_tail(x, mu, alpha, cut_beta) / cut, 1.0, 1e-11) << phi << " " << mu << " " << x;
      }
    }
  }
}

TEST(QuartetDensities, BiasMeanMatchesQuadratureOfItsIntegrand) {
  // The T3 estimator's mean, int_0^inf y (phi(y - mu) erf(y cot(beta) / sqrt 2)
  // + phi(y + s) (erf((y cot(alpha) + c) / sqrt 2) + erf((y tan(alpha + beta)
  // - c) / sqrt 2))) dy, integrated directly.
  for (double n : {30.0, 100.0, 424.0}) {
    for (double mu : {0.0, 0.5, 1.5, 4.0, 9.0, 19.0}) {
      const double ratio = std::sqrt(8.0 * n + 9.0 * mu * mu);
      const double phi = std::min((4.0 * n + 3.0 * mu * mu - mu * ratio) / (4.0 * (n + mu * mu)), 1.0);
      const double alpha = std::atan(1.0 / std::sqrt(3.0 * (3.0 - 2.0 * phi)));
      const double beta = 0.5 * (std::numbers::pi / 2 - alpha);
      const double c = mu * std::cos(alpha), s = mu * std::sin(alpha);
      const auto bump = [](double z) { return std::exp(-0.5 * z * z) / std::sqrt(2.0 * std::numbers::pi); };
      const auto g = [&](double y) {
        return y * (bump(y - mu) * std::erf(y / std::tan(beta) / std::sqrt(2.0)) +
                    bump(y + s) * (std::erf((y / std::tan(alpha) + c) / std::sqrt(2.0)) +
                                   std::erf((y * std::tan(alpha + beta) - c) / std::sqrt(2.0))));
      };
      const double want = integrate(g, 0.0, mu + 14.0, 1e-14);
      EXPECT_NEAR(t3_bias_mean(mu, n), want, 1e-13 * std::max(1.0, want)) << n << " " << mu;
    }
  }
}

// P(X <= k), X ~ Binomial(m, 1/2), as the sum of every term in long double.
double summed_in_long_double(int k, int m) {
  long double sum = 0.0L;
  for (int i = 0; i <= k; ++i) {
    sum += std::exp(std::lgamma(m + 1.0L) - std::lgamma(i + 1.0L) - std::lgamma(m - i + 1.0L) - m * std::log(2.0L));
  }
  return static_cast<double>(sum);
}

TEST(HalfBinomialTail, MatchesTheSumOfEveryTerm) {
  // Summed terms (k up to 2000, or falling off fast) and the integral (k
  // above 2000 near m/2) alike.
  const std::pair<int, int> cases[] = {{0, 1},        {0, 40},       {3, 10},      {7, 15},      {50, 200},
                                       {999, 2000},   {2000, 4001},  {2001, 4003}, {2500, 5200}, {4000, 8100},
                                       {6000, 12001}, {6000, 12400}, {3000, 9000}};
  for (const auto& [k, m] : cases) {
    const double want = summed_in_long_double(k, m);
    EXPECT_NEAR(half_binomial_lower_tail(k, m) / want, 1.0, 1e-12) << k << " of " << m;
  }
}

TEST(HalfBinomialTail, IsOneHalfAtTheMiddleOfAnOddTotal) {
  // P(X <= (m - 1)/2) = 1/2 by symmetry, up to the largest total the tests take.
  for (double m : {4001.0, 1e6 + 1, 1e9 + 1, 1e12 + 1, 1e15 + 1, largest_exact_count - 1}) {
    EXPECT_NEAR(half_binomial_lower_tail(0.5 * (m - 1), m), 0.5, 1e-13) << m;
  }
  // And just below the middle: 1/2 less the middle term, ~1/sqrt(2 pi m / 4).
  for (double m : {1e8 + 1, 1e14 + 1}) {
    const double middle = std::sqrt(2.0 / (std::numbers::pi * m));
    EXPECT_NEAR(half_binomial_lower_tail(0.5 * (m - 1) - 1, m), 0.5 - middle, 1e-7 * middle) << m;
  }
}

TEST(DistinctRows, AgreesWithAnOrderedMap) {
  std::mt19937 random(7);  // fixed seed: failures reproduce
  std::uniform_int_distribution<int> value(0, 30);
  const std::size_t k = 50000;  // enough distinct rows to grow the table several times
  std::vector<double> counts(3 * k);
  for (double& c : counts) c = value(random) / 3.0;
  counts[0] = -0.0;  // the same row as one with 0.0
  counts[3] = 0.0;
  counts[1] = counts[4];
  counts[2] = counts[5];
  for (bool sort : {false, true}) {
    std::vector<double> rows;
    std::vector<std::int64_t> inverse(k);
    distinct_rows(counts, sort, rows, inverse);
    std::map<std::vector<double>, std::int64_t> seen;
    for (std::size_t i = 0; i < k; ++i) {
      std::vector<double> row = {counts[3 * i] + 0.0, counts[3 * i + 1] + 0.0, counts[3 * i + 2] + 0.0};
      if (sort) std::sort(row.begin(), row.end(), std::greater<>());
      const auto [where, added] = seen.emplace(row, static_cast<std::int64_t>(seen.size()));
      ASSERT_EQ(inverse[i], where->second) << i;
      for (int j = 0; j < 3; ++j) ASSERT_EQ(rows[3 * static_cast<std::size_t>(inverse[i]) + j], row[j]);
    }
    EXPECT_EQ(rows.size(), 3 * seen.size());
    EXPECT_EQ(inverse[0], inverse[1]);
  }
}

// Small counts (one packed key), counts too large to pack from the first row,
// and small counts up to a last row that is not (keyed again from the start).
class DistinctWholeRows : public ::testing::TestWithParam<int> {};

TEST_P(DistinctWholeRows, AgreeWithAnOrderedMapOnTheFirstFourColumns) {
  std::mt19937_64 random(11);  // fixed seed: failures reproduce
  const std::size_t k = 40000, columns = 6;
  std::vector<std::int64_t> counts(columns * k);
  // Columns past the fourth vary freely and must not split a row.
  for (std::int64_t& c : counts) c = static_cast<std::int64_t>(random() % 9) << GetParam();
  counts[columns * (k - 1) + 2] = std::int64_t{1} << 17;
  std::vector<std::int64_t> rows;
  std::vector<std::int64_t> inverse(k);
  distinct_whole_rows(counts, columns, rows, inverse);
  std::map<std::vector<std::int64_t>, std::int64_t> seen;
  for (std::size_t i = 0; i < k; ++i) {
    const std::vector<std::int64_t> row(counts.begin() + static_cast<std::ptrdiff_t>(columns * i),
                                        counts.begin() + static_cast<std::ptrdiff_t>(columns * i + 4));
    const auto [where, added] = seen.emplace(row, static_cast<std::int64_t>(seen.size()));
    ASSERT_EQ(inverse[i], where->second) << i;
    for (std::size_t j = 0; j < 4; ++j) ASSERT_EQ(rows[4 * static_cast<std::size_t>(inverse[i]) + j], row[j]);
  }
  EXPECT_EQ(rows.size(), 4 * seen.size());
}

INSTANTIATE_TEST_SUITE_P(Shifts, DistinctWholeRows, ::testing::Values(0, 40));

}  // namespace

namespace {

// Every test of many rows gives the same bits on one thread and on several:
// rows are independent and each is written by the worker that took its block.
TEST(QuartetTestRows, SameAnswersOnEveryThreadCount) {
  std::mt19937_64 random(20261221);
  std::vector<double> counts;
  for (int row = 0; row < 600; ++row) {
    for (int k = 0; k < 3; ++k) counts.push_back(static_cast<double>(random() % 60));
    counts[counts.size() - 3] += 1.0;  // a positive sum
  }
  TestOptions options;
  std::vector<std::vector<double>> results;
  for (const unsigned threads : {1u, 4u}) {
    std::vector<double> out(counts.size() / 3 * result_columns);
    torvane::WorkControl control;
    control.threads = threads;
    ASSERT_EQ(test_quartet_rows(counts, out, options, control), torvane::Outcome::completed);
    results.push_back(out);
  }
  for (std::size_t i = 0; i < results[0].size(); ++i) {
    const double a = results[0][i], b = results[1][i];
    EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << "cell " << i;
  }
}

}  // namespace
