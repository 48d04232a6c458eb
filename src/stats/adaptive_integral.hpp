#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace torvane::stats {

// Globally adaptive Gauss–Kronrod (7-point Gauss, 15-point Kronrod) quadrature
// of f over the finite [a, b]: the interval with the largest error estimate
// is halved until the summed estimate is within rel_tol of the result (or
// abs_tol), or the interval budget is spent.
// The pieces start as the intervals between consecutive `points` (sorted,
// at least two), so that the caller can place them around the integrand's
// features; integrate(f, a, b) starts from [a, b] alone.
template <class F>
double integrate_from(F&& f, const double* points, std::size_t point_count, double rel_tol = 1e-11,
                      double abs_tol = 0.0) {
  static constexpr std::array<double, 8> xk = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                                               0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                                               0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                                               0.207784955007898467600689403773245, 0.0};
  static constexpr std::array<double, 8> wk = {
      0.022935322010529224963732008058970, 0.063092092629978553290700663189204, 0.104790010322250183839876322541518,
      0.140653259715525918745189590510238, 0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
      0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
  // The Gauss weights of the odd Kronrod nodes xk[1], xk[3], xk[5], xk[7].
  static constexpr std::array<double, 4> wg = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                                               0.381830050505118944950369775488975,
                                               0.417959183673469387755102040816327};

  struct Piece {
    double lo, hi, value, error;
  };
  // QUADPACK's error estimate for the 15-point rule: |K15 - G7| scaled by
  // (200 |K15 - G7| / resasc)^1.5, resasc measuring the integrand's spread,
  // which tracks the error of K15 itself rather than that of G7.
  const auto rule = [&](double lo, double hi) {
    const double centre = 0.5 * (lo + hi);
    const double half = 0.5 * (hi - lo);
    std::array<double, 15> values;
    values[7] = f(centre);
    for (std::size_t j = 0; j < 7; ++j) {
      const double dx = half * xk[j];
      values[j] = f(centre - dx);
      values[14 - j] = f(centre + dx);
    }
    double kronrod = wk[7] * values[7];
    double gauss = wg[3] * values[7];
    for (std::size_t j = 0; j < 7; ++j) {
      const double sum = values[j] + values[14 - j];
      kronrod += wk[j] * sum;
      if (j % 2 == 1) gauss += wg[j / 2] * sum;
    }
    const double mean = 0.5 * kronrod;
    double spread = wk[7] * std::fabs(values[7] - mean);
    for (std::size_t j = 0; j < 7; ++j) {
      spread += wk[j] * (std::fabs(values[j] - mean) + std::fabs(values[14 - j] - mean));
    }
    spread *= std::fabs(half);
    double error = std::fabs((kronrod - gauss) * half);
    if (spread != 0.0 && error != 0.0) error = spread * std::fmin(1.0, std::pow(200.0 * error / spread, 1.5));
    return Piece{lo, hi, kronrod * half, error};
  };

  constexpr std::size_t capacity = 256;
  std::array<Piece, capacity> pieces;
  std::size_t count = 0;
  double total = 0.0;
  double error = 0.0;
  for (std::size_t i = 0; i + 1 < point_count && count < capacity / 2; ++i) {
    if (!(points[i + 1] > points[i])) continue;
    pieces[count] = rule(points[i], points[i + 1]);
    total += pieces[count].value;
    error += pieces[count].error;
    ++count;
  }
  if (count == 0) return 0.0;
  while (error > std::fmax(abs_tol, rel_tol * std::fabs(total)) && count < capacity) {
    std::size_t worst = 0;
    for (std::size_t i = 1; i < count; ++i) {
      if (pieces[i].error > pieces[worst].error) worst = i;
    }
    const Piece old = pieces[worst];
    const double middle = 0.5 * (old.lo + old.hi);
    if (!(middle > old.lo && middle < old.hi)) break;  // no more room in double precision
    const Piece left = rule(old.lo, middle);
    const Piece right = rule(middle, old.hi);
    pieces[worst] = left;
    pieces[count++] = right;
    total += left.value + right.value - old.value;
    error += left.error + right.error - old.error;
    if (error < 0.0) error = 0.0;
  }
  // The running sums drift; add the pieces afresh for the result.
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += pieces[i].value;
  return sum;
}

template <class F>
double integrate(F&& f, double a, double b, double rel_tol = 1e-11, double abs_tol = 0.0) {
  const double points[2] = {a, b};
  return integrate_from(f, points, 2, rel_tol, abs_tol);
}

}  // namespace torvane::stats
