/*
 * Defines the Python type TreeSet: its constructor, its container behaviour and a method table
 * that also binds functions declared in neighbouring headers. The constructor reads and indexes a
 * file into one const collection behind a shared handle, which the functions here only read
 * afterwards. Entry points that convert arguments or build objects run inside guarded, because
 * they are noexcept and no C++ exception may cross into the interpreter. Subscripting and
 * iteration pass the shared handle on, while the single tallies use the collection in place
 * through the calling object.
 */
#include "exposure/torvane/tree_set.hpp"

#include <memory>
#include <string>
#include <utility>

#include "exposure/shared/arguments.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/heap_type.hpp"
#include "exposure/torvane/results.hpp"
#include "exposure/torvane/single_tree.hpp"
#include "exposure/torvane/tree_set_branches.hpp"
#include "exposure/torvane/tree_set_facts.hpp"
#include "exposure/torvane/tree_set_iterator.hpp"
#include "exposure/torvane/tree_set_loading.hpp"
#include "exposure/torvane/tree_set_pickling.hpp"
#include "exposure/torvane/tree_set_streaming.hpp"
#include "exposure/torvane/tree_set_tables.hpp"
#include "exposure/torvane/tree_set_weighted.hpp"
#include "lca/indexed_load.hpp"
#include "queries/collection_queries.hpp"
#include "sylvex/tree_text.hpp"

namespace torvane::exposure {
namespace {

// The reference is borrowed from the object's own handle, so it holds only while `self` is alive.
// Code that must outlast the call, or that releases the interpreter lock, copies `fields.data`
// instead.
const TreeCollectionWithLCA& collection_of(PyObject* self) {
  return *reinterpret_cast<TreeSetObject*>(self)->fields.data;
}

// While a FIFO or device keeps the read waiting (and only then: the lock
// stays held), signal handlers run, as for any blocking call of Python's
// own; one that raises ends the load with its exception.
bool signal_raised(void*) { return PyErr_CheckSignals() != 0; }

// Every failure is the reader's LoadFailure, whose message is the one this
// constructor reports, or the exception of a signal handler.
SharedCollection load_collection(const std::string& path) {
  // Only the reading of the file is given the stop check; the parsing that follows takes none.
  // PyErr_CheckSignals runs handlers on the main thread alone and returns 0 elsewhere, so a load
  // on another thread is not ended this way.
  try {
    sylvex::TreeText text = sylvex::TreeText::from_file(path, StopCheck{&signal_raised, nullptr});
    return std::make_shared<const TreeCollectionWithLCA>(load_indexed_collection(text.bytes(), sylvex::ReadOptions{}));
  } catch (const sylvex::LoadFailure& failure) {
    // A cancelled read with a Python exception pending, such as KeyboardInterrupt, must surface as
    // that exception and not as a load failure. Both conditions are needed: any other failure is
    // rethrown unchanged for guarded to report.
    if (failure.problem() == sylvex::LoadProblem::cancelled && PyErr_Occurred()) throw PythonErrorAlreadySet{};
    throw;
  }
}

// Loading comes before allocation, so a bad argument or an unreadable file never leaves a
// half-built TreeSet behind. Only the collection is handed to the new object.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    PyObject* path_argument = parse_single_argument(args, kwargs, "O:TreeSet", "path");
    std::string path = convert_argument("path", [path_argument] { return convert_path(path_argument); });
    SharedCollection data = load_collection(path);
    // On failure the handle goes out of scope here and frees the collection.
    return reinterpret_cast<PyObject*>(
        allocate_instance<TreeSetObject>(reinterpret_cast<PyObject*>(type), std::move(data)));
  });
}

// This also decides truth testing, as the type has no bool slot: a TreeSet with zero trees is
// false in an `if`.
Py_ssize_t length(PyObject* self) noexcept { return static_cast<Py_ssize_t>(collection_of(self).tree_count()); }

// Reached through the mapping slot, so Python passes the key as written and does not add the
// length to a negative one: for `trees[-1]`, convert_index sees -1. The upper bound is not checked
// here; the converted id goes to new_single_tree together with the handle.
PyObject* subscript(PyObject* self, PyObject* key) noexcept {
  return guarded([&] {
    const std::size_t tree_id = convert_argument("id", [key] { return convert_index(key); });
    return new_single_tree(reinterpret_cast<TreeSetObject*>(self)->fields.data, tree_id).release();
  });
}

// The iterator is built from the collection's handle and not from this object, as in subscript.
PyObject* iterate(PyObject* self) noexcept {
  return guarded([&] { return new_tree_set_iterator(reinterpret_cast<TreeSetObject*>(self)->fields.data).release(); });
}

// The unnamed second parameter is null on every call, as METH_NOARGS prescribes.
PyObject* taxa(PyObject* self, PyObject*) noexcept {
  return guarded([&] { return str_list(collection_of(self).taxon_set().taxon_names).release(); });
}

// Bound to Python as tally_single_quintet; the Python method tally_quintets is
// tally_quintets_method. The template argument 5 fixes how many taxa are taken, and the names are
// resolved against the same collection that is then tallied. The text after the colon in the
// format is the function name Python puts in its argument errors, so it has to match the method
// table.
PyObject* tally_quintets(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] {
    const auto ids = taxon_ids_argument<5>(args, kwargs, "O:tally_single_quintet", collection_of(self).taxon_set());
    return int_list(tally_single_quintet(collection_of(self), ids)).release();
  });
}

