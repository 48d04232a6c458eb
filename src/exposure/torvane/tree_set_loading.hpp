#pragma once

#include <Python.h>

#include "sylvex/taxon_set.hpp"
#include "sylvex/tree_reader.hpp"

namespace torvane::exposure {

// The class methods TreeSet.from_newick(text, ...) and TreeSet.load(path,
// ...): the loads of ordinary Python code, which release the interpreter
// lock while they work, stop for Ctrl-C, check lines strictly unless told
// otherwise, contract branches on request and raise OSError, ValueError or
// TypeError for a user's mistake.
PyObject* tree_set_from_newick(PyObject* type, PyObject* args, PyObject* kwargs) noexcept;
PyObject* tree_set_load(PyObject* type, PyObject* args, PyObject* kwargs) noexcept;

// TreeSet.contraction_summary(): a dict of what contraction saw during the
// load, or None when the TreeSet was not loaded with a contraction option.
PyObject* tree_set_contraction_summary(PyObject* self, PyObject*) noexcept;

// The names of `taxa`, an iterable of distinct str (or None for none), as
// the first ids of a collection to load, in their order.
sylvex::TaxonSet convert_known_taxa(PyObject* taxa);

}  // namespace torvane::exposure
