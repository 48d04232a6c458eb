"""The trees a command reads: loaded whole or read block by block, or on a Dask cluster; the taxa it
chooses, the files it reads, and its table written out."""
import argparse
import contextlib
import os
import sys
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple

from .messages import to_stderr


def loaded_trees(args: argparse.Namespace) -> Any:
    import warnings

    from ..reading.loading import load_trees

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        trees = load_trees(
            args.trees, contract_support=args.contract_support, contract_length=args.contract_length,
            support_field=args.support_field, repeated_labels=args.repeated_labels,
        )
    scale = _support_scale_warning(args, trees.contraction_summary())
    if scale is not None:
        to_stderr(scale)
    for warning in caught:
        message = str(warning.message)
        if scale is None or not message.startswith("contract_support="):
            to_stderr("torvane: warning: {}".format(message))
    return trees


def _support_scale_warning(args: argparse.Namespace, summary: Optional[Dict[str, Any]]) -> Optional[str]:
    """The warning for a --contract-support at or above every support of the file, which contracts every
    supported branch (a cutoff for percentages on supports between 0 and 1, say); None otherwise."""
    if args.contract_support is None or not summary or not summary["supports"]:
        return None
    if args.contract_support < summary["max_support"]:
        return None
    return "torvane: warning: --contract-support {:g} is at or above every support in {} (the largest is {:g}): {:,} of its {:,} internal branches were contracted".format(
        args.contract_support, args.trees, summary["max_support"], summary["contracted"], summary["branches"])


def chosen_taxa(args: argparse.Namespace) -> Optional[List[str]]:
    from ..reading.taxa import read_name_lines, split_names

    if args.taxa is not None:
        return split_names(args.taxa)
    if args.taxa_file is not None:
        return [name for _, names in read_name_lines(args.taxa_file) for name in names]
    return None


def input_paths(args: argparse.Namespace) -> List[Optional[str]]:
    """The files a table run reads, which its output must not be."""
    more = list(getattr(args, "more_trees", None) or []) + [getattr(args, "species_map", None)]
    return [args.trees, args.taxa_file, getattr(args, "subsets", None)] + more


def import_numpy_without_blas_threads() -> None:
    """Imports numpy with one OpenBLAS thread unless the environment chooses. OpenBLAS starts a thread
    per core as it loads, each spinning for a tenth of a second or so waiting for work: on a table
    run that counts and formats on every core at once, they take more than a core-second from it.
    The table commands do no linear algebra. The environment is left as it was."""
    if "numpy" in sys.modules or "OPENBLAS_NUM_THREADS" in os.environ or "OMP_NUM_THREADS" in os.environ:
        return
    os.environ["OPENBLAS_NUM_THREADS"] = "1"
    try:
        import numpy  # noqa: F401
    finally:
        del os.environ["OPENBLAS_NUM_THREADS"]


def local_only(args: argparse.Namespace, option: Optional[str] = None) -> None:
    """Refuses the options a cluster run does not take (yet)."""
    from ..errors import UsageError

    refused = option or ("--sample" if args.sample is not None else None)
    if args.scheduler is not None and refused is not None:
        raise UsageError("{} counts on this machine: it does not go with --scheduler".format(refused))


@contextlib.contextmanager
def trees_to_count(args: argparse.Namespace) -> Iterator[Tuple[Any, Optional[Callable[[Any], Iterator[Any]]]]]:
    """(trees, counted): the loaded TreeSet and None; with --scheduler, the outline of the trees the
    cluster read and the function that counts a table of it there, block by block in rank order."""
    from ..errors import UsageError

    if args.scheduler is None:
        if args.shards is not None:
            raise UsageError("--shards cuts the trees among the workers of a cluster: it needs --scheduler")
        yield tree_source(args), None
        return
    if getattr(args, "profile", False) and args.shards is not None:
        raise UsageError("coalescence profiles are shares, not counts: they cannot be summed over tree shards")
    from ..cluster import runs as on_dask

    with on_dask.connected(args.scheduler) as client:
        collection = on_dask.open_collection(
            client, args.trees, shards=args.shards, contract_support=args.contract_support, contract_length=args.contract_length,
            support_field=args.support_field, repeated_labels=args.repeated_labels,
        )
        yield collection.outline, lambda table: on_dask.TableRun(client, collection, table, None, args.threads).counted()


def tree_source(args: argparse.Namespace) -> Any:
    """The trees to count: the file read block by block (memory holds one block, not the file), or
    loaded whole with --in-memory, for listed subsets, samples and profiles, which are not streamed,
    with --contract-support, whose report of what was contracted needs the whole load, and for a
    file small enough to load (see small_enough_to_load)."""
    if (args.in_memory or args.contract_support is not None or getattr(args, "profile", False)
            or getattr(args, "subsets", None) is not None or getattr(args, "sample", None) is not None
            or small_enough_to_load(args.trees)):
        return loaded_trees(args)
    from ..reading.streaming import TreeFile

    return TreeFile(args.trees, contract_length=args.contract_length, support_field=args.support_field,
                    repeated_labels=args.repeated_labels)


