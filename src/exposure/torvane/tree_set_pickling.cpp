/*
 * Turns a TreeSet into bytes and back for pickle. One method serialises the shared collection and
 * pairs the bytes with the type's _from_state; the other builds a new collection from such bytes
 * and wraps it in a new instance. Both do the long work without the interpreter lock and make
 * Python objects only while holding it. Contraction figures are not passed to the rebuilt object.
 */
#include "exposure/torvane/tree_set_pickling.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/heap_type.hpp"
#include "exposure/shared/interpreter_lock.hpp"
#include "exposure/shared/py_ref.hpp"
#include "exposure/torvane/load_errors.hpp"
#include "exposure/torvane/tree_set.hpp"
#include "lca/collection_state.hpp"

namespace torvane::exposure {

PyObject* tree_set_reduce(PyObject* self, PyObject*) noexcept {
  return guarded([&]() -> PyObject* {
    const SharedCollection& data = reinterpret_cast<TreeSetObject*>(self)->fields.data;
    std::string state;
    {
      // The caller's reference to self keeps the collection alive meanwhile, and the shared
      // collection is const.
      ReleasedInterpreterLock lock;
      state = collection_state(*data);
    }
    const PyRef bytes =
        PyRef::steal_or_throw(PyBytes_FromStringAndSize(state.data(), static_cast<Py_ssize_t>(state.size())));
    // Looked up on the object's own type, so an instance of a subclass is rebuilt as that
    // subclass.
    const PyRef rebuild =
        PyRef::steal_or_throw(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "_from_state"));
    // Gives (rebuild, (bytes,)): the inner tuple is the argument list pickle calls rebuild with.
    return PyRef::steal_or_throw(Py_BuildValue("(O(O))", rebuild.get(), bytes.get())).release();
  });
}

PyObject* tree_set_from_state(PyObject* type, PyObject* state) noexcept {
  return guarded(
      [&]() -> PyObject* {
        // Only bytes will do: their content cannot change while it is read without the lock.
        if (!PyBytes_Check(state)) {
          PyErr_SetString(PyExc_TypeError, "argument 'state': expected bytes");
          throw PythonErrorAlreadySet{};
        }
        char* data = nullptr;
        Py_ssize_t size = 0;
        throw_if_failed(PyBytes_AsStringAndSize(state, &data, &size));
        SharedCollection collection;
        {
          // The bytes object is held by the caller for the whole call.
          ReleasedInterpreterLock lock;
          collection = std::make_shared<const TreeCollectionWithLCA>(
              collection_from_state(std::string_view(data, static_cast<std::size_t>(size))));
        }
        return reinterpret_cast<PyObject*>(allocate_instance<TreeSetObject>(type, std::move(collection)));
      },
      [](const sylvex::LoadFailure& failure) { raise_load_failure(failure, nullptr); });
}

}  // namespace torvane::exposure
