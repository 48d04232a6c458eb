"""The quartet hypothesis tests (torvane_tools.quartet_tests, module torvane_tools.statistics.quartet_testing, and `torvane tests`): MSCquartets'
published yeast p-values, a slow scipy reference of the formulas, the small-sample rules, errors."""
import csv
import math
import subprocess
import sys

import numpy as np
import pytest

import torvane_tools
from torvane_tools.statistics import quartet_testing as qt

from datafiles import exact_floats, shared

pd = pytest.importorskip("pandas")
scipy_integrate = pytest.importorskip("scipy.integrate")
scipy_optimize = pytest.importorskip("scipy.optimize")
scipy_special = pytest.importorskip("scipy.special")

YEAST = "yeast-rokas2003/dataYeastRokas"
PUBLISHED = "peer_expectations/yeast-rokas2003__pTableYeastRokas.csv"
SEED = 20261221
EXACT_FLOATS = exact_floats()


# --- A slow reference: MSCquartets' formulas as written, on scipy's quad and brentq ----------------

def erf(x):
    return scipy_special.erf(x)


def erfc(x):
    # MSCquartets writes 1 - erf; erfc is the same function without the cancellation in the far tail.
    return scipy_special.erfc(x)


def tail(density, stat):
    value, _ = scipy_integrate.quad(density, stat, np.inf, epsabs=0, epsrel=1e-13, limit=500)
    return min(1.0, max(0.0, value))


def t3_density(x, mu, a, b):
    s = math.sqrt(x)
    return (1 / (2 * math.sqrt(2 * math.pi * x))) * (
        math.exp(-x / 2) * erfc((s * math.tan(b) - mu) / math.sqrt(2))
        + math.exp(-((s - mu * math.cos(a)) ** 2) / 2) * erfc((s * math.tan(b) + mu * math.sin(a)) / math.sqrt(2))
        + math.exp(-((s + mu * math.cos(a)) ** 2) / 2) * erfc((s * math.tan(a) + mu * math.sin(a)) / math.sqrt(2)))


def cut_density(x, mu, a, b):
    s = math.sqrt(x)
    cot = lambda v: 1 / math.tan(v)  # noqa: E731
    return (1 / (2 * math.sqrt(2 * math.pi * x))) * (
        math.exp(-x / 2) * (erfc((s * math.tan(a + b) + mu) / math.sqrt(2)) + erfc((s * math.tan(a + b) - mu) / math.sqrt(2)))
        + math.exp(-((s + mu * math.cos(a)) ** 2) / 2)
        * (erfc((s * cot(a) - mu * math.sin(a)) / math.sqrt(2)) + erfc((s * cot(b) + mu * math.sin(a)) / math.sqrt(2)))
        + math.exp(-((s - mu * math.cos(a)) ** 2) / 2)
        * (erfc((s * cot(a) + mu * math.sin(a)) / math.sqrt(2)) + erfc((s * cot(b) - mu * math.sin(a)) / math.sqrt(2))))


def phi_of(mu, n):
    return (4 * n + 3 * mu ** 2 - mu * math.sqrt(8 * n + 9 * mu ** 2)) / (4 * (n + mu ** 2))


def t3_mean(mu, n):
    phi = min(phi_of(mu, n), 1)
    a = math.atan(1 / math.sqrt(3 * (3 - 2 * phi)))
    b = (math.pi / 2 - a) / 2

    def integrand(y):
        return (1 / math.sqrt(2 * math.pi)) * y * (
            math.exp(-((y - mu) ** 2) / 2) * erf(y / math.tan(b) / math.sqrt(2))
            + math.exp(-((y + mu * math.sin(a)) ** 2) / 2)
            * (erf((y / math.tan(a) + mu * math.cos(a)) / math.sqrt(2)) + erf((y * math.tan(a + b) - mu * math.cos(a)) / math.sqrt(2))))

    return scipy_integrate.quad(integrand, 0, np.inf, epsabs=0, epsrel=1e-13, limit=500)[0]


def statistic(o, e, lam):
    o, e = np.asarray(o, float), np.asarray(e, float)
    if (o == e).all():
        return 0.0
    if lam == 0:
        return float(sum(2 * a * math.log(a / b) for a, b in zip(o, e) if a > 0))
    return float(np.sum(2 / (lam * (lam + 1)) * o * ((o / e) ** lam - 1)))


