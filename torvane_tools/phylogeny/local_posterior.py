"""The branch statistics of a quartet-scored species tree from its three summed quartet supports, as
ASTRAL defines them (Sayyari & Mirarab 2016, MBE 33:1654; its source, Posterior.java): the local
posterior probability, the branch length in coalescent units, and the polytomy test (Sayyari &
Mirarab 2018, Genes 9:132).

f1 is the support of the branch's own arrangement, f2 and f3 of the two others, n the effective
number of genes, lambda_ the parameter of the Yule prior (ASTRAL's --lambda, 0.5 by default).
"""
import functools
import math
from typing import Tuple

# Cephes' machine epsilon, below which ASTRAL reads G as 0.
MACHINE_EPSILON = 1.11022302462515654042e-16
_TINY = 1e-300


def regularised_beta(x: float, a: float, b: float) -> float:
    """I_x(a, b), the regularised incomplete beta function, by its continued fraction (Lentz's
    method) on the side of x where it converges fast."""
    if x <= 0.0:
        return 0.0
    if x >= 1.0:
        return 1.0
    if x > (a + 1.0) / (a + b + 2.0):
        return 1.0 - _beta_fraction(1.0 - x, b, a)
    return _beta_fraction(x, a, b)


def _beta_fraction(x: float, a: float, b: float) -> float:
    front = math.exp(math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b) + a * math.log(x) + b * math.log1p(-x)) / a
    c, d = 1.0, 1.0 - (a + b) * x / (a + 1.0)
    d = 1.0 / (d if abs(d) > _TINY else _TINY)
    result = d
    for m in range(1, 10000):
        for numerator in (m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m)),
                          -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1))):
            d = 1.0 + numerator * d
            d = 1.0 / (d if abs(d) > _TINY else _TINY)
            c = 1.0 + numerator / c
            c = c if abs(c) > _TINY else _TINY
            result *= c * d
        if abs(c * d - 1.0) < 1e-16:
            break
    return front * result


def _upper_beta(x: float, a: float, b: float) -> float:
    """1 - I_x(a, b) as ASTRAL's library forms it: I_x(a, b) itself is found as 1 - I_{1-x}(b, a)
    where x > a/(a + b) (and then never above 1 - MACHINE_EPSILON), and the difference taken after, so
    that a small G carries the same rounding as ASTRAL's."""
    if x > a / (a + b):
        tail = regularised_beta(1.0 - x, b, a)
        return 1.0 - (1.0 - max(tail, MACHINE_EPSILON))
    return 1.0 - regularised_beta(x, a, b)


# Species trees scored together (candidates, bootstrap trees) share most of their branches' numbers.
@functools.lru_cache(maxsize=1 << 16)
def _g(x: float, n: float, lambda_: float) -> float:
    g = _upper_beta(1.0 / 3.0, x + 1.0, n - x + 2.0 * lambda_)
    return 0.0 if g <= MACHINE_EPSILON else g


def _r(m: float, f1: float, n: float, lambda_: float) -> float:
    exponent = (math.log(2.0) * (m - f1) + math.lgamma(m + 1.0) + math.lgamma(n - m + 2.0 * lambda_)
                - math.lgamma(f1 + 1.0) - math.lgamma(n - f1 + 2.0 * lambda_))
    return math.exp(exponent) if exponent < 709.0 else math.inf


def _rg(m: float, f1: float, n: float, lambda_: float) -> float:
    """G(m) r(m); where the product overflows or is undefined, its limit as ASTRAL takes it."""
    g = _g(m, n, lambda_)
    r = _r(m, f1, n, lambda_)
    x = g * r if not (g == 0.0 and math.isinf(r)) else math.nan
    if math.isnan(x) or math.isinf(x):
        if m * 3 < n or f1 > m:
            return 0.0
        if f1 < m:
            return math.inf
        raise ValueError("the local posterior of f = {}, {}, {} with EN = {} is undefined".format(f1, m, m, n))
    return x


def local_posterior(f1: float, f2: float, f3: float, n: float, lambda_: float = 0.5) -> float:
    """The local posterior probability of the arrangement of support f1 against those of f2 and f3."""
    g1 = _g(f1, n, lambda_)
    total = g1 + _rg(f2, f1, n, lambda_) + _rg(f3, f1, n, lambda_)
    if math.isinf(total):
        return 0.0
    if total == 0.0:
        if f1 * 3 < n:
            return 0.0
        raise ValueError("the local posterior of f = {}, {}, {} with EN = {} is undefined".format(f1, f2, f3, n))
    return g1 / total


@functools.lru_cache(maxsize=1 << 16)
def posteriors(f1: float, f2: float, f3: float, n: float, lambda_: float = 0.5) -> Tuple[float, float, float]:
    """pp1, pp2, pp3: each arrangement's local posterior against the other two."""
    return (local_posterior(f1, f2, f3, n, lambda_), local_posterior(f2, f1, f3, n, lambda_),
            local_posterior(f3, f1, f2, n, lambda_))


def branch_length(f1: float, n: float, lambda_: float = 0.5) -> float:
    """-ln(1.5 (1 - f1/(n + 2 lambda))) in coalescent units, 0 where f1/(n + 2 lambda) <= 1/3."""
    share = f1 / (n + 2.0 * lambda_)
    return -math.log(1.5 * (1.0 - share)) if share > 1.0 / 3.0 else 0.0


def polytomy_p_value(f1: float, f2: float, f3: float, n: float) -> float:
    """The chi-square test (2 degrees of freedom) of f1, f2, f3 against n/3 each: a small p rejects a
    polytomy at the branch. NaN where n <= 15, where ASTRAL declines the test."""
    third = n / 3.0
    statistic = (f1 - third) ** 2 / third + (f2 - third) ** 2 / third + (f3 - third) ** 2 / third
    if n <= 15:
        return math.nan
    return math.exp(-statistic / 2.0)


@functools.lru_cache(maxsize=1 << 16)
def aster_posteriors(f1: float, f2: float, f3: float, n: float, lambda_: float = 0.5) -> Tuple[float, float, float]:
    """pp1, pp2, pp3 as ASTER's astral4 gives them: the same posterior, but a clear winner (beyond 5
    standard deviations, with more than 100 genes) is given 1 and the others 0, and no support at
    all gives thirds."""
    scores = [max(f1, 0.0), max(f2, 0.0), max(f3, 0.0)]
    if n < 1e-8:
        return 1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0
    runner_up = [max(scores[k] for k in range(3) if k != i) for i in range(3)]
    for bound, spreads in ((100, [n] * 3), (1000, [(scores[i] + runner_up[i]) * 0.25 for i in range(3)])):
        for i in range(3):
            if n > bound and scores[i] - runner_up[i] > 5 * math.sqrt(spreads[i]):
                winner = [1.0 if k == i else 0.0 for k in range(3)]
                return winner[0], winner[1], winner[2]
    upper = [1.0 - regularised_beta(1.0 / 3.0, s + 1.0 + 1e-12, n + 2 * lambda_ - s) for s in scores]
    log_beta = [math.lgamma(s + 1.0) + math.lgamma(n - s + 2 * lambda_) for s in scores]
    result = []
    for i in range(3):
        total = upper[i] + sum(upper[k] * math.exp(math.log(2.0) * (scores[k] - scores[i]) + log_beta[k] - log_beta[i])
                               for k in range(3) if k != i)
        result.append(upper[i] / total)
    return result[0], result[1], result[2]
