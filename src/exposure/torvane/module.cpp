// The torvane extension module: creates the module and registers TreeSet and
// cpu_config().
#include <Python.h>

#include "exposure/shared/cpu_config_functions.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/py_ref.hpp"
#include "exposure/torvane/tree_set.hpp"

namespace {

using torvane::exposure::PyRef;
using torvane::exposure::PythonErrorAlreadySet;
using torvane::exposure::throw_if_failed;

// Holds no per-module state and no method table; initialize adds the functions and attributes
// itself.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "torvane",
    "Native-code Python module that tallies quartet and quintet topologies, and measures "
    "path lengths, over collections of rooted gene trees.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The module keeps process-wide types, so it is set up once per process.
bool initialized = false;

// The module stays in a PyRef until the last line, so a throw from any step releases the
// half-built module.
PyObject* initialize() {
  if (initialized) {
    PyErr_SetString(PyExc_ImportError, "torvane may only be initialized once per interpreter process");
    throw PythonErrorAlreadySet{};
  }
  PyRef module = PyRef::steal_or_throw(PyModule_Create(&module_definition));
  throw_if_failed(PyModule_AddFunctions(module.get(), torvane::exposure::cpu_config_functions()));
  torvane::exposure::create_error_types(module.get());
  PyObject* tree_set = torvane::exposure::tree_set_type();

  PyRef all = PyRef::steal(PyObject_GetAttrString(module.get(), "__all__"));
  // An __all__ that is already there is extended, not replaced. Only AttributeError means that it
  // is missing; other failures are passed on. The error is cleared before the list is made, since
  // Python calls should not start with an exception pending.
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonErrorAlreadySet{};
    PyErr_Clear();
    all = PyRef::steal_or_throw(PyList_New(0));
    throw_if_failed(PyObject_SetAttrString(module.get(), "__all__", all.get()));
  }
  const PyRef exported_name = PyRef::steal_or_throw(PyUnicode_FromString("TreeSet"));
  throw_if_failed(PyList_Append(all.get(), exported_name.get()));
  // The module takes its own reference to the type, so tree_set is not given away here.
  throw_if_failed(PyObject_SetAttrString(module.get(), "TreeSet", tree_set));
  const PyRef version = PyRef::steal_or_throw(PyUnicode_FromString(TORVANE_VERSION));
  throw_if_failed(PyObject_SetAttrString(module.get(), "__version__", version.get()));
  // Set only after every step has succeeded, so a failed import does not block a later attempt.
  initialized = true;
  return module.release();
}

}  // namespace

PyMODINIT_FUNC PyInit_torvane(void) { return torvane::exposure::guarded(initialize); }