def reference_t3(obs, lam=0.0):
    """(p_T3, branch_length) of MSCquartets' quartetTreeTest for rows on its asymptotic path."""
    o = sorted(obs, reverse=True)
    n = round(sum(o))
    e = [o[0], (n - o[0]) / 2, (n - o[0]) / 2]
    phi0 = 3 * (n - e[0]) / (2 * n)
    mu0 = max(0, math.sqrt(2 * n) * (1 - phi0) / math.sqrt(phi0 * (3 - 2 * phi0)))
    if mu0 <= 3 * math.sqrt(3) / (2 * math.sqrt(2 * math.pi)):
        mu = 0.0
    else:
        low, high = t3_mean(0, n) - mu0, t3_mean(mu0, n) - mu0
        mu = mu0 if np.sign(low) == np.sign(high) else scipy_optimize.brentq(lambda m: t3_mean(m, n) - mu0, 0, mu0, xtol=1e-14, rtol=1e-14)
    phi = phi_of(mu, n)
    a = math.atan(1 / math.sqrt(3 * (3 - 2 * phi)))
    stat = statistic(o, e, lam)
    p = 1.0 if stat == 0 else tail(lambda x: t3_density(x, mu, a, (math.pi / 2 - a) / 2), stat)
    return p, -math.log(phi)


def reference_cut(obs, lam=0.0):
    """(p_cut, cut index 1..3) of MSCquartets' quartetCutTest on its asymptotic path."""
    n = sum(obs)
    logz = lambda v: 0.0 if v == 0 else math.log(v)  # noqa: E731
    likelihood = [obs[i] * logz(2 * obs[i]) + (n - obs[i]) * logz(n - obs[i]) for i in range(3)]
    top = int(np.argmax(likelihood))
    o = [obs[top]] + [obs[i] for i in range(3) if i != top]
    e = [o[0], (n - o[0]) / 2, (n - o[0]) / 2]
    phi = 3 * (n - e[0]) / (2 * n)
    mu = math.sqrt(2 * n) * (1 - phi) / math.sqrt(phi * (3 - 2 * phi))
    a = math.atan(1 / math.sqrt(3 * (3 - 2 * phi)))
    stat = statistic(o, e, lam)
    p = 1.0 if stat == 0 else tail(lambda x: cut_density(x, mu, a, (math.pi / 2 - phi) / 2), stat)
    return p, top + 1


def i0_minus_l0(z):
    return 2 / math.pi * scipy_integrate.quad(lambda t: math.exp(-z * math.sin(t)), 0, math.pi / 2, epsabs=0, epsrel=1e-13)[0]


def t1_density(x, mu):
    return 0.25 * math.exp(-x / 2) * (math.sqrt(2 / (math.pi * x)) * (1 + erf(mu / math.sqrt(2)))
                                      + math.exp(-mu ** 2 / 2) * i0_minus_l0(mu * math.sqrt(x)))


def reference_t1(obs, first):
    """p_T1 of MSCquartets' quartetTreeTest with obs[first] the species tree's count, on the asymptotic path."""
    o = [obs[first]] + sorted((obs[i] for i in range(3) if i != first), reverse=True)
    n = round(sum(o))
    major = max(o[0], n / 3)
    e = [major, (n - major) / 2, (n - major) / 2]
    phi0 = 3 * (n - major) / (2 * n)
    mu0 = max(0, math.sqrt(2 * n) * (1 - phi0) / math.sqrt(phi0 * (3 - 2 * phi0)))
    bias = lambda m: math.exp(-m * m / 2) / math.sqrt(2 * math.pi) + m / 2 * (1 + erf(m / math.sqrt(2))) - mu0  # noqa: E731
    if mu0 <= 1 / math.sqrt(2 * math.pi):
        mu = 0.0
    elif np.sign(bias(0)) == np.sign(bias(mu0)):
        mu = mu0
    else:
        mu = scipy_optimize.brentq(bias, 0, mu0, xtol=1e-14, rtol=1e-14)
    stat = statistic(o, e, 0.0)
    return 1.0 if stat == 0 else tail(lambda x: t1_density(x, mu), stat)


def asymptotic(obs):
    """Rows that both tests take to their limiting distributions: n >= 30, expected counts >= 5."""
    o = sorted(obs, reverse=True)
    n = sum(o)
    logz = lambda v: 0.0 if v == 0 else math.log(v)  # noqa: E731
    top = max(o, key=lambda v: v * logz(2 * v) + (n - v) * logz(n - v))
    return n >= 30 and o[1] != o[2] and min(o[0], (n - o[0]) / 2) >= 5 and min(top, (n - top) / 2) >= 5


