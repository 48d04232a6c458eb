#pragma once

#include <Python.h>

#include "exposure/shared_collection.hpp"

namespace torvane::exposure {

// A loaded and indexed tree file. The only class Python code constructs.
struct TreeSetObject {
  PyObject_HEAD
  struct Fields {
    SharedCollection data;
  };
  Fields fields;
};

// The TreeSet type, created on first need and kept for the life of the
// process. Returns a borrowed reference.
PyObject* tree_set_type();

}  // namespace torvane::exposure
