"""Type information for the torvane extension module."""

import os
import pathlib
import sys
from typing import Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import numpy
import numpy.typing

if sys.version_info >= (3, 8):
    from typing import Literal, final
else:
    from typing_extensions import Literal, final

from typing import Any, type_check_only

__all__ = ["TreeSet"]
__version__: str

_Names4 = Tuple[str, str, str, str]
_Names5 = Tuple[str, str, str, str, str]
# Rows of taxon names or ids, or a 2-D integer array of ids.
_Subsets = Union[Iterable[Sequence[Union[str, int]]], numpy.typing.NDArray[numpy.integer]]
_Counts = numpy.typing.NDArray[numpy.int64]
_Weights = numpy.typing.NDArray[numpy.float64]
_Members = numpy.typing.NDArray[numpy.int32]

class TorvaneError(BaseException):
    """A failure inside torvane, or a request it answers with one: a taxon the trees do not know, a
    tree past the last. Derives from BaseException, so `except Exception` does not swallow it."""

class InputError(ValueError):
    """Input that cannot be used: a file or line that does not read as trees or as a table, a taxon
    that is not in the trees. A ValueError."""

class UsageError(ValueError):
    """A request that no input could satisfy: a negative thread count, an option out of its range, a
    taxon listed twice. A ValueError."""

