#pragma once

#include <Python.h>

#include <cstdint>
#include <string>

#include "sylvex/load_failure.hpp"

namespace torvane::exposure {

// Sets the exception that ordinary Python code raises for a failed load:
// the OSError subclass of the errno (with `filename`, as open() gives it)
// when the file cannot be opened or read, ValueError naming the line for
// content, nothing new when the load stopped for a signal whose handler's
// exception is already set.
void raise_load_failure(const sylvex::LoadFailure& failure, PyObject* filename) noexcept;

// "<what>: no label of the text's N internal branches reads as a support",
// then `consequence`, what the first label was, and a hint where it is
// slash-separated and no field was chosen: the one message of contraction
// and weighing.
std::string unread_supports_message(const std::string& what, const std::string& consequence, std::uint64_t branches,
                                    const std::string& first_label, unsigned support_field);

}  // namespace torvane::exposure
