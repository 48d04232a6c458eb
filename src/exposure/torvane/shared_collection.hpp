#pragma once

#include <memory>

#include "lca/tree_collection_with_lca.hpp"

namespace torvane::exposure {

// The one handle through which every Python object reads a loaded
// collection. Its count is atomic, because objects may be destroyed on any
// thread that holds the interpreter lock.
using SharedCollection = std::shared_ptr<const TreeCollectionWithLCA>;

}  // namespace torvane::exposure
