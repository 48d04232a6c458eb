#pragma once

#include <Python.h>

#include <cstddef>

#include "exposure/shared/py_ref.hpp"
#include "exposure/torvane/shared_collection.hpp"

namespace torvane::exposure {

// Iterates the trees of a TreeSet in file order, ending after the last one.
struct TreeSetIteratorObject {
  PyObject_HEAD struct Fields {
    SharedCollection data;
    std::size_t next_tree_id;
  };
  Fields fields;
};

PyRef new_tree_set_iterator(const SharedCollection& data);

}  // namespace torvane::exposure
