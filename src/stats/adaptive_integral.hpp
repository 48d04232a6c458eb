#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace torvane::stats {

// Globally adaptive Gauss–Kronrod (7-point Gauss, 15-point Kronrod) quadrature
// of f over the finite [a, b]: the interval with the largest error estimate
// is halved until the summed estimate is within rel_tol of the result (or
// abs_tol), or the interval budget is spent. The error estimate is
// |K15 − G7| per interval, which overstates the true error of K15 on smooth
// integrands by orders of magnitude, so the result is better than rel_tol.
template <class F>
double integrate(F&& f, double a, double b, double rel_tol = 1e-11, double abs_tol = 0.0) {
  static constexpr std::array<double, 8> xk = {
      0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
      0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
      0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
      0.207784955007898467600689403773245, 0.0};
  static constexpr std::array<double, 8> wk = {
      0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
      0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
      0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
      0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
  // The Gauss weights of the odd Kronrod nodes xk[1], xk[3], xk[5], xk[7].
  static constexpr std::array<double, 4> wg = {
      0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
      0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

  struct Piece {
    double lo, hi, value, error;
  };
  const auto rule = [&](double lo, double hi) {
    const double centre = 0.5 * (lo + hi);
    const double half = 0.5 * (hi - lo);
    const double fc = f(centre);
    double kronrod = wk[7] * fc;
    double gauss = wg[3] * fc;
    for (std::size_t j = 0; j < 7; ++j) {
      const double dx = half * xk[j];
      const double sum = f(centre - dx) + f(centre + dx);
      kronrod += wk[j] * sum;
      if (j % 2 == 1) gauss += wg[j / 2] * sum;
    }
    return Piece{lo, hi, kronrod * half, std::fabs((kronrod - gauss) * half)};
  };

  constexpr std::size_t capacity = 256;
  std::array<Piece, capacity> pieces;
  std::size_t count = 1;
  pieces[0] = rule(a, b);
  double total = pieces[0].value;
  double error = pieces[0].error;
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

}  // namespace torvane::stats