def computed(rows, **options):
    return qt.quartet_tests(np.asarray(rows, dtype=float), **options)


# --- MSCquartets' published numbers -----------------------------------------------------------------

@pytest.fixture(scope="module")
def yeast():
    published = pd.read_csv(str(shared(PUBLISHED)), **EXACT_FLOATS)
    ours = torvane_tools.test_table(str(shared(YEAST)), threads=2)
    return published, ours


def test_yeast_counts_and_star_match_published(yeast):
    published, ours = yeast
    assert list(ours.columns[:12]) == ["t1", "t2", "t3", "t4", "12|34", "13|24", "14|23",
                                       "p_T3", "p_star", "p_cut", "cut_index", "branch_length"]
    taxa = published.columns[:8]
    for row in range(len(published)):
        assert list(ours.loc[row, ["t1", "t2", "t3", "t4"]]) == [t for t in taxa if published.loc[row, t] == 1]
    np.testing.assert_allclose(ours[list(qt.COUNT_LABELS)], published[list(qt.COUNT_LABELS)], rtol=1e-12)
    np.testing.assert_allclose(ours["p_star"], published["p_star"], rtol=1e-9)
    assert (ours["cut_index"] == published["cutindex"]).all()


def test_yeast_tree_and_cut_p_match_published(yeast):
    published, ours = yeast
    counts = published[list(qt.COUNT_LABELS)].to_numpy()
    minor = np.sort(counts, axis=1)[:, :2].sum(axis=1) / 2
    limit = minor >= 5  # both tests on their limiting distributions: MSCquartets' tolerance is R's 1.2e-4
    for column in ("p_T3", "p_cut"):
        np.testing.assert_allclose(ours[column][limit], published[column][limit], rtol=1e-5)
    integers = ~limit & (np.abs(counts - np.round(counts)).sum(axis=1) < 1e-9)
    thirds = ~limit & ~integers
    assert integers.sum() and thirds.sum()
    # MSCquartets' precomputed small-count values, which it used for the integer rows ...
    for column in ("p_T3", "p_cut"):
        assert (ours[column][integers] == published[column][integers]).all()
        # ... and which its 10,000-sample bootstrap estimates, as it did for the rows of thirds.
        p = published[column][thirds]
        spread = 4 * np.sqrt(p * (1 - p) / qt.BOOTSTRAPS) + 1e-3
        assert (np.abs(ours[column][thirds] - p) <= spread).all()


# --- The formulas, against the slow reference --------------------------------------------------------

def random_rows(count, seed):
    rng = np.random.default_rng(seed)
    rows = []
    while len(rows) < count:
        n = int(rng.integers(30, 400))
        shares = rng.dirichlet([4, 1.5, 1.5]) if rng.random() < 0.7 else rng.dirichlet([1, 1, 1])
        row = rng.multinomial(n, shares).astype(float)
        if rng.random() < 0.5:  # spread some unresolved trees as thirds
            row = row * 0.9
            row = np.floor(row) + (n - np.floor(row).sum()) / 3
        if asymptotic(list(row)):
            rows.append(list(row))
    return rows


@pytest.mark.parametrize("lam", [0.0, 1.0])
def test_asymptotic_p_values_match_reference(lam):
    rows = random_rows(12, SEED + int(lam))
    ours = computed(rows, lambda_=lam, threads=2)
    for i, row in enumerate(rows):
        p_t3, branch = reference_t3(row, lam)
        p_cut, cut_index = reference_cut(row, lam)
        where = "seed {} row {}: {}".format(SEED + int(lam), i, row)
        assert ours["p_T3"][i] == pytest.approx(p_t3, rel=1e-8, abs=1e-300), where
        assert ours["branch_length"][i] == pytest.approx(branch, rel=1e-8, abs=1e-12), where
        assert ours["p_cut"][i] == pytest.approx(p_cut, rel=1e-8, abs=1e-300), where
        assert ours["cut_index"][i] == cut_index, where


def small_table(name):
    with open(str(qt._DATA) + "/" + name + ".csv") as stream:
        rows = list(csv.reader(stream))[1:]
    return {tuple(round(3 * float(v)) for v in row[:3]): float(row[3]) for row in rows}


