"""`torvane tinnik`: TINNIK's distances, its tree of blobs and B-quartets."""
import argparse
from typing import Any, List

from .distances import add_distance_command
from .options import command_parser

from .distances import run_distances
from .trees import import_numpy_without_blas_threads

HELP = "TINNIK tree-of-blobs distances of a tested quartet table"

EXAMPLE = """\
TINNIK's tree-of-blobs distance of every two taxa: B-quartets are those whose tree test rejects
(p < ALPHA; the T3 test, or the cut test with --tree-test cut) or whose star test does not (p_star >
BETA), spread by TINNIK's two inference rules; the distances are those of MSCquartets' TINNIKdist,
on which --tree builds the tree of blobs: the balanced minimum evolution tree of the distance (the
criterion of FastME's fastme.bal, which MSCquartets' TINNIK uses), edges shorter than DELTA
contracted into the blobs' polytomies. The table must hold every 4 of its taxa. Written as NEXUS (or
--format phylip); the input as for `torvane nanuq` (p_cut and cut_index for --tree-test cut).

example:
  torvane tinnik tested.csv -o tinnik.nex --tree-test cut --alpha 0.01 --beta 0.95
  torvane tinnik genetrees.tre -o tinnik.nex --tree blobs.tre --b-quartets b.csv
  torvane tinnik /shared/genetrees.tre -o tinnik.nex --scheduler tcp://head:8786
"""


def add_command(commands: Any) -> None:
    add_distance_command(command_parser(commands, "tinnik", HELP, EXAMPLE, run_tinnik), 0.05, 0.80, with_test=True)


def run_tinnik(args: argparse.Namespace) -> None:
    import_numpy_without_blas_threads()
    from .networks import tinnik_of

    found: List[Any] = []

    def distances(tests: Any) -> Any:
        found.append(tinnik_of(args, tests))
        return found[0].distances

    run_distances(args, distances, extras=[args.tree, args.b_quartets], then=lambda: _tinnik_extras(args, found[0]))


def _tinnik_extras(args: argparse.Namespace, result: Any) -> None:
    """The tree of blobs and the B-quartets that --tree and --b-quartets ask for."""
    from .networks import b_quartet_rows
    from ..tables.csv_text import header, quoted
    from ..tables.output import output_file
    from ..statistics.tree_of_blobs import distance_tree_text

    taxa, matrix = result.distances
    if args.tree is not None:
        text = distance_tree_text(taxa, matrix, args.delta)
        with output_file(args.tree, [args.input]) as stream:
            stream.write((text + "\n").encode("utf-8"))
    if args.b_quartets is not None:
        names = [quoted(name) for name in taxa]
        with output_file(args.b_quartets, [args.input]) as stream:
            stream.write(header(["t1", "t2", "t3", "t4"]))
            for block in b_quartet_rows(result):
                stream.write("".join(",".join(names[t] for t in row) + "\n" for row in block.tolist()).encode("utf-8"))
