#pragma once

#include <Python.h>

namespace torvane::exposure {

// TreeSet.branch_quartets(): per species branch and gene tree, the quartets
// of one taxon per group around the branch, by arrangement.
PyObject* branch_quartets_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept;
// TreeSet.tripartition_quartets(): per species node and gene tree, the
// quartets of two taxa from one part and one from each other part that the
// gene shows with that pair as a cherry, for the quartet score.
PyObject* tripartition_quartets_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept;

inline constexpr const char branch_quartets_doc[] =
    "branch_quartets($self, groups, *, threads=1)\n--\n\n"
    "Quartets of one taxon from each of four groups, in every tree, for many\n"
    "groupings at once (the four groups around each branch of a species tree).\n\n"
    "groups: bytes of k * len(taxa()) colours, row b holding the group of each\n"
    "taxon id for grouping b: 0 (L), 1 (R), 2 (S), 3 (O), or 4 for none.\n"
    "threads: worker threads; 0 uses every core the process may run on. The\n"
    "answer does not depend on it.\n\n"
    "Returns a numpy int64 array of shape (k * len(self), 4), grouping-major:\n"
    "row b * len(self) + t holds, for tree t, its quartets of one leaf per group\n"
    "that it resolves as LR|SO, as RS|LO and as LS|RO, then all its quartets of\n"
    "one leaf per group (the product of the four groups' leaf counts). The\n"
    "interpreter lock is released while counting; Ctrl-C stops the call with\n"
    "KeyboardInterrupt.";

inline constexpr const char tripartition_quartets_doc[] =
    "tripartition_quartets($self, groups, *, threads=1)\n--\n\n"
    "Quartets of two taxa from one of three parts and one from each other part,\n"
    "in every tree, for many tripartitions at once (the three sides of each\n"
    "node of a species tree).\n\n"
    "groups: bytes of k * len(taxa()) colours, row b holding the part of each\n"
    "taxon id for tripartition b: 0, 1, 2, or 4 for none.\n"
    "threads: worker threads; 0 uses every core the process may run on.\n\n"
    "Returns a numpy int64 array of shape (k * len(self), 4), tripartition-major:\n"
    "row b * len(self) + t holds, for tree t and each part p, the quartets of two\n"
    "leaves of p and one of each other part that it resolves with the two of p\n"
    "as a cherry, then all the quartets of coloured leaves that it resolves. The\n"
    "interpreter lock is released while counting; Ctrl-C stops the call with\n"
    "KeyboardInterrupt.";

}  // namespace torvane::exposure