@pytest.mark.parametrize("row, check", [
    ([50, 25, 25], "o=e"),                  # observed equal expected: p = 1 for the tree and cut tests
    ([0, 40, 0], "one topology"),           # all trees in one topology
    ([20, 5, 5], "o=e"),                    # o2 = o3 at the smallest expected count of the asymptotic path
    ([20, 6, 4], "asymptotic"),             # n = 30, expected count exactly 5: limiting distribution
    ([21, 5, 4], "small count"),            # expected 4.5 < 5: MSCquartets' small-count value (12, 15)
    ([19, 6, 4], "small sample"),           # n = 29: MSCquartets' precomputed table
    ([9 + 1 / 3, 4 + 1 / 3, 1 + 1 / 3], "small sample"),  # a table of thirds
])
def test_boundary_rows(row, check):
    got = computed([row, row[::-1]])
    n = sum(row)
    x2 = sum((v - n / 3) ** 2 / (n / 3) for v in row)
    np.testing.assert_allclose(got["p_star"], math.exp(-x2 / 2), rtol=1e-12)
    assert got["p_T3"][0] == got["p_T3"][1] and got["p_cut"][0] == got["p_cut"][1]
    if check == "o=e":
        assert got["p_T3"][0] == 1.0 and got["p_cut"][0] == 1.0
        assert got["branch_length"][0] == pytest.approx(reference_t3(row)[1], rel=1e-8)
    elif check == "one topology":
        assert got["p_T3"][0] == 1.0 and got["p_cut"][0] == 1.0
        assert got["branch_length"][0] == math.inf
        assert list(got["cut_index"]) == [2, 2]
    elif check == "asymptotic":
        assert got["p_T3"][0] == pytest.approx(reference_t3(row)[0], rel=1e-8)
        assert got["p_cut"][0] == pytest.approx(reference_cut(row)[0], rel=1e-8)
    elif check == "small count":
        assert got["p_T3"][0] == 0.790 and got["p_cut"][0] == 0.790
    else:
        kind = "int" if float(row[0]).is_integer() else "onethird"
        key = tuple(round(3 * v) for v in sorted(row, reverse=True))
        assert got["p_T3"][0] == small_table("precompT3" + kind)[key]


def test_conservative_is_chi_square_1():
    chi2 = pytest.importorskip("scipy.stats").chi2
    rows = random_rows(6, SEED + 7)
    got = computed(rows, method="conservative")
    for i, row in enumerate(rows):
        o = sorted(row, reverse=True)
        e = [o[0], (sum(o) - o[0]) / 2, (sum(o) - o[0]) / 2]
        assert got["p_T3"][i] == pytest.approx(chi2.sf(statistic(o, e, 0), 1), rel=1e-12)


def test_distinct_rows_are_computed_once_and_mapped_back():
    rows = random_rows(5, SEED + 3)
    permuted = [rows[i % 5][::(1 if i % 2 else -1)] for i in range(40)]
    together = computed(permuted)
    one_by_one = [computed([row]) for row in permuted]
    for label in ("p_T3", "p_star", "p_cut", "cut_index", "branch_length"):
        assert list(together[label]) == [single[label][0] for single in one_by_one]


# --- Small samples: tables and the bootstrap --------------------------------------------------------

def test_bootstrap_is_seeded_and_agrees_with_the_precomputed_table():
    row = [17, 8, 4]  # 29 trees: the table holds MSCquartets' 1e8-sample bootstrap
    table = computed([row])["p_T3"][0]
    first = computed([row], small="bootstrap", seed=5)["p_T3"][0]
    assert computed([row], small="bootstrap", seed=5)["p_T3"][0] == first
    assert abs(first - table) <= 4 * math.sqrt(table * (1 - table) / qt.BOOTSTRAPS)
    # Counts in quarters fit no table: the bootstrap, reproducible by its seed.
    odd = [[10.25, 10.25, 8.5]]
    assert computed(odd, seed=1)["p_T3"][0] == computed(odd, seed=1)["p_T3"][0]


def test_cut_bootstrap_agrees_with_the_small_count_value():
    row = [95, 4, 1]  # expected 2.5 < 5 on the cut test's path: MSCquartets' value for (3, 12)
    value = computed([row])["p_cut"][0]
    assert value == 0.240
    booted = computed([row], method="bootstrap", seed=3)["p_cut"][0]
    assert abs(booted - value) <= 4 * math.sqrt(value * (1 - value) / qt.BOOTSTRAPS) + 0.01


