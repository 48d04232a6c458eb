#include <Python.h>

static PyModuleDef torvane_module = {PyModuleDef_HEAD_INIT, "torvane", "placeholder", 0, nullptr, nullptr, nullptr, nullptr, nullptr};
PyMODINIT_FUNC PyInit_torvane(void) { return PyModule_Create(&torvane_module); }
