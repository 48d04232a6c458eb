/*
 * Declares the class methods that add up weighted quartet votes from a tree file, with the
 * docstrings that define the weights. One method makes the rows from a taxon list and a range of
 * ranks, the other takes them from the caller, and both return the same five columns. The
 * docstrings are where Python callers learn how missing, out-of-range and negative values count,
 * so a change to the weighing or to its warnings has to be carried over into them.
 */
#pragma once

#include <Python.h>

namespace torvane::exposure {

// Class methods of TreeSet that weigh quartets by the branch supports and
// lengths of a tree file's trees, reading it one block at a time:
// TreeSet.stream_weighted_quartet_table(path, ...) and
// TreeSet.stream_weighted_quartets(path, subsets, ...).
PyObject* stream_weighted_quartet_table_method(PyObject* type, PyObject* args, PyObject* kwargs) noexcept;
// Returns one array rather than a pair, since the caller already holds the subsets that the rows
// stand for.
PyObject* stream_weighted_quartets_method(PyObject* type, PyObject* args, PyObject* kwargs) noexcept;

// Example: supports 80 and 50 on the internal path scale to 0.8 and 0.5, so 'support' gives 1 -
// 0.2 * 0.5 = 0.9. Pendant paths that sum to 0.5 give exp(-0.5), about 0.607, for 'length', and
// 'hybrid' is their product, about 0.546. A missing support counts as 0 and leaves the support
// product unchanged, so a path with none at all weighs 0.
inline constexpr const char stream_weighted_quartet_table_doc[] =
    "stream_weighted_quartet_table($type, path, taxa=None, *, names=None, weights='hybrid',\n"
    "                              support_range=None, start=0, stop=None, threads=1,\n"
    "                              strict=True, support_field=None, repeated_labels=None)\n--\n\n"
    "The quartets of stream_quartet_table(path, taxa, ...), in its rows and\n"
    "order, each tree's vote weighted by its branch supports and lengths\n"
    "(Zhang & Mirarab 2022). In the tree restricted to the quartet, an\n"
    "internal path joins its two cherries and each taxon hangs from it by a\n"
    "pendant path; a tree that resolves the quartet adds\n"
    "\n"
    "- 'support': 1 - prod(1 - s) over the branches of the internal path, s\n"
    "  the branch support scaled to [0, 1];\n"
    "- 'length': exp(-L), L the summed lengths of the four pendant paths;\n"
    "- 'hybrid' (default): the product of the two.\n"
    "\n"
    "Every weight is in [0, 1]. support_range: (low, high), both finite with\n"
    "a finite high - low > 0 (None: bootstrap's (0, 100)): a support s in it\n"
    "scales to (s - low) / (high - low); one missing or outside counts as 0\n"
    "(the support of a branch is the label of the node below it, or the field\n"
    "of it that support_field names). A missing, NaN or negative length\n"
    "counts as 0; an infinite one weighs every path through it 0. Trees are\n"
    "read unrooted: the two branches below a root of degree two are one\n"
    "branch, of their summed length and the larger of their supports.\n"
    "\n"
    "Returns (members, weights): members as stream_quartet_table returns\n"
    "them, weights a float64 array of shape (k, 5): the summed weights of\n"
    "12|34, 13|24, 14|23 over the row's slots, then the number of trees that\n"
    "hold the four taxa but leave them unresolved, then of trees that lack\n"
    "one. Each row adds its trees in file order, so the result does not\n"
    "depend on `threads`.\n"
    "\n"
    "names, start, stop, threads, strict, support_field, repeated_labels: as\n"
    "for stream_quartet_table; branches are not contracted. Raises what\n"
    "stream_quartet_table raises, and ValueError for unknown weights, a\n"
    "support_range that is not (low, high) as above, or (when strict) weights\n"
    "of supports where no label reads as one; warns instead when it is not\n"
    "strict, when every support read is outside support_range or in its\n"
    "lowest hundredth, and when negative lengths were read. Ctrl-C stops the\n"
    "call with KeyboardInterrupt.";
// As in the table, columns 0 to 2 are sums of weights and columns 3 and 4 count whole trees, so a
// row need not sum to the number of trees.
inline constexpr const char stream_weighted_quartets_doc[] =
    "stream_weighted_quartets($type, path, subsets, *, names=None, weights='hybrid',\n"
    "                         support_range=None, threads=1, strict=True,\n"
    "                         support_field=None, repeated_labels=None)\n--\n\n"
    "The weighted rows of stream_weighted_quartet_table for listed quartets:\n"
    "subsets as for tally_quartets (names or ids of `names`), a float64 array\n"
    "of shape (k, 5) back, a row per subset.";

}  // namespace torvane::exposure
