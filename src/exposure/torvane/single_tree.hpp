#pragma once

#include <Python.h>

#include <cstddef>

#include "exposure/shared/py_ref.hpp"
#include "exposure/torvane/shared_collection.hpp"

namespace torvane::exposure {

// One tree of a loaded collection: a further handle to the collection and a
// tree id, which is stored as given and checked only when queried.
struct SingleTreeObject {
  PyObject_HEAD struct Fields {
    SharedCollection data;
    std::size_t tree_id;
  };
  Fields fields;
};

// A new SingleTree; the type is created on first need.
PyRef new_single_tree(const SharedCollection& data, std::size_t tree_id);

}  // namespace torvane::exposure