# --- Holm and resolved ------------------------------------------------------------------------------

def test_holm_is_monotone_and_rejects_as_mscquartets():
    rng = np.random.default_rng(SEED)
    p = np.concatenate([rng.uniform(0, 1e-3, 30), rng.uniform(0, 1, 70), [np.nan]])
    adjusted = qt.holm(p)
    order = np.argsort(p[:-1])
    m = 100
    running = 0.0
    for rank, index in enumerate(order):
        running = max(running, min(1.0, (m - rank) * p[index]))
        assert adjusted[index] == pytest.approx(running, rel=1e-12)
    assert np.isnan(adjusted[-1])
    for alpha in (0.001, 0.01, 0.05):
        mscquartets = p[order] * np.arange(m, 0, -1)  # HolmBonferroni: stops at the first above alpha
        first_kept = int(np.argmax(mscquartets > alpha)) if (mscquartets > alpha).any() else m
        assert set(np.flatnonzero(adjusted <= alpha)) == set(order[:first_kept])


def test_resolved_spreads_or_omits_unresolved():
    counts = [[3, 2, 1, 3], [0, 0, 0, 6]]
    np.testing.assert_array_equal(qt.resolved(counts), [[4, 3, 2], [2, 2, 2]])
    np.testing.assert_array_equal(qt.resolved(counts, omit=True), [[3, 2, 1], [0, 0, 0]])
    got = computed(qt.resolved(counts, omit=True))
    assert np.isnan(got["p_T3"][1]) and got["cut_index"][1] == 0


# --- Inputs: trees, CF tables, T1, errors -----------------------------------------------------------

def run(*args):
    return subprocess.run([sys.executable, "-m", "torvane_tools"] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=120)


def test_tested_trees_name_taxa_by_categories_in_table_order():
    """From trees, the taxon columns are categoricals over the tested taxa in table order, holding
    the names an object column would; the distances read them alike."""
    import torvane

    trees = torvane.TreeSet(str(shared(YEAST)))
    taxa = sorted(trees.taxa())[::-1][:6]
    tested = torvane_tools.test_table(trees, taxa=taxa)
    named = tested.astype({label: object for label in ("t1", "t2", "t3", "t4")})
    ids, _ = trees.quartet_table([trees.taxa().index(name) for name in taxa])
    for slot, label in enumerate(("t1", "t2", "t3", "t4")):
        assert list(tested[label].cat.categories) == taxa
        assert list(named[label]) == [trees.taxa()[i] for i in ids[:, slot]]
    for distances in (torvane_tools.nanuq_distances, torvane_tools.tinnik_distances):
        assert np.array_equal(distances(tested, seed=1).matrix, distances(named, seed=1).matrix)


def test_cf_tables_give_the_tests_of_the_trees(tmp_path):
    trees = str(shared(YEAST))
    for layout, omit in (("snaq", True), ("mscquartets", False)):
        path = tmp_path / (layout + ".csv")
        done = run("quartets", trees, "--format", layout, "-o", path)
        assert done.returncode == 0, done.stderr
        from_table = torvane_tools.test_table(str(path))
        from_trees = torvane_tools.test_table(trees, omit=omit)
        for label in from_trees.columns:
            if from_trees[label].dtype.kind == "f":
                np.testing.assert_allclose(from_table[label], from_trees[label], rtol=1e-9, err_msg=layout + " " + label)
            else:
                assert (from_table[label] == from_trees[label]).all(), label


def test_t1_matches_reference():
    rows = random_rows(6, SEED + 11)
    first = np.arange(len(rows)) % 3
    got = computed(rows, tree_test="T1", species_topology=first + 1)
    assert "p_T3" not in got
    for i, row in enumerate(rows):
        assert got["p_T1"][i] == pytest.approx(reference_t1(row, first[i]), rel=1e-8), "row {}: {}".format(i, row)


