/*
 * Walks a shared collection by tree id and wraps each id in a new SingleTree. The iterator holds
 * its own share of the collection, so it outlives the TreeSet it came from. Its only state besides
 * that is the next id, and instances come from new_tree_set_iterator.
 */
#include "exposure/torvane/tree_set_iterator.hpp"

#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/heap_type.hpp"
#include "exposure/torvane/single_tree.hpp"

namespace torvane::exposure {
namespace {

PyObject* iterate_self(PyObject* self) noexcept {
  // tp_iter must return a new reference; as it is the same object, a second iter() goes on from
  // the current position.
  Py_INCREF(self);
  return self;
}

// Returns nullptr without an exception set at the end, which CPython reads
// as StopIteration.
PyObject* next_tree(PyObject* self) noexcept {
  return guarded([&]() -> PyObject* {
    auto& fields = reinterpret_cast<TreeSetIteratorObject*>(self)->fields;
    if (fields.next_tree_id >= fields.data->tree_count()) return nullptr;
    PyRef tree = new_single_tree(fields.data, fields.next_tree_id);
    // The id moves only once the tree exists, so a failure above does not skip a tree.
    ++fields.next_tree_id;
    return tree.release();
  });
}

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate_instance<TreeSetIteratorObject>)},
    {Py_tp_iter, reinterpret_cast<void*>(iterate_self)},
    {Py_tp_iternext, reinterpret_cast<void*>(next_tree)},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE, Python code cannot subclass the type.
PyType_Spec definition = {"torvane.TreeSetIterator", sizeof(TreeSetIteratorObject), 0, Py_TPFLAGS_DEFAULT, slots};

ProcessType tree_set_iterator_type(definition);

}  // namespace

PyRef new_tree_set_iterator(const SharedCollection& data) {
  auto* iterator = allocate_instance<TreeSetIteratorObject>(tree_set_iterator_type.get(), data, std::size_t{0});
  if (iterator == nullptr) throw PythonErrorAlreadySet{};
  return PyRef::steal(reinterpret_cast<PyObject*>(iterator));
}

}  // namespace torvane::exposure
