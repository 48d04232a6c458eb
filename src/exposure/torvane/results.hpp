#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "exposure/shared/py_ref.hpp"
#include "lca/tree_lca.hpp"

namespace torvane::exposure {

// New Python objects for the results of the queries.
PyRef int_list(std::span<const std::size_t> values);
PyRef float_list(std::span<const double> values);
PyRef str_list(std::span<const std::string> utf8_texts);
PyRef code_or_none(std::optional<TopologyCode> code);

}  // namespace torvane::exposure
