/*
 * Defines the Python type torvane.SingleTree, which answers queries about one tree of a loaded
 * collection. Its three query methods follow one path: read the handle and tree id from the
 * object, turn the names into taxon ids with the collection's own taxon set, run the query and
 * convert its result. The object shares ownership of the collection, so it stays usable after the
 * other handles are gone.
 */
#include "exposure/torvane/single_tree.hpp"

#include "exposure/shared/arguments.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/heap_type.hpp"
#include "exposure/torvane/results.hpp"
#include "exposure/torvane/tree_set_facts.hpp"
#include "queries/single_tree_queries.hpp"

namespace torvane::exposure {
namespace {

const SingleTreeObject::Fields& fields_of(PyObject* self) { return reinterpret_cast<SingleTreeObject*>(self)->fields; }

PyObject* retrieve_quintet_type(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] {
    const auto& tree = fields_of(self);
    const auto ids = taxon_ids_argument<5>(args, kwargs, "O:retrieve_quintet_type", tree.data->taxon_set());
    // The torvane:: prefix names the query over the collection, not this wrapper of the same name.
    return code_or_none(torvane::retrieve_quintet_type(*tree.data, tree.tree_id, ids)).release();
  });
}

PyObject* retrieve_quartet_type(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] {
    const auto& tree = fields_of(self);
    const auto ids = taxon_ids_argument<4>(args, kwargs, "O:retrieve_quartet_type", tree.data->taxon_set());
    return code_or_none(torvane::retrieve_quartet_type(*tree.data, tree.tree_id, ids)).release();
  });
}

PyObject* retrieve_all_pairs_distance(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] {
    const auto& tree = fields_of(self);
    const auto ids = taxon_ids_argument<5>(args, kwargs, "O:retrieve_all_pairs_distance", tree.data->taxon_set());
    const auto distances = torvane::retrieve_all_pairs_distance(*tree.data, tree.tree_id, ids);
    // A query without distances gives None rather than an empty list.
    if (!distances) return PyRef::borrow(Py_None).release();
    return float_list(*distances).release();
  });
}

// The "--" line after each signature lets Python show it as the method's text signature.
PyMethodDef methods[] = {
    {"retrieve_quintet_type", as_method(retrieve_quintet_type), METH_VARARGS | METH_KEYWORDS,
     "retrieve_quintet_type($self, names)\n--\n\n"},
    {"retrieve_quartet_type", as_method(retrieve_quartet_type), METH_VARARGS | METH_KEYWORDS,
     "retrieve_quartet_type($self, names)\n--\n\n"},
    {"retrieve_all_pairs_distance", as_method(retrieve_all_pairs_distance), METH_VARARGS | METH_KEYWORDS,
     "retrieve_all_pairs_distance($self, names)\n--\n\n"},
    {"taxa", as_method(single_tree_taxa_method), METH_NOARGS, single_tree_taxa_doc},
    {"newick", as_method(single_tree_newick_method), METH_NOARGS, single_tree_newick_doc},
    {nullptr, nullptr, 0, nullptr},
};

// Fields holds a shared_ptr, so the type needs a deallocator that knows the struct. Merely freeing
// the memory would skip the destructor, and the collection's count would never fall.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate_instance<SingleTreeObject>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// Without the base-type flag Python code cannot subclass this type.
PyType_Spec definition = {"torvane.SingleTree", sizeof(SingleTreeObject), 0, Py_TPFLAGS_DEFAULT, slots};

ProcessType single_tree_type(definition);

}  // namespace

PyRef new_single_tree(const SharedCollection& data, std::size_t tree_id) {
  SingleTreeObject* tree = allocate_instance<SingleTreeObject>(single_tree_type.get(), data, tree_id);
  if (tree == nullptr) {
    // The pending Python error is dropped because the InternalError thrown next takes its place.
    PyErr_Clear();
    throw sylvex::InternalError("Could not allocate a SingleTree");
  }
  // The new object's only reference passes to the PyRef.
  return PyRef::steal(reinterpret_cast<PyObject*>(tree));
}

}  // namespace torvane::exposure
