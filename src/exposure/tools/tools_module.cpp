// torvane_tools._native: the native helpers of the pure-Python package that
// are not methods of a tree collection (statistics over count tables, table
// text). Each group of functions lives in a file of its own and is added
// here by one call.
#include <Python.h>

#include "exposure/shared/cpu_config_functions.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/py_ref.hpp"
#include "exposure/tools/b_quartet_functions.hpp"
#include "exposure/tools/count_row_functions.hpp"
#include "exposure/tools/distance_tree_functions.hpp"
#include "exposure/tools/family_functions.hpp"
#include "exposure/tools/pair_sum_functions.hpp"
#include "exposure/tools/quartet_test_functions.hpp"
#include "exposure/tools/table_text_functions.hpp"
#include "exposure/tools/weighted_branch_functions.hpp"

namespace {

using torvane::exposure::PyRef;
using torvane::exposure::table_text_functions;
using torvane::exposure::throw_if_failed;

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "torvane_tools._native",
    "Native helpers of torvane_tools: statistics over quartet count tables, distance trees and table text.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* initialize() {
  // Its failures are the counting module's exception classes.
  torvane::exposure::adopt_error_types();
  PyRef module = PyRef::steal_or_throw(PyModule_Create(&module_definition));
  throw_if_failed(PyModule_AddFunctions(module.get(), torvane::exposure::cpu_config_functions()));
  throw_if_failed(PyModule_AddFunctions(module.get(), table_text_functions()));
  throw_if_failed(PyModule_AddFunctions(module.get(), torvane::exposure::quartet_test_functions()));
  throw_if_failed(PyModule_AddFunctions(module.get(), torvane::exposure::distance_tree_functions()));
  throw_if_failed(PyModule_AddFunctions(module.get(), torvane::exposure::b_quartet_functions()));
  throw_if_failed(PyModule_AddFunctions(module.get(), torvane::exposure::count_row_functions()));
  throw_if_failed(PyModule_AddFunctions(module.get(), torvane::exposure::family_functions()));
  throw_if_failed(PyModule_AddFunctions(module.get(), torvane::exposure::weighted_branch_functions()));
  throw_if_failed(PyModule_AddFunctions(module.get(), torvane::exposure::pair_sum_functions()));
  return module.release();
}

}  // namespace

PyMODINIT_FUNC PyInit__native(void) { return torvane::exposure::guarded(initialize); }