def test_t1_small_sample_table_and_conservative_levels():
    # 29 trees, the species tree's topology second: MSCquartets' T1 table of integer counts.
    got = computed([[8, 17, 4]], tree_test="T1", species_topology=[2])
    assert got["p_T1"][0] == small_table("precompT1int")[(3 * 17, 3 * 8, 3 * 4)]
    # The conservative T1 test: the tail at a lower bound of mu, placed among MSCquartets' simulated
    # p-values of the level that mu0 selects.
    norm = pytest.importorskip("scipy.stats").norm
    rows = random_rows(4, SEED + 5)
    got = computed(rows, tree_test="T1", species_topology=[1] * 4, method="conservative")["p_T1"]
    for i, row in enumerate(rows):
        o = [row[0]] + sorted(row[1:], reverse=True)
        n = round(sum(o))
        major = max(o[0], n / 3)
        phi0 = 3 * (n - major) / (2 * n)
        mu0 = max(0, math.sqrt(2 * n) * (1 - phi0) / math.sqrt(phi0 * (3 - 2 * phi0)))
        beta, name = next((b, f) for limit, b, f in [(0.125, 0.5, "50"), (1.75, 0.45, "45"), (2.75, 0.3, "30"),
                                                      (3.75, 0.2, "20"), (math.inf, 0.05, "5")] if mu0 <= limit)
        lower = max(0, mu0 + norm.ppf(beta))
        stat = statistic(o, [major, (n - major) / 2, (n - major) / 2], 0.0)
        p1 = 1.0 if stat == 0 else tail(lambda x: t1_density(x, lower), stat)
        with open(str(qt._DATA) + "/pT1beta" + name + ".csv") as stream:
            simulated = np.array([float(r[0]) for r in list(csv.reader(stream))[1:]])
        assert got[i] == np.mean(simulated <= p1), "row {}: {}".format(i, row)


def test_t1_species_topology_from_the_species_tree():
    treeswift = pytest.importorskip("treeswift")
    species = "((((((Scer,Spar),Smik),Skud),Sbay),Scas),Sklu,Calb);"
    table = torvane_tools.test_table(str(shared(YEAST)), tree_test="T1", species_tree=species)
    tree = treeswift.read_tree_newick(species)
    for node in tree.traverse_preorder():
        node.edge_length = 1.0
    distance = tree.distance_matrix(leaf_labels=True)
    for row in range(len(table)):
        a, b, c, d = table.loc[row, ["t1", "t2", "t3", "t4"]]
        # Four-point condition on the unit-length species tree, as MSCquartets finds qindex.
        sums = [distance[a][b] + distance[c][d], distance[a][c] + distance[b][d], distance[a][d] + distance[b][c]]
        expected = computed([table.loc[row, list(qt.COUNT_LABELS)]], tree_test="T1", species_topology=[int(np.argmin(sums)) + 1])
        assert table.loc[row, "p_T1"] == expected["p_T1"][0]


@pytest.mark.parametrize("counts, options, message", [
    ([[1, 2, -1]], {}, "row 0"),
    ([[1, 2, 3], [1, np.nan, 3]], {}, "row 1"),
    ([[1, 2]], {}, "shape"),
    ([[1.5, 2, 3]], {}, "whole number"),
    ([[1, 2, 3]], {"method": "exact"}, "method"),
    ([[1, 2, 3]], {"tree_test": "T1", "species_topology": [4]}, "species_topology"),
    ([[0, 2, 3]], {"lambda_": -1.0}, "row 0"),
])
def test_bad_counts_raise_value_error(counts, options, message):
    with pytest.raises(ValueError, match=message):
        computed(counts, **options)


def test_command_end_to_end(tmp_path, yeast):
    _, ours = yeast
    out = tmp_path / "tests.csv"
    done = run("tests", shared(YEAST), "-o", out, "--holm", "--alpha", "0.01", "--beta", "0.05", "--threads", "2")
    assert done.returncode == 0, done.stderr
    written = pd.read_csv(str(out), **EXACT_FLOATS)
    for label in ours.columns:
        if ours[label].dtype.kind == "f":
            np.testing.assert_array_equal(written[label], ours[label])
        else:
            assert (written[label] == ours[label]).all()
    np.testing.assert_array_equal(written["p_T3_holm"], qt.holm(ours["p_T3"]))
    assert (written["reject_tree"] == (ours["p_T3"] < 0.01)).all()
    assert (written["reject_star"] == (ours["p_star"] <= 0.05)).all()


def test_command_help_has_an_example():
    done = run("tests", "--help")
    assert done.returncode == 0 and "example:\n  torvane tests" in done.stdout


