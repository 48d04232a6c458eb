/*
 * Declares the instance methods that count or profile taxon subsets over the trees of a loaded
 * TreeSet, with the docstrings that state their array layouts. They come in two kinds: some take
 * the rows from the caller, the others generate every subset of a taxon list in a fixed order.
 * Both kinds lay out counts alike, so a generated table can be compared row by row with a tally of
 * the same subsets. The layouts are a contract with Python callers, and the column counts used in
 * the implementation must stay in step with them.
 */
#pragma once

#include <Python.h>

namespace torvane::exposure {

// TreeSet methods that count many subsets at once and return numpy arrays.
PyObject* tally_quartets_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept;
// Rows are 17 wide: 15 resolved topologies, one column for unresolved trees and one for trees
// lacking a taxon.
PyObject* tally_quintets_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept;
// Gives shares as float64 rather than counts, so its rows do not sum to the number of trees.
PyObject* coalescence_profiles_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept;
// Returns a pair of arrays, as the caller has not listed the rows and needs their taxa next to the
// counts.
PyObject* quartet_table_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept;
// Same rank and slice rules as the quartet table, over five-taxon subsets.
PyObject* quintet_table_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept;

// Example with 10 trees: 6 showing ab|cd, 1 showing ac|bd, 2 unresolved and 1 lacking a taxon give
// the row 6, 1, 0, 2, 1. The codes follow the order within the row, so asking for a, c, b, d
// instead swaps the first two columns and gives 1, 6, 0, 2, 1.
inline constexpr const char tally_quartets_doc[] =
    "tally_quartets($self, subsets, *, threads=1)\n--\n\n"
    "Quartet topology counts of many four-taxon subsets, over every tree.\n\n"
    "subsets: rows of four distinct taxa, each row a sequence of taxon names (str)\n"
    "or ids (int: indices into taxa()), or a 2-D integer numpy array of ids of\n"
    "shape (k, 4).\n"
    "threads: worker threads; 0 uses every core the process may run on. The\n"
    "answer does not depend on it.\n\n"
    "Returns a numpy int64 array of shape (k, 5). For row i: columns 0, 1 and 2\n"
    "count the trees showing quartet code 0 (ab|cd), 1 (ac|bd) and 2 (ad|bc) of\n"
    "the row's taxa a, b, c, d in its order, as tally_single_quartet does;\n"
    "column 3 the trees that hold all four taxa but leave them unresolved;\n"
    "column 4 the trees that lack at least one. Each row sums to len(self).\n\n"
    "Raises TypeError or ValueError naming the row for a malformed row, an\n"
    "unknown name, an id out of range or a taxon given twice. The interpreter\n"
    "lock is released while counting; Ctrl-C stops the call with\n"
    "KeyboardInterrupt.";

// Reordering the taxa of a row moves counts among columns 0 to 14 only; columns 15 and 16 depend
// on the set of taxa, not on its order.
inline constexpr const char tally_quintets_doc[] =
    "tally_quintets($self, subsets, *, threads=1)\n--\n\n"
    "Quintet topology counts of many five-taxon subsets, over every tree.\n\n"
    "subsets: rows of five distinct taxa, each row a sequence of taxon names (str)\n"
    "or ids (int: indices into taxa()), or a 2-D integer numpy array of ids of\n"
    "shape (k, 5).\n"
    "threads: worker threads; 0 uses every core the process may run on. The\n"
    "answer does not depend on it.\n\n"
    "Returns a numpy int64 array of shape (k, 17). For row i: columns 0 to 14\n"
    "count the trees showing each quintet code of the row's taxa in its order,\n"
    "as tally_single_quintet does; column 15 the trees that hold all five taxa\n"
    "but leave them unresolved; column 16 the trees that lack at least one.\n"
    "Each row sums to len(self).\n\n"
    "Raises TypeError or ValueError naming the row for a malformed row, an\n"
    "unknown name, an id out of range or a taxon given twice. The interpreter\n"
    "lock is released while counting; Ctrl-C stops the call with\n"
    "KeyboardInterrupt.";

// Columns 0 to 14 hold the shares of the trees; the remaining 150 hold ten pair shares for each of
// the 15 codes.
inline constexpr const char coalescence_profiles_doc[] =
    "coalescence_profiles($self, subsets, *, threads=1)\n--\n\n"
    "Coalescence profiles of many five-taxon subsets.\n\n"
    "subsets: as for tally_quintets.\n"
    "threads: worker threads; 0 uses every core the process may run on. The\n"
    "answer does not depend on it.\n\n"
    "Returns a numpy float64 array of shape (k, 165) whose row i equals\n"
    "coalesence_times_by_topology of row i's taxa: the share of the counted\n"
    "trees per quintet code, then per code each pair's share of the summed\n"
    "path lengths.\n\n"
    "Raises as tally_quintets does; the interpreter lock is released while\n"
    "computing and Ctrl-C stops the call with KeyboardInterrupt.";

// Example with five taxa: the rows are (0,1,2,3), (0,1,2,4), (0,1,3,4), (0,2,3,4) and (1,2,3,4),
// so start=1, stop=3 gives the second and third. The positions are those in `taxa`, while the
// returned array holds ids into taxa(); the two differ when `taxa` is a selection or is reordered.
inline constexpr const char quartet_table_doc[] =
    "quartet_table($self, taxa=None, *, start=0, stop=None, threads=1)\n--\n\n"
    "Counts of every quartet of a set of taxa: the table of quartet\n"
    "concordance factors, in one call or in slices.\n\n"
    "taxa: distinct taxon names or ids; None (the default) for all of taxa().\n"
    "Quartets are their taxa in the order of their positions in `taxa`, listed\n"
    "in lexicographic order of those positions: (0,1,2,3), (0,1,2,4), ...\n"
    "start, stop: the ranks of the rows to make, as in a slice [start:stop] of\n"
    "the whole table (stop=None: to the end); ranks are 64-bit, and the slices\n"
    "of a table concatenate to the whole table.\n"
    "threads: worker threads; 0 uses every core the process may run on.\n\n"
    "Returns (subsets, counts): subsets a numpy int32 array of shape (k, 4) of\n"
    "taxon ids (indices into taxa()), counts an int64 array of shape (k, 5)\n"
    "laid out as tally_quartets returns it.\n\n"
    "Raises TypeError or ValueError for a malformed taxa list (naming the\n"
    "entry) or a negative start or stop. The interpreter lock is released\n"
    "while counting; Ctrl-C stops the call with KeyboardInterrupt.";

// Slices matter more here, as the table grows with the fifth power of the number of taxa. 100 taxa
// give 75,287,520 rows, and at 5 * 4 + 17 * 8 = 156 bytes a row the two arrays take about 11.7 GB.
inline constexpr const char quintet_table_doc[] =
    "quintet_table($self, taxa=None, *, start=0, stop=None, threads=1)\n--\n\n"
    "Counts of every quintet of a set of taxa, in one call or in slices.\n\n"
    "taxa, start, stop, threads: as for quartet_table, with five-taxon subsets.\n\n"
    "Returns (subsets, counts): subsets a numpy int32 array of shape (k, 5) of\n"
    "taxon ids, counts an int64 array of shape (k, 17) laid out as\n"
    "tally_quintets returns it.\n\n"
    "Raises as quartet_table does; the interpreter lock is released while\n"
    "counting and Ctrl-C stops the call with KeyboardInterrupt.";

}  // namespace torvane::exposure