# A tree file of at most this many bytes is loaded whole instead of read block by block: its trees
# take a few times its size in memory (a 2 MB file about 5 MB), and the one parse of the load replaces
# the names pass and the parse of every counting call that streaming makes. Larger files stream, so
# that memory holds one block of trees however large the file is.
LOAD_WHOLE_BYTES = 16 << 20


# A gzip file counts at this many times its bytes: Newick text packs to about a fifth to a tenth.
GZIP_EXPANSION = 10


def small_enough_to_load(path: str) -> bool:
    """A regular file whose trees fit in LOAD_WHOLE_BYTES of text; stdin, pipes and devices stream."""
    import stat

    try:
        facts = os.stat(path)
        if not stat.S_ISREG(facts.st_mode):
            return False
        with open(path, "rb") as file:
            packed = file.read(2) == b"\x1f\x8b"
    except OSError:
        return False  # the streaming path reports it
    return facts.st_size * (GZIP_EXPANSION if packed else 1) <= LOAD_WHOLE_BYTES


def read_subsets(path: str, index: Any) -> Any:
    import numpy as np

    from ..errors import InputError

    from ..reading.taxa import read_name_lines

    rows = []
    for number, names in read_name_lines(path, spaces_separate=True):
        where = "{}:{}: ".format(path, number)
        if len(names) != 5:
            raise InputError("{}expected 5 taxa, got {}".format(where, len(names)))
        rows.append(index.ids(names, where, malformed=InputError))
    if not rows:
        raise InputError("{}: lists no 5-subsets".format(path))
    return np.array(rows, dtype=np.int32).reshape(-1, 5)


def write_table_of(table: Any, args: argparse.Namespace, unit: str, counted: Optional[Callable[[Any], Iterator[Any]]] = None) -> None:
    from ..progress import progress_bar
    from ..tables.writing import write_table

    if table.rows > HUGE_TABLE_ROWS and not args.quiet:
        to_stderr("torvane: {:,} {}, about {} of CSV; --sample N draws a random subset".format(
            table.rows, unit, _size(_estimated_bytes(table))))
    blocks = None if counted is None else counted(table)
    with progress_bar(table.rows, unit, enabled=not args.quiet) as progress:
        write_table(table, args.output, args.threads, blocks, progress.update, input_paths(args))


# Beyond this many rows the command says how large the table will be before writing it.
HUGE_TABLE_ROWS = 10_000_000


def _estimated_bytes(table: Any) -> int:
    """The CSV text of the table, roughly: names at their mean length, numbers at the mean width of
    the counts 0 to the number of trees and of their shares of it, a profile value at 21."""
    import numpy as np

    ids = table.taxa if table.taxa is not None else np.unique(table.subsets)
    names = [table.names.names[id] for id in ids]
    name = sum(len(n.encode("utf-8")) for n in names) / max(len(names), 1) + 1
    trees = max(len(table.trees), 1)
    counts = range(0, trees + 1, max(1, trees // 1000))
    count = sum(len(str(k)) for k in counts) / len(counts) + 1
    share = sum(len(repr(k / trees)) for k in counts) / len(counts) + 1
    row: float
    if getattr(table, "layout", None) == "mscquartets":
        row = 2 * len(names) + 4 * count
    elif getattr(table, "layout", None) == "snaq":
        row = 4 * name + 3 * share + len(str(trees)) + 1 + (len(str(table.rows)) + 3 if table.qind else 0)
    elif hasattr(table, "layout"):
        row = 4 * name + 5 * count
    else:
        row = 5 * name + 17 * count + (165 * 21 if table.profile else 0)
    return int(row * table.rows)


def _size(count: float) -> str:
    for unit in ("bytes", "kB", "MB", "GB", "TB"):
        if count < 999.5 or unit == "TB":
            return "{:.{}f} {}".format(count, 1 if count < 9.95 and unit != "bytes" else 0, unit)
        count /= 1000
    raise AssertionError("unreachable")


def tree_reading(args: argparse.Namespace) -> Dict[str, Any]:
    """test_table's reading options from the command's: its taxa and the checked ReadOptions."""
    from ..reading.options import read_options

    reading = read_options(contract_support=args.contract_support, contract_length=args.contract_length,
                           keep_zero_length=args.keep_zero_length, support_field=args.support_field,
                           repeated_labels=args.repeated_labels)
    return dict(taxa=chosen_taxa(args), **reading._asdict())


def given_reading(reading: Dict[str, Any]) -> List[str]:
    """The names of the options of tree_reading the command was given (a 0 is given: it contracts)."""
    return [name for name, value in reading.items() if value is not None and value is not False]