@pytest.mark.parametrize("args, status, message", [
    (["--alpha", "1.5"], 2, "--alpha"),
    (["--beta", "-0.1"], 2, "--beta"),
    (["--tree-test", "T1"], 2, "--tree-test T1 needs --species-tree"),
])
def test_command_bad_options(tmp_path, args, status, message):
    out = tmp_path / "never.csv"
    done = run("tests", shared(YEAST), "-o", out, *args)
    assert done.returncode == status and message in done.stderr
    assert not out.exists()


def test_command_table_without_counts(tmp_path):
    table = tmp_path / "bad.csv"
    table.write_text("A,B,C,D,12|34,13|24\n1,1,1,1,3,4\n")
    out = tmp_path / "never.csv"
    done = run("tests", table, "-o", out)
    assert done.returncode == 1 and "14|23" in done.stderr and len(done.stderr.strip().splitlines()) == 1
    assert not out.exists()


# --- Reading gene trees as MSCquartets reads them ------------------------------------------------

ZERO_LENGTH = ["((a:1,b:1):0,(c:1,d:1):0,e:1);", "((a:1,c:1):1,(b:1,d:1):0,e:1);", "((a:1,b:1):1,(c:1,e:1):1,d:1);"]


def test_trees_are_counted_as_mscquartets_counts_them_unless_asked_otherwise(tmp_path):
    path = tmp_path / "zero.tre"
    path.write_text("\n".join(ZERO_LENGTH) + "\n")
    counted = torvane_tools.cf_table(str(path), format="mscquartets")
    tested = torvane_tools.test_table(str(path), omit=True)
    # Without its zero-length branches tree 1 leaves abcd unresolved: both tables count the other two.
    assert list(tested.loc[0, ["12|34", "13|24", "14|23"]]) == [1.0, 1.0, 0.0]
    for label in ("12|34", "13|24", "14|23"):
        assert list(tested[label]) == list(counted[label].astype(float))
    kept = torvane_tools.test_table(str(path), omit=True, keep_zero_length=True)
    assert list(kept.loc[0, ["12|34", "13|24", "14|23"]]) == [2.0, 1.0, 0.0]
    chosen = torvane_tools.test_table(str(path), taxa=["e", "d", "c", "b"], contract_length=0.5)
    assert len(chosen) == 1 and list(chosen.loc[0, ["t1", "t2", "t3", "t4"]].astype(str)) == ["e", "d", "c", "b"]
    with pytest.raises(torvane_tools.UsageError, match="contradict"):
        torvane_tools.test_table(str(path), contract_length=0.5, keep_zero_length=True)
    trees = torvane_tools.load_trees(str(path))
    with pytest.raises(torvane_tools.UsageError, match="counted as it was loaded"):
        torvane_tools.test_table(trees, keep_zero_length=True)


def test_the_commands_take_the_reading_options_of_the_table_commands(tmp_path):
    path = tmp_path / "zero.tre"
    path.write_text("\n".join(ZERO_LENGTH) + "\n")
    out = tmp_path / "tests.csv"
    done = run("tests", path, "-o", out, "--omit", "--taxa", "a,b,c,d", "--keep-zero-length")
    assert done.returncode == 0, done.stderr
    rows = list(csv.reader(out.read_text().splitlines()))
    assert rows[1][:7] == ["a", "b", "c", "d", "2.0", "1.0", "0.0"]
    done = run("nanuq", path, "-o", tmp_path / "n.nex", "--taxa", "a,b,c,d,e", "--contract-length", "0.5")
    assert done.returncode == 0, done.stderr
    table = tmp_path / "t.csv"
    assert run("tests", path, "-o", table).returncode == 0
    done = run("tinnik", table, "-o", tmp_path / "t.nex", "--keep-zero-length")
    assert done.returncode == 2 and "--keep-zero-length reads gene trees" in done.stderr


def test_the_plain_branch_length_is_offered_beside_the_corrected_one(tmp_path):
    trees = str(shared(YEAST))
    frame = torvane_tools.test_table(trees, plain_length=True)
    counts = frame[["12|34", "13|24", "14|23"]].to_numpy()
    share = counts.max(axis=1) / counts.sum(axis=1)
    expected = [math.inf if cf == 1 else (0.0 if cf <= 1 / 3 else -math.log(1.5 * (1 - cf))) for cf in share]
    assert list(frame["branch_length_plain"]) == pytest.approx(expected)
    assert (frame["branch_length_plain"] != frame["branch_length"]).any()
    assert list(qt.plain_branch_length(np.array([[5.0, 5.0, 5.0], [9.0, 1.0, 0.0], [2.0, 8.0, 0.0]]), np.array([0, 0, 0]))) == \
        pytest.approx([0.0, -math.log(1.5 * 0.1), 0.0])
    out = tmp_path / "tests.csv"
    assert run("tests", trees, "--plain-length", "-o", out).returncode == 0
    header = out.read_text().splitlines()[0].split(",")
    assert header[header.index("branch_length") + 1] == "branch_length_plain"