@final
class TreeSet:
    """A file of rooted Newick gene trees (one a line), loaded and indexed once for constant-time
    LCA queries. Trees are numbered from 0 in file order (tree i is line i + 1; an empty line is a
    tree without taxa); taxa get ids in order of first appearance.

    Codes are defined over the slots of the names argument, not over the names: quartet code
    0 = ab|cd, 1 = ac|bd, 2 = ad|bc over slots (a, b, c, d); quintet codes 0-14 are the topologies
    ((p,q),m,(r,s)) of the README's table (torvane_tools.QUINTET_TOPOLOGIES). A tree *lacks* a subset
    when one of its taxa is not among the tree's leaves; it leaves the subset *unresolved* when a
    polytomy joins them (no code applies). Internal failures raise the module's TorvaneError, a
    direct subclass of BaseException (not Exception) carrying the message as its one argument, after
    a one-line report on stderr.
    """

    def __new__(cls, path: Union[str, pathlib.Path]) -> "TreeSet":
        """Loads and indexes the trees of `path` (UTF-8 text, LF or CRLF line ends, gzip-compressed
        or not, a byte-order mark at the very start skipped).

        The reader is lenient: comments in square brackets and internal labels are skipped, a
        missing ';' or an unbalanced parenthesis is accepted, labels are taken as written. Raises
        TorvaneError when the file cannot be opened or read or a branch length is not a number.
        """
    @classmethod
    def from_newick(
        cls,
        text: Union[str, bytes, bytearray, Iterable[str]],
        *,
        taxa: Optional[Iterable[str]] = ...,
        strict: bool = ...,
        contract_support: Optional[float] = ...,
        contract_length: Optional[float] = ...,
        support_field: Optional[int] = ...,
        repeated_labels: Optional[Literal["error", "last"]] = ...,
    ) -> "TreeSet":
        """The trees of `text`: a str, bytes (gzip-compressed or not), or an iterable of str whose
        items are the lines (one final line end each dropped).

        taxa: names that take ids 0, 1, ... in this order (taxa() starts with them, whether or not a
        tree holds them); the text's other names follow in order of first appearance. Shards of one
        file loaded with the whole file's taxa number every name alike.
        strict=True: a line must be one tree ending in ';' (text after its ';', a second tree, a
        missing ';' or prose is a ValueError naming the line), quoted labels are unquoted as Newick
        defines them ('it''s' is it's; unquoted labels lose surrounding blanks, keep underscores),
        a label on two leaves of a tree is a ValueError, and text whose first non-blank line starts
        with #NEXUS is read as Nexus (the TREE commands of its TREES blocks, TRANSLATE applied; a
        token given twice is a ValueError). strict=False reads as TreeSet(path) does.
        contract_support / contract_length contract, while parsing, every internal branch whose
        support (a numeric internal label) or given length is at most the limit. support_field=n
        takes the support from field n of a label cut at '/' (IQ-TREE's 95.3/100). A support limit
        that reads no support is a ValueError (strict) or a UserWarning; one at or above every
        support read warns (contraction_summary() gives the figures). repeated_labels="last" lets
        the later leaf of a repeated label stand for it (the default when not strict). The
        interpreter lock is released while loading; Ctrl-C raises KeyboardInterrupt. Raises
        ValueError for content (with the 1-based line), TypeError for a wrong argument."""
    @classmethod
    def load(
        cls,
        path: Union[str, "os.PathLike[str]", "os.PathLike[bytes]"],
        *,
        taxa: Optional[Iterable[str]] = ...,
        strict: bool = ...,
        contract_support: Optional[float] = ...,
        contract_length: Optional[float] = ...,
        support_field: Optional[int] = ...,
        repeated_labels: Optional[Literal["error", "last"]] = ...,
    ) -> "TreeSet":
        """The trees of the file at `path` (a str or os.PathLike), gzip-compressed or not; options and
        errors as from_newick, and the OSError subclass open() raises (FileNotFoundError,
        IsADirectoryError, ...) when the file cannot be opened or read."""
    def __reduce__(self) -> Tuple[Callable[[bytes], "TreeSet"], Tuple[bytes]]:
        """Pickling: the trees and taxa as bytes, from which _from_state rebuilds the indexes."""
    @classmethod
    def _from_state(cls, __state: bytes) -> "TreeSet":
        """The TreeSet that pickled as `state`; ValueError for bytes that are not one's state."""
    def contraction_summary(self) -> Optional[Dict[str, Optional[float]]]:
        """What contraction saw while load or from_newick read the trees, or None without a
        contraction option (and for TreeSet(path) and unpickled copies): the internal branches
        (the root's excepted) as "branches", of them "supports" with a label read as a support,
        "lengths" with a length in the text and "contracted"; "min_support" and "max_support"
        over the supports read (None when there is none). Counts are ints.
        """
    def __len__(self) -> int:
        """The number of trees: lines of the file, empty ones included."""
    def __getitem__(self, __key: int) -> "SingleTree":
        """Tree `key` (0-based); TorvaneError beyond the last, OverflowError for a negative key."""
    def __iter__(self) -> Iterator["SingleTree"]:
        """The trees in file order."""
    def taxa(self) -> List[str]:
        """Every taxon name, in id order (order of first appearance in the file)."""
    def tally_single_quintet(self, names: _Names5) -> List[int]:
        """15 counts, indexed by quintet code: the trees showing each topology of the five names.

        Trees lacking a name or leaving the five unresolved are not counted. Raises TorvaneError
        for an unknown name, TypeError or ValueError for a malformed tuple.
        """
    def tally_single_quartet(self, names: _Names4) -> List[int]:
        """3 counts, indexed by quartet code (ab|cd, ac|bd, ad|bc): the trees showing each split.

        Trees lacking a name or leaving the four unresolved are not counted. Raises TorvaneError
        for an unknown name, TypeError or ValueError for a malformed tuple.
        """
    def coalesence_times_by_topology(self, names: _Names5) -> List[float]:
        """The 165-value coalescence profile of five names, over the trees that resolve them.

        Entries 0-14: the share of those trees showing each quintet code. Then per code one block
        of ten (entry 15 + 10 * code + pair, pairs (0,1), (0,2), ..., (3,4)): each pair's share of
        the summed path lengths over that code's trees; a block whose total is not positive keeps
        its raw sums. Raises as tally_single_quintet does.
        """
    def tally_quartets(self, subsets: _Subsets, *, threads: int = 1) -> _Counts:
        """Quartet topology counts of many four-taxon subsets, over every tree.

        subsets: rows of four distinct taxa, each row a sequence of taxon names (str)
        or ids (int: indices into taxa()), or a 2-D integer numpy array of ids of
        shape (k, 4).
        threads: worker threads; 0 uses every core the process may run on. The
        answer does not depend on it.

        Returns a numpy int64 array of shape (k, 5). For row i: columns 0, 1 and 2
        count the trees showing quartet code 0 (ab|cd), 1 (ac|bd) and 2 (ad|bc) of
        the row's taxa a, b, c, d in its order, as tally_single_quartet does;
        column 3 the trees that hold all four taxa but leave them unresolved;
        column 4 the trees that lack at least one. Each row sums to len(self).

        Raises TypeError or ValueError naming the row for a malformed row, an
        unknown name, an id out of range or a taxon given twice. The interpreter
        lock is released while counting; Ctrl-C stops the call with
        KeyboardInterrupt."""
    def tally_quintets(self, subsets: _Subsets, *, threads: int = 1) -> _Counts:
        """Quintet topology counts of many five-taxon subsets, over every tree.

        subsets: rows of five distinct taxa, each row a sequence of taxon names (str)
        or ids (int: indices into taxa()), or a 2-D integer numpy array of ids of
        shape (k, 5).
        threads: worker threads; 0 uses every core the process may run on. The
        answer does not depend on it.

        Returns a numpy int64 array of shape (k, 17). For row i: columns 0 to 14
        count the trees showing each quintet code of the row's taxa in its order,
        as tally_single_quintet does; column 15 the trees that hold all five taxa
        but leave them unresolved; column 16 the trees that lack at least one.
        Each row sums to len(self).

        Raises TypeError or ValueError naming the row for a malformed row, an
        unknown name, an id out of range or a taxon given twice. The interpreter
        lock is released while counting; Ctrl-C stops the call with
        KeyboardInterrupt."""
    def coalescence_profiles(self, subsets: _Subsets, *, threads: int = 1) -> numpy.typing.NDArray[numpy.float64]:
        """Coalescence profiles of many five-taxon subsets.

        subsets: as for tally_quintets.
        threads: worker threads; 0 uses every core the process may run on. The
        answer does not depend on it.

        Returns a numpy float64 array of shape (k, 165) whose row i equals
        coalesence_times_by_topology of row i's taxa: the share of the counted
        trees per quintet code, then per code each pair's share of the summed
        path lengths.

        Raises as tally_quintets does; the interpreter lock is released while
        computing and Ctrl-C stops the call with KeyboardInterrupt."""
    def quartet_table(
        self,
        taxa: Optional[Sequence[Union[str, int]]] = None,
        *,
        start: int = 0,
        stop: Optional[int] = None,
        threads: int = 1,
    ) -> Tuple[_Members, _Counts]:
        """Counts of every quartet of a set of taxa: the table of quartet
        concordance factors, in one call or in slices.

        taxa: distinct taxon names or ids; None (the default) for all of taxa().
        Quartets are their taxa in the order of their positions in `taxa`, listed
        in lexicographic order of those positions: (0,1,2,3), (0,1,2,4), ...
        start, stop: the ranks of the rows to make, as in a slice [start:stop] of
        the whole table (stop=None: to the end); ranks are 64-bit, and the slices
        of a table concatenate to the whole table.
        threads: worker threads; 0 uses every core the process may run on.

        Returns (subsets, counts): subsets a numpy int32 array of shape (k, 4) of
        taxon ids (indices into taxa()), counts an int64 array of shape (k, 5)
        laid out as tally_quartets returns it.

        Raises TypeError or ValueError for a malformed taxa list (naming the
        entry) or a negative start or stop. The interpreter lock is released
        while counting; Ctrl-C stops the call with KeyboardInterrupt."""
    def quintet_table(
        self,
        taxa: Optional[Sequence[Union[str, int]]] = None,
        *,
        start: int = 0,
        stop: Optional[int] = None,
        threads: int = 1,
    ) -> Tuple[_Members, _Counts]:
        """Counts of every quintet of a set of taxa, in one call or in slices.

        taxa, start, stop, threads: as for quartet_table, with five-taxon subsets.

        Returns (subsets, counts): subsets a numpy int32 array of shape (k, 5) of
        taxon ids, counts an int64 array of shape (k, 17) laid out as
        tally_quintets returns it.

        Raises as quartet_table does; the interpreter lock is released while
        counting and Ctrl-C stops the call with KeyboardInterrupt."""
    def tree_facts(self) -> Dict[str, numpy.typing.NDArray[numpy.generic]]:
        """Facts of every tree, one entry per tree, from the trees' own arrays.

        Returns a dict of numpy arrays of length len(self): 'taxa' (int32) the
        distinct taxa of each tree; 'leaves' (int32) its labelled leaves, more
        than 'taxa' when a label repeats (a multi-copy gene tree); 'resolved'
        (bool) whether every quartet of its taxa is resolved: no label repeats
        and the tree, restricted to its taxa and unrooted, is binary. A tree of
        fewer than four taxa is resolved."""
    def trees_holding(self) -> numpy.typing.NDArray[numpy.int64]:
        """The number of trees that hold each taxon: a numpy int64 array indexed by
        taxon id (the order of taxa())."""
    def branch_quartets(self, groups: bytes, *, threads: int = 1) -> numpy.typing.NDArray[numpy.int64]:
        """Quartets of one taxon from each of four groups, in every tree, for many
        groupings at once (the four groups around each branch of a species tree).

        groups: bytes of k * len(taxa()) colours, row b holding the group of each
        taxon id for grouping b: 0 (L), 1 (R), 2 (S), 3 (O), or 4 for none.
        threads: worker threads; 0 uses every core the process may run on. The
        answer does not depend on it.

        Returns a numpy int64 array of shape (k * len(self), 4), grouping-major:
        row b * len(self) + t holds, for tree t, its quartets of one leaf per group
        that it resolves as LR|SO, as RS|LO and as LS|RO, then all its quartets of
        one leaf per group (the product of the four groups' leaf counts). The
        interpreter lock is released while counting; Ctrl-C stops the call with
        KeyboardInterrupt."""
    def tripartition_quartets(self, groups: bytes, *, threads: int = 1) -> numpy.typing.NDArray[numpy.int64]:
        """Quartets of two taxa from one of three parts and one from each other part,
        in every tree, for many tripartitions at once (the three sides of each
        node of a species tree).

        groups: bytes of k * len(taxa()) colours, row b holding the part of each
        taxon id for tripartition b: 0, 1, 2, or 4 for none.
        threads: worker threads; 0 uses every core the process may run on.

        Returns a numpy int64 array of shape (k * len(self), 4), tripartition-major:
        row b * len(self) + t holds, for tree t and each part p, the quartets of two
        leaves of p and one of each other part that it resolves with the two of p
        as a cherry, then all the quartets of coloured leaves that it resolves. The
        interpreter lock is released while counting; Ctrl-C stops the call with
        KeyboardInterrupt."""
    @classmethod
    def read_names(
        cls,
        path: Union[str, "os.PathLike[str]", "os.PathLike[bytes]"],
        *,
        strict: bool = ...,
        contract_support: Optional[float] = ...,
        contract_length: Optional[float] = ...,
        support_field: Optional[int] = ...,
        repeated_labels: Optional[Literal["error", "last"]] = ...,
    ) -> Tuple[List[str], int]:
        """The taxon names of the file at `path` and its number of trees, from a
        reading pass that indexes nothing and keeps no tree.

        Returns (names, trees): names the list of str that TreeSet.load(path,
        ...).taxa() would return, in the same order, and trees what its len()
        would be. Reads and raises as TreeSet.load does (OSError, ValueError
        naming the line); Ctrl-C stops it with KeyboardInterrupt."""
    @classmethod
    def stream_quartet_table(
        cls,
        path: Union[str, "os.PathLike[str]", "os.PathLike[bytes]"],
        taxa: Optional[Sequence[Union[str, int]]] = None,
        *,
        names: Optional[Iterable[str]] = None,
        start: int = 0,
        stop: Optional[int] = None,
        threads: int = 1,
        strict: bool = ...,
        contract_support: Optional[float] = ...,
        contract_length: Optional[float] = ...,
        support_field: Optional[int] = ...,
        repeated_labels: Optional[Literal["error", "last"]] = ...,
        block_trees: Optional[int] = None,
    ) -> Tuple[_Members, _Counts]:
        """TreeSet.load(path, ...).quartet_table(taxa, ...) without keeping the trees:
        the file is read, indexed and counted one block of trees at a time (the
        next read on a second thread while one is counted), each block dropped
        once counted, so memory holds the table and two blocks whatever the
        number of trees. The result is the same arrays.

        path, strict, contract_support, contract_length, support_field,
        repeated_labels: as for TreeSet.load.
        taxa, start, stop, threads: as for quartet_table; names and ids refer to
        `names`.
        names: the file's taxon names as read_names returns them, to spare the
        reading pass that finds them (None: that pass runs first). Any list of
        distinct str holding every name of the file will do; ids are positions
        in it. A name of the file it lacks is a ValueError.
        block_trees: at most this many trees a block (None: up to 65,536 trees
        or about 262,144 nodes, whichever comes first).

        Raises what TreeSet.load and quartet_table raise; the interpreter lock is
        released while reading and counting, and Ctrl-C stops the call with
        KeyboardInterrupt."""
    @classmethod
    def stream_weighted_quartet_table(
        cls,
        path: Union[str, "os.PathLike[str]", "os.PathLike[bytes]"],
        taxa: Optional[Sequence[Union[str, int]]] = None,
        *,
        names: Optional[Iterable[str]] = None,
        weights: Literal["support", "length", "hybrid"] = "hybrid",
        support_range: Optional[Tuple[float, float]] = None,
        start: int = 0,
        stop: Optional[int] = None,
        threads: int = 1,
        strict: bool = ...,
        support_field: Optional[int] = ...,
        repeated_labels: Optional[Literal["error", "last"]] = ...,
    ) -> Tuple[_Members, _Weights]:
        """The quartets of stream_quartet_table(path, taxa, ...), in its rows and
        order, each tree's vote weighted by its branch supports and lengths
        (Zhang & Mirarab 2022). In the tree restricted to the quartet, an
        internal path joins its two cherries and each taxon hangs from it by a
        pendant path; a tree that resolves the quartet adds

        - 'support': 1 - prod(1 - s) over the branches of the internal path, s
          the branch support scaled to [0, 1];
        - 'length': exp(-L), L the summed lengths of the four pendant paths;
        - 'hybrid' (default): the product of the two.

        Every weight is in [0, 1]. support_range: (low, high), both finite with
        a finite high - low > 0 (None: bootstrap's (0, 100)): a support s in it
        scales to (s - low) / (high - low); one missing or outside counts as 0
        (the support of a branch is the label of the node below it, or the field
        of it that support_field names). A missing, NaN or negative length
        counts as 0; an infinite one weighs every path through it 0. Trees are
        read unrooted: the two branches below a root of degree two are one
        branch, of their summed length and the larger of their supports.

        Returns (members, weights): members as stream_quartet_table returns
        them, weights a float64 array of shape (k, 5): the summed weights of
        12|34, 13|24, 14|23 over the row's slots, then the number of trees that
        hold the four taxa but leave them unresolved, then of trees that lack
        one. Each row adds its trees in file order, so the result does not
        depend on `threads`.

        names, start, stop, threads, strict, support_field, repeated_labels: as
        for stream_quartet_table; branches are not contracted. Raises what
        stream_quartet_table raises, and ValueError for unknown weights, a
        support_range that is not (low, high) as above, or (when strict) weights
        of supports where no label reads as one; warns instead when it is not
        strict, when every support read is outside support_range or in its
        lowest hundredth, and when negative lengths were read. Ctrl-C stops the
        call with KeyboardInterrupt."""
    @classmethod
    def stream_weighted_quartets(
        cls,
        path: Union[str, "os.PathLike[str]", "os.PathLike[bytes]"],
        subsets: _Subsets,
        *,
        names: Optional[Iterable[str]] = None,
        weights: Literal["support", "length", "hybrid"] = "hybrid",
        support_range: Optional[Tuple[float, float]] = None,
        threads: int = 1,
        strict: bool = ...,
        support_field: Optional[int] = ...,
        repeated_labels: Optional[Literal["error", "last"]] = ...,
    ) -> _Weights:
        """The weighted rows of stream_weighted_quartet_table for listed quartets:
        subsets as for tally_quartets (names or ids of `names`), a float64 array
        of shape (k, 5) back, a row per subset."""
    @classmethod
    def stream_quintet_table(
        cls,
        path: Union[str, "os.PathLike[str]", "os.PathLike[bytes]"],
        taxa: Optional[Sequence[Union[str, int]]] = None,
        *,
        names: Optional[Iterable[str]] = None,
        start: int = 0,
        stop: Optional[int] = None,
        threads: int = 1,
        strict: bool = ...,
        contract_support: Optional[float] = ...,
        contract_length: Optional[float] = ...,
        support_field: Optional[int] = ...,
        repeated_labels: Optional[Literal["error", "last"]] = ...,
        block_trees: Optional[int] = None,
    ) -> Tuple[_Members, _Counts]:
        """TreeSet.load(path, ...).quintet_table(taxa, ...) without keeping the trees,
        as stream_quartet_table does for quartets."""

