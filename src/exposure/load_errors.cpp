#include "exposure/load_errors.hpp"

#include <cerrno>

namespace torvane::exposure {

void raise_load_failure(const sylvex::LoadFailure& failure, PyObject* filename) noexcept {
  switch (failure.problem()) {
    case sylvex::LoadProblem::cancelled:
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_KeyboardInterrupt, "");
      return;
    case sylvex::LoadProblem::cannot_open:
    case sylvex::LoadProblem::cannot_read:
      errno = failure.os_error();
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename);
      return;
    default:
      break;
  }
  if (failure.line() == 0) {
    PyErr_SetString(PyExc_ValueError, failure.detail().c_str());
  } else {
    PyErr_Format(PyExc_ValueError, "line %zu: %s", failure.line(), failure.detail().c_str());
  }
}

}  // namespace torvane::exposure
