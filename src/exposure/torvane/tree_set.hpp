#pragma once

#include <Python.h>

#include <optional>

#include "exposure/torvane/shared_collection.hpp"
#include "sylvex/branch_contraction.hpp"

namespace torvane::exposure {

// A loaded and indexed tree file. The only class Python code constructs.
struct TreeSetObject {
  PyObject_HEAD struct Fields {
    SharedCollection data;
    // What contraction saw while TreeSet.load or from_newick read the
    // trees; none without a contraction option, or for other TreeSets.
    std::optional<sylvex::ContractionSummary> contraction;
  };
  Fields fields;
};

// The TreeSet type, created on first need and kept for the life of the
// process. Returns a borrowed reference.
PyObject* tree_set_type();

}  // namespace torvane::exposure