# --- The tests of trees: counts gathered natively -----------------------------------------------------

def polytomous_trees(path, seed):
    """Random trees over random subsets of 9 taxa, some of their clades joined into polytomies, so that
    rows of thirds, untouched rows and quartets no tree holds all appear."""
    rng = np.random.default_rng(seed)
    names = ["x{}".format(i) for i in range(9)]
    lines = []
    for _ in range(40):
        nodes = [names[i] for i in sorted(rng.choice(9, int(rng.integers(5, 10)), replace=False))]
        while len(nodes) > 1:
            width = 3 if len(nodes) > 2 and rng.random() < 0.3 else 2
            picked = sorted(rng.choice(len(nodes), width, replace=False).tolist())
            nodes = [node for i, node in enumerate(nodes) if i not in picked] + ["(" + ",".join(nodes[i] for i in picked) + ")"]
        lines.append(nodes[0] + ";")
    # x0..x3 never together: their quartet is untested.
    lines = [line for line in lines if not all(name in line for name in names[:4])]
    path.write_text("\n".join(lines) + "\n")
    return path


@pytest.mark.parametrize("omit", [False, True])
@pytest.mark.parametrize("seed", [1, 2])
def test_tests_of_trees_are_those_of_their_resolved_counts(tmp_path, omit, seed):
    """test_table gathers a TreeSet's counts natively (resolved, sorted, hashed in one pass): the frame
    is the one quartet_tests makes of resolved() counts, bit for bit, untested rows included."""
    import torvane

    trees = torvane.TreeSet(str(polytomous_trees(tmp_path / "trees.tre", seed)))
    tested = torvane_tools.test_table(trees, omit=omit, small="bootstrap", seed=3)
    _, counted = trees.quartet_table(sorted(range(len(trees.taxa())), key=lambda i: trees.taxa()[i]))
    counts = qt.resolved(counted[:, :4], omit=omit)
    expected = qt.quartet_tests(counts, small="bootstrap", seed=3)
    assert np.array_equal(tested[list(qt.COUNT_LABELS)].to_numpy(), counts)
    assert (counts.sum(axis=1) == 0).any() and (counts % 1 != 0).any() != omit
    for label in expected.columns:
        assert tested[label].dtype == expected[label].dtype, label
        assert np.array_equal(tested[label].to_numpy(), expected[label].to_numpy(), equal_nan=True), label
    # The native distinct rows are numpy's: sorted largest first, in order of first appearance.
    from torvane_tools import _native

    got, distinct, inverse = _native.resolved_distinct_rows(counted.astype(np.int64).tobytes(), counted.shape[1], omit)
    assert np.array_equal(got, counts)
    kept = counts.sum(axis=1) > 0
    rows, first, back = np.unique(-np.sort(-counts[kept], axis=1), axis=0, return_index=True, return_inverse=True)
    order = np.argsort(first)
    assert np.array_equal(distinct, rows[order])
    place = np.empty(len(order), dtype=np.int64)
    place[order] = np.arange(len(order))
    assert np.array_equal(inverse[kept, 0], place[back.reshape(-1)]) and (inverse[~kept, 0] == len(distinct)).all()


def test_tests_of_trees_refuse_a_zero_count_for_lambda_minus_one(tmp_path):
    import torvane

    trees = torvane.TreeSet(str(polytomous_trees(tmp_path / "trees.tre", 1)))
    _, counted = trees.quartet_table(sorted(range(len(trees.taxa())), key=lambda i: trees.taxa()[i]))
    counts = qt.resolved(counted[:, :4], omit=True)
    first = int(np.flatnonzero((counts == 0).any(axis=1) & (counts.sum(axis=1) > 0))[0])
    with pytest.raises(ValueError, match="row {}: a zero count".format(first)):
        torvane_tools.test_table(trees, omit=True, lambda_=-1)
