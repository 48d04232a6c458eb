/*
 * Declares the methods that report on the taxa of whole tree sets and of single trees, with their
 * Python docstrings. Each docstring opens with a signature line closed by "--", which CPython
 * splits off as __text_signature__, so that line must keep its form for inspect.signature to work.
 */
#pragma once

#include <Python.h>

namespace torvane::exposure {

// TreeSet.tree_facts() and TreeSet.trees_holding(): what the trees' own
// arrays say about their taxa, for every tree in one call.
PyObject* tree_facts_method(PyObject* self, PyObject* unused) noexcept;
PyObject* trees_holding_method(PyObject* self, PyObject* unused) noexcept;

// SingleTree.taxa() and SingleTree.newick().
PyObject* single_tree_taxa_method(PyObject* self, PyObject* unused) noexcept;
PyObject* single_tree_newick_method(PyObject* self, PyObject* unused) noexcept;

// A tree with leaves A, A, B, C, D has 4 taxa and 5 leaves, and is not resolved because a label
// repeats.
inline constexpr const char tree_facts_doc[] =
    "tree_facts($self)\n--\n\n"
    "Facts of every tree, one entry per tree, from the trees' own arrays.\n\n"
    "Returns a dict of numpy arrays of length len(self): 'taxa' (int32) the\n"
    "distinct taxa of each tree; 'leaves' (int32) its labelled leaves, more\n"
    "than 'taxa' when a label repeats (a multi-copy gene tree); 'resolved'\n"
    "(bool) whether every quartet of its taxa is resolved: no label repeats\n"
    "and the tree, restricted to its taxa and unrooted, is binary. A tree of\n"
    "fewer than four taxa is resolved.";
inline constexpr const char trees_holding_doc[] =
    "trees_holding($self)\n--\n\n"
    "The number of trees that hold each taxon: a numpy int64 array indexed by\n"
    "taxon id (the order of taxa()).";
// Leaves B, A, B, C in preorder give B, A, C: a repeat adds nothing.
inline constexpr const char single_tree_taxa_doc[] =
    "taxa($self)\n--\n\n"
    "The tree's distinct taxon names (str), in preorder of their first leaf.";
// One non-zero length is enough for all to be written, so a branch without a length in the source
// text then shows 0.
inline constexpr const char single_tree_newick_doc[] =
    "newick($self)\n--\n\n"
    "The tree as one line of Newick text ending in ';', as the index holds it:\n"
    "its topology after any contraction, its names (quoted in '...' when they\n"
    "hold a character that ends a plain label) and, when any branch has a\n"
    "non-zero length, every branch length (a branch the text gave no length\n"
    "holds 0). Supports and internal labels are not kept, so not written.";

}  // namespace torvane::exposure
