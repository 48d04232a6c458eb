"""How `torvane nanuq` and `torvane tinnik` take gene trees: tested and judged a slice of quartets at a
time on this machine (streamed_networks), or on a Dask cluster with --scheduler; a tested table is read
whole as before."""
import argparse
import contextlib
from typing import Any, Callable, Iterator, List, NamedTuple, Optional, Sequence, Tuple

# numpy is imported where used: this module is read with the parser, before any command runs.


class GeneTrees(NamedTuple):
    """The input of a distance command when it holds gene trees: its path and how test_table would read it."""

    path: str
    reading: Any


def add_cluster_arguments(parser: argparse.ArgumentParser) -> None:
    from .options import add_options

    cluster = parser.add_argument_group("gene trees on a Dask cluster (pip install 'torvane[dask]')")
    add_options(cluster, "--scheduler", "--shards")


def gene_trees(args: argparse.Namespace, reading: Any) -> Optional[GeneTrees]:
    """The input as gene trees to stream, or None for a table (read whole) or a multicopy run (its
    single-copy trees are made and tested whole). --scheduler and --shards need gene trees."""
    from ..errors import UsageError
    from ..statistics.streamed_networks import looks_like_trees

    multicopy = getattr(args, "multicopy", None) is not None
    trees = looks_like_trees(args.input)
    if not trees or multicopy:
        for option in ("scheduler", "shards"):
            if getattr(args, option, None) is not None:
                raise UsageError("--{} tests gene trees on a cluster; {}".format(
                    option, "--multicopy makes its trees on this machine" if trees else args.input + " is a table"))
        return None
    from .families import prepare_multicopy

    prepare_multicopy(args, "input")  # refuses the options of --multicopy without it
    if args.shards is not None and args.scheduler is None:
        raise UsageError("--shards cuts the trees among the workers of a cluster: it needs --scheduler")
    return GeneTrees(args.input, reading)


def nanuq_levels(args: argparse.Namespace, tests: Any, levels: Sequence[Tuple[float, float]]) -> List[Any]:
    """NANUQ's distances at each level, of a tested table or of gene trees."""
    if not isinstance(tests, GeneTrees):
        from ..statistics.nanuq import nanuq_distances_at

        return nanuq_distances_at(tests, levels, seed=args.seed)
    if args.scheduler is None:
        from ..statistics.streamed_networks import streamed_nanuq_distances_at

        taxa, reading = _split(tests.reading)
        with quartet_bar(args) as progress:
            return streamed_nanuq_distances_at(tests.path, levels, taxa, seed=args.seed, progress=progress, **reading)
    from ..cluster import runs as on_dask

    # One generator of the ties for each level, as the one machine draws them: the same seed for each.
    with on_dask.connected(args.scheduler) as client:
        return [on_dask.streamed_nanuq_distances(tests.path, alpha=alpha, beta=beta, seed=args.seed, client=client,
                                        **_cluster_options(args, tests.reading)) for alpha, beta in levels]


def tinnik_of(args: argparse.Namespace, tests: Any) -> Any:
    """TINNIK's result (.distances and the B-quartets) of a tested table or of gene trees, here or on a cluster."""
    if not isinstance(tests, GeneTrees):
        from ..statistics.tinnik import tinnik

        return tinnik(tests, args.alpha, args.beta, tree_test=args.tree_test, seed=args.seed)
    if args.scheduler is None:
        from ..statistics.streamed_networks import streamed_tinnik

        taxa, reading = _split(tests.reading)
        with quartet_bar(args) as progress:
            return streamed_tinnik(tests.path, taxa, alpha=args.alpha, beta=args.beta, tree_test=args.tree_test, seed=args.seed,
                                   progress=progress, **reading)
    from ..cluster import runs as on_dask

    with on_dask.connected(args.scheduler) as client:
        return on_dask.streamed_tinnik(tests.path, alpha=args.alpha, beta=args.beta, tree_test=args.tree_test, seed=args.seed, client=client,
                                     **_cluster_options(args, tests.reading))


@contextlib.contextmanager
def quartet_bar(args: argparse.Namespace) -> Iterator[Callable[[int, int], None]]:
    """A progress bar over the quartets counted, tested and judged (a TINNIK cut test that needs its
    bootstrap goes over them twice), for the streamed run's progress."""
    from ..progress import progress_bar

    with progress_bar(0, "quartets", enabled=not args.quiet, description="testing") as bar:
        def advance(done: int, total: int) -> None:
            if getattr(bar, "total", None) != total:
                bar.total = total
            bar.update(done)

        yield advance


def b_quartet_rows(result: Any) -> Iterator[Any]:
    """The B-quartets of a TINNIK result as (k, 4) places in its taxa, in the table's row order."""
    from ..statistics.streamed_networks import StreamedTinnik, b_quartet_rows as streamed_rows

    if isinstance(result, StreamedTinnik):
        yield from streamed_rows(result)
    else:
        yield result.quartets[result.b_quartets]


def _split(reading: Any) -> Tuple[Any, Any]:
    options = dict(reading)
    return options.pop("taxa", None), options


def _cluster_options(args: argparse.Namespace, reading: Any) -> Any:
    """The cluster run's reading options, which it takes as test_table takes them."""
    return dict(reading, shards=args.shards)