# Not a module attribute at run time: SingleTree objects come only from
# TreeSet subscripts and iteration.
@final
@type_check_only
class SingleTree:
    """One tree of a TreeSet; it shares the set's data and stays usable after the set is gone."""

    def retrieve_quintet_type(self, names: _Names5) -> Optional[int]:
        """The quintet code this tree shows for the five names, or None when it lacks one of them
        or leaves them unresolved. Raises TorvaneError for a name the whole set does not know."""
    def retrieve_quartet_type(self, names: _Names4) -> Optional[int]:
        """The quartet code (0 ab|cd, 1 ac|bd, 2 ad|bc) this tree shows, or None when it lacks
        one of the names or leaves them unresolved. Raises TorvaneError for an unknown name."""
    def retrieve_all_pairs_distance(self, names: _Names5) -> Optional[List[float]]:
        """Path lengths (sums of branch lengths; a missing length counts 0, the root's never)
        between the ten pairs (0,1), (0,2), ..., (3,4) of the names, or None when the tree lacks
        one. Raises TorvaneError for an unknown name."""
    def taxa(self) -> List[str]:
        """The tree's distinct taxon names (str), in preorder of their first leaf."""
    def newick(self) -> str:
        """The tree as one line of Newick text ending in ';', as the index holds it:
        its topology after any contraction, its names (quoted in '...' when they
        hold a character that ends a plain label) and, when any branch has a
        non-zero length, every branch length (a branch the text gave no length
        holds 0). Supports and internal labels are not kept, so not written."""

def cpu_config() -> Dict[str, Any]:
    """What this module counts with, as a dict: the processor (`processor_vendor`,
    `processor_family`, `processor_model`, as cpuid numbers them), the widest instruction set
    it runs (`supported`), the widest the kernels may use (`allowed`: `supported` lowered by
    TORVANE_CPU), TORVANE_CPU as read (`cap`, or `unknown_cap` when it names no set), the
    kernels every table counts with (`batch_kernels`), why (`batch_kernels_reason`), the build
    the weighted tables weigh in (`weighing_kernel`) and every set of kernels the processor
    runs and TORVANE_CPU allows (`runnable_batch_kernels`). Chosen once per process, by
    capability and a table of processors where a wider set runs slower, never by timing: the
    same machine and environment always give the same answer. torvane_tools.show_config()
    prints it."""