// The four-taxon counterpart, bound as tally_single_quartet and likewise distinct from
// tally_quartets_method.
PyObject* tally_quartets(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] {
    const auto ids = taxon_ids_argument<4>(args, kwargs, "O:tally_single_quartet", collection_of(self).taxon_set());
    return int_list(tally_single_quartet(collection_of(self), ids)).release();
  });
}

// Takes five taxa and returns floats where the tallies return ints. The format string carries the
// published spelling, so argument errors name the method as callers know it.
PyObject* coalescence_times(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] {
    const auto ids =
        taxon_ids_argument<5>(args, kwargs, "O:coalesence_times_by_topology", collection_of(self).taxon_set());
    return float_list(coalescence_times_by_topology(collection_of(self), ids)).release();
  });
}

// Python's method objects point into this array, so it must keep static storage, and the null
// entry ends it. Entries with METH_CLASS receive the type as their first argument, not an
// instance, and must not read TreeSetObject fields from it. The part of a docstring before the
// `--` line becomes the method's text signature.
PyMethodDef methods[] = {
    {"from_newick", as_method(tree_set_from_newick), METH_CLASS | METH_VARARGS | METH_KEYWORDS, from_newick_doc},
    {"load", as_method(tree_set_load), METH_CLASS | METH_VARARGS | METH_KEYWORDS, load_doc},
    {"__reduce__", as_method(tree_set_reduce), METH_NOARGS, reduce_doc},
    {"contraction_summary", as_method(tree_set_contraction_summary), METH_NOARGS, contraction_summary_doc},
    {"_from_state", as_method(tree_set_from_state), METH_CLASS | METH_O, from_state_doc},
    {"taxa", as_method(taxa), METH_NOARGS, "taxa($self)\n--\n\n"},
    {"tally_single_quintet", as_method(tally_quintets), METH_VARARGS | METH_KEYWORDS,
     "tally_single_quintet($self, names)\n--\n\n"},
    {"tally_single_quartet", as_method(tally_quartets), METH_VARARGS | METH_KEYWORDS,
     "tally_single_quartet($self, names)\n--\n\n"},
    // The method's name is part of the published interface, spelling and all.
    {"coalesence_times_by_topology", as_method(coalescence_times), METH_VARARGS | METH_KEYWORDS,
     "coalesence_times_by_topology($self, names)\n--\n\n"},
    {"tally_quartets", as_method(tally_quartets_method), METH_VARARGS | METH_KEYWORDS, tally_quartets_doc},
    {"tally_quintets", as_method(tally_quintets_method), METH_VARARGS | METH_KEYWORDS, tally_quintets_doc},
    {"coalescence_profiles", as_method(coalescence_profiles_method), METH_VARARGS | METH_KEYWORDS,
     coalescence_profiles_doc},
    {"quartet_table", as_method(quartet_table_method), METH_VARARGS | METH_KEYWORDS, quartet_table_doc},
    {"quintet_table", as_method(quintet_table_method), METH_VARARGS | METH_KEYWORDS, quintet_table_doc},
    {"tree_facts", as_method(tree_facts_method), METH_NOARGS, tree_facts_doc},
    {"trees_holding", as_method(trees_holding_method), METH_NOARGS, trees_holding_doc},
    {"branch_quartets", as_method(branch_quartets_method), METH_VARARGS | METH_KEYWORDS, branch_quartets_doc},
    {"tripartition_quartets", as_method(tripartition_quartets_method), METH_VARARGS | METH_KEYWORDS,
     tripartition_quartets_doc},
    {"read_names", as_method(tree_set_read_names), METH_CLASS | METH_VARARGS | METH_KEYWORDS, read_names_doc},
    {"stream_quartet_table", as_method(stream_quartet_table_method), METH_CLASS | METH_VARARGS | METH_KEYWORDS,
     stream_quartet_table_doc},
    {"stream_weighted_quartet_table", as_method(stream_weighted_quartet_table_method),
     METH_CLASS | METH_VARARGS | METH_KEYWORDS, stream_weighted_quartet_table_doc},
    {"stream_weighted_quartets", as_method(stream_weighted_quartets_method), METH_CLASS | METH_VARARGS | METH_KEYWORDS,
     stream_weighted_quartets_doc},
    {"stream_quintet_table", as_method(stream_quintet_table_method), METH_CLASS | METH_VARARGS | METH_KEYWORDS,
     stream_quintet_table_doc},
    {nullptr, nullptr, 0, nullptr},
};

// There are no sequence slots, so iter() has no index-based fallback and depends on Py_tp_iter.
// The zero slot ends the list.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(construct)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate_instance<TreeSetObject>)},
    {Py_mp_length, reinterpret_cast<void*>(length)},
    {Py_mp_subscript, reinterpret_cast<void*>(subscript)},
    {Py_tp_iter, reinterpret_cast<void*>(iterate)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// The default flags leave out Py_TPFLAGS_BASETYPE, so Python code cannot subclass TreeSet, and
// Py_TPFLAGS_HAVE_GC, so the cycle collector does not track instances. A Python reference added to
// the fields would change that second choice.
PyType_Spec definition = {"torvane.TreeSet", sizeof(TreeSetObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

// The static is initialised once, on the first call; if its constructor throws, the next call
// tries again.
PyObject* tree_set_type() {
  static ProcessType type(definition);
  return type.get();
}

}  // namespace torvane::exposure
