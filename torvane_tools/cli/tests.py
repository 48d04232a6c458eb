"""`torvane tests`: MSCquartets' hypothesis tests on every quartet."""
import argparse
from typing import Any, Dict, Sequence

from .options import add_options, add_output, add_quiet, add_tree_reading, command_parser, parse_count, parse_level
from .trees import given_reading, tree_reading

HELP = "MSCquartets' tree, star and cut hypothesis tests on every quartet"

EXAMPLE = """\
MSCquartets' hypothesis tests on every quartet: of the trees (every quartet of the taxa, sorted by
name), or of a table that `torvane quartets` wrote (snaq or mscquartets format, .gz too). A table
is read, tested and written a block of rows at a time, in memory bounded whatever its rows
(with --holm it is read whole: the adjustment needs every p-value).

columns: t1..t4; 12|34,13|24,14|23 (resolved counts: unresolved trees add a third to each); p_T3
(or p_T1: the tree test), p_star (star tree), p_cut (cut model), cut_index (1..3: the cut
model's topology), branch_length (the internal branch in coalescent units, bias-corrected as
MSCquartets estimates it; --plain-length adds branch_length_plain, -ln(3/2 (1 - CF))); --holm adds
Holm-Bonferroni adjusted p_..._holm columns; --alpha and --beta add reject_tree (p of the tree
test < alpha) and reject_star (p_star <= beta), 1 or 0, as MSCquartets' plots judge them.

example:
  torvane tests genetrees.tre -o tests.csv --holm
  torvane tests cf.csv --alpha 0.01 --beta 0.05 --seed 1 -o tests.csv
  torvane tests genetrees.tre --tree-test T1 --species-tree '((A,B),(C,D));'
"""


def add_command(commands: Any) -> None:
    parser = command_parser(commands, "tests", HELP, EXAMPLE, run_tests)
    parser.add_argument("source", metavar="TREES|TABLE",
                        help="gene trees, or a quartet table: any layout of `torvane quartets`, or MSCquartets' (CSV, .gz or Parquet)")
    add_output(parser, "the test table")
    parser.add_argument("--tree-test", choices=["T3", "T1"], default="T3",
                        help="T3: some resolved tree (default); T1: the tree given by --species-tree")
    parser.add_argument("--species-tree", metavar="NEWICK", help="with --tree-test T1: the species tree, in Newick")
    parser.add_argument("--method", choices=["MLest", "conservative", "bootstrap"], default="MLest",
                        help="how the tree and cut tests find p (default: MLest)")
    parser.add_argument("--omit", action="store_true", help="leave unresolved trees out instead of adding a third to each count")
    parser.add_argument("--alpha", type=parse_level, metavar="A", help="level of the tree test: adds reject_tree (p < A)")
    parser.add_argument("--beta", type=parse_level, metavar="B", help="level of the star test: adds reject_star (p_star <= B)")
    parser.add_argument("--holm", action="store_true", help="add Holm-Bonferroni adjusted p-values")
    parser.add_argument("--plain-length", action="store_true",
                        help="add branch_length_plain: -ln(3/2 (1 - CF)) of the tested topology, beside the bias-corrected branch_length")
    parser.add_argument("--seed", type=parse_count, metavar="S", help="seed of the bootstrap where small counts need it")
    add_options(parser, "--threads")
    add_tree_reading(parser)
    add_quiet(parser)


def run_tests(args: argparse.Namespace) -> None:
    import numpy as np

    from ..errors import UsageError
    from ..tables.output import check_output
    from ..progress import showing, stage
    from ..statistics.quartet_testing import is_table, test_table
    from ..statistics.tested import TAXON_LABELS
    from ..statistics.tested_text import write_tested_csv

    from .families import prepare_multicopy

    if args.species_tree is not None and args.tree_test != "T1":
        raise UsageError("--species-tree is the tree of --tree-test T1; the {} test takes none".format(args.tree_test))
    if args.species_tree is None and args.tree_test == "T1":
        raise UsageError("--tree-test T1 needs --species-tree, the species tree in Newick")
    check_output(args.output, [args.source])
    prepare_multicopy(args, "source")
    parquet = args.output is not None and args.output.endswith(".parquet")
    if parquet:
        from ..tables.writing import import_pyarrow

        import_pyarrow()  # before any work: without pyarrow, say so at once
    reading = tree_reading(args)
    source = args.source
    if isinstance(source, str) and not args.holm and not given_reading(reading) \
            and is_table(source):
        # A table is tested and written a block of rows at a time (Holm's adjustment needs every p-value).
        from ..statistics.streamed_tests import write_streamed_tests

        write_streamed_tests(source, args.output, alpha=args.alpha, beta=args.beta, show=not args.quiet, threads=args.threads,
                             inputs=[args.source], tree_test=args.tree_test, method=args.method, species_tree=args.species_tree,
                             omit=args.omit, seed=args.seed, plain_length=args.plain_length)
        return
    with showing(not args.quiet):
        table = test_table(source, tree_test=args.tree_test,
                           method=args.method, species_tree=args.species_tree, omit=args.omit, seed=args.seed,
                           holm=args.holm, threads=args.threads, plain_length=args.plain_length, **reading)
        # The name columns stay as the table holds them (categoricals: their codes are written).
        columns = {label: table[label] if label in TAXON_LABELS else np.asarray(table[label]) for label in table}
        if args.alpha is not None:
            columns["reject_tree"] = (columns["p_" + args.tree_test] < args.alpha).astype(np.int64)
        if args.beta is not None:
            columns["reject_star"] = (columns["p_star"] <= args.beta).astype(np.int64)
        rows = len(columns["p_star"])
        with stage(rows, "rows", "writing") as progress:
            if parquet:
                _tests_parquet(table, columns, args.output, [args.source])
            else:
                write_tested_csv(columns, args.output, args.threads, progress.update, [args.source])
            progress.update(rows - progress.n)


def _tests_parquet(table: Any, columns: Dict[str, Any], path: str, inputs: Sequence[str]) -> None:
    """The test table as a Parquet file: the name columns dictionary-coded over the names (categoricals
    bring their codes), the others as numbers."""
    import numpy as np

    from ..tables.output import output_file
    from ..tables.writing import import_pyarrow

    pyarrow = import_pyarrow()
    arrays = []
    for label, values in columns.items():
        kept = table[label] if label in ("t1", "t2", "t3", "t4") else values
        if getattr(getattr(kept, "dtype", None), "name", None) == "category":
            categorical = getattr(kept, "cat", kept)
            arrays.append(pyarrow.DictionaryArray.from_arrays(np.asarray(categorical.codes, dtype=np.int32),
                                                              pyarrow.array([str(name) for name in categorical.categories], pyarrow.string())))
        elif values.dtype.kind == "O":
            arrays.append(pyarrow.array([str(name) for name in values], pyarrow.string()).dictionary_encode())
        else:
            arrays.append(pyarrow.array(np.ascontiguousarray(values)))
    written = pyarrow.Table.from_arrays(arrays, names=list(columns))
    with output_file(path, inputs, compress=False) as sink:
        pyarrow.parquet.write_table(written, sink)
