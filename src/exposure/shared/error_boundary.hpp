#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "exposure/shared/py_ref.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/load_failure.hpp"

namespace torvane::exposure {

// The exception classes of both modules, defined once by the torvane module
// and exposed as its attributes: TorvaneError, the internal error, derives
// directly from BaseException, so `except Exception` does not swallow it;
// InputError (input that does not read: a file, a line, a taxon the trees
// lack) and UsageError (an argument no input could satisfy) are ValueErrors,
// so code that catches ValueError keeps working.
void create_error_types(PyObject* module);

// Takes the classes from the torvane module, for torvane_tools._native:
// its failures are then the same classes the counting module raises.
void adopt_error_types();

// Sets InputError or UsageError with `message` (ValueError before the
// classes exist).
void set_input_error(PyObject* message) noexcept;
void set_usage_error(PyObject* message) noexcept;

// Set InputError or UsageError with `message` and throw PythonErrorAlreadySet.
[[noreturn]] void raise_input_error(const std::string& message);
[[noreturn]] void raise_usage_error(const std::string& message);

// Sets the internal-error exception and writes a short report of the
// message and where it arose to standard error.
void raise_internal_error(const sylvex::InternalError& error) noexcept;

// The failure-value convention of each CPython entry-point signature.
template <class Result>
constexpr Result failure_value() noexcept {
  if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else {
    return static_cast<Result>(-1);
  }
}

// Runs one entry point's body and turns every C++ failure into a Python
// exception; nothing escapes into the interpreter. This is the only place
// where C++ errors become Python ones. A failed load is reported by
// `report_load_failure`, which must set an exception.
template <class Body, class ReportLoadFailure>
auto guarded(Body&& body, ReportLoadFailure&& report_load_failure) noexcept -> decltype(body()) {
  using Result = decltype(body());
  try {
    return body();
  } catch (const PythonErrorAlreadySet&) {
  } catch (const sylvex::LoadFailure& failure) {
    report_load_failure(failure);
  } catch (const sylvex::InternalError& error) {
    raise_internal_error(error);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    raise_internal_error(sylvex::InternalError(error.what()));
  } catch (...) {
    raise_internal_error(sylvex::InternalError("Unknown C++ exception"));
  }
  return failure_value<Result>();
}

// The boundary of every entry point whose failures, a failed load
// included, are the module's internal error.
template <class Body>
auto guarded(Body&& body) noexcept -> decltype(body()) {
  return guarded(std::forward<Body>(body), [](const sylvex::LoadFailure& failure) { raise_internal_error(failure); });
}

}  // namespace torvane::exposure
