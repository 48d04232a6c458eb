#pragma once

#include <Python.h>

#include "sylvex/load_failure.hpp"

namespace torvane::exposure {

// Sets the exception that ordinary Python code raises for a failed load:
// the OSError subclass of the errno (with `filename`, as open() gives it)
// when the file cannot be opened or read, ValueError naming the line for
// content, nothing new when the load stopped for a signal whose handler's
// exception is already set.
void raise_load_failure(const sylvex::LoadFailure& failure, PyObject* filename) noexcept;

}  // namespace torvane::exposure
