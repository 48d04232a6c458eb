"""The native steps of a slice of quartets in NANUQ and TINNIK (one machine's streamed run and the
cluster's workers alike): the distinct rows of its whole counts and the n x n pair sums of its
verdicts, each against a plain loop."""
import numpy as np
import pytest

from torvane_tools.statistics import nanuq, tinnik
from torvane_tools.statistics.tested_rows import distinct_counts

SLOT_PAIRS = [(0, 1, 0), (2, 3, 0), (0, 2, 1), (1, 3, 1), (0, 3, 2), (1, 2, 2)]


def looped_pair_sums(ids, places, state, weights, taxa):
    sums = np.zeros((taxa, taxa))
    for quartet, code in zip(ids, state):
        for first, second, split in SLOT_PAIRS:
            sums[places[quartet[first]], places[quartet[second]]] += weights[split, code]
    return sums


@pytest.mark.parametrize("weights", [nanuq.VERDICT_WEIGHTS, tinnik.WEIGHTS], ids=["nanuq", "tinnik"])
@pytest.mark.parametrize("rows", [0, 1, 777])
def test_pair_sums_are_those_of_a_loop(weights, rows):
    rng = np.random.default_rng(rows)
    ids_known, taxa = 12, 9
    # Taxon ids whose places are a shuffle, some ids with no quartet; each row's four taxa distinct.
    places = rng.permutation(ids_known).astype(np.int32) % taxa
    ids = np.array([rng.choice(ids_known, 4, replace=False) for _ in range(rows)], dtype=np.int32).reshape(-1, 4)
    state = rng.integers(0, weights.shape[1], rows)
    found = nanuq.placed_pair_sums(ids, places, state, weights, taxa)
    assert found.shape == (taxa, taxa) and found.dtype == np.float64
    assert np.array_equal(found, looped_pair_sums(ids, places, state, weights, taxa))
    # With the identity for places, as the one-machine tables call it.
    quartets = places[ids]
    assert np.array_equal(nanuq.pair_sums(quartets, state, weights, taxa), found)


@pytest.mark.parametrize("ids, places, state, message", [
    ([[0, 1, 2, 5]], [0, 1, 2, 3], [0], "quartet taxon id 5 has no place"),
    ([[0, 1, 2, -1]], [0, 1, 2, 3], [0], "quartet taxon id -1 has no place"),
    ([[0, 1, 2, 3]], [0, 1, 2, 4], [0], "place 4 is not below taxa"),
    ([[0, 1, 2, 3]], [0, 1, 2, 3], [3], "state 3 has no weights"),
    ([[0, 1, 2, 3]], [0, 1, 2, 3], [256], "a state below 0 or past 255 has no weights"),
    ([[0, 1, 2, 3]], [0, 1, 2, 3], [-1], "a state below 0 or past 255 has no weights"),
    ([[0, 1, 2, 3]], [0, 1, 2, 3], [0, 0], "quartets must hold 4 int32 a row of state"),
])
def test_pair_sums_refuse_what_points_outside_their_arrays(ids, places, state, message):
    with pytest.raises(ValueError, match=message):
        nanuq.placed_pair_sums(np.array(ids).reshape(-1, 4), np.array(places), np.array(state), np.ones((3, 3)), 4)


def looped_distinct(counts):
    first = {}
    inverse = [first.setdefault(tuple(row[:4]), len(first)) for row in counts.tolist()]
    return np.array(list(first), dtype=np.int64).reshape(-1, 4), np.array(inverse)


@pytest.mark.parametrize("columns, largest", [(4, 3), (5, 40), (7, 1 << 40)])
def test_distinct_counts_are_in_order_of_first_appearance(columns, largest):
    rng = np.random.default_rng(columns)
    # Few values, so rows repeat; the columns past the fourth differ within a distinct row, and the
    # largest counts are past what one int64 key of four counts could hold.
    counts = rng.integers(0, 3, (3000, columns)) * (largest // 2)
    rows, inverse = distinct_counts(counts)
    wanted_rows, wanted_inverse = looped_distinct(counts)
    assert rows.dtype == np.int64 and inverse.dtype == np.intp
    assert np.array_equal(rows, wanted_rows) and np.array_equal(inverse, wanted_inverse)
    assert np.array_equal(rows[inverse], counts[:, :4])
    # A view of every third row, read in place through its strides.
    rows, inverse = distinct_counts(counts[::3])
    wanted_rows, wanted_inverse = looped_distinct(counts[::3])
    assert np.array_equal(rows, wanted_rows) and np.array_equal(inverse, wanted_inverse)


@pytest.mark.parametrize("counts", [np.zeros((2, 4)), np.zeros((2, 3), dtype=np.int64), np.zeros(8, dtype=np.int64)],
                         ids=["float", "three columns", "one dimension"])
def test_distinct_whole_rows_refuse_other_arrays(counts):
    from torvane_tools import _native

    with pytest.raises(ValueError, match="counts must be an int64 array of 4 or more columns"):
        _native.distinct_whole_rows(counts)


def test_distinct_counts_of_no_rows():
    rows, inverse = distinct_counts(np.zeros((0, 4), dtype=np.int32))
    assert rows.shape == (0, 4) and inverse.shape == (0,)
