/*
 * Turns a failed load into the Python exception its caller sees, and words the message for labels
 * that hold no support. raise_load_failure only sets the exception and returns, so its caller
 * still has to report the failure to Python.
 */
#include "exposure/torvane/load_errors.hpp"

#include <cerrno>

#include "exposure/shared/error_boundary.hpp"

namespace torvane::exposure {

void raise_load_failure(const sylvex::LoadFailure& failure, PyObject* filename) noexcept {
  switch (failure.problem()) {
    case sylvex::LoadProblem::cancelled:
      // An exception from a signal handler is kept; KeyboardInterrupt is only the fallback.
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_KeyboardInterrupt, "");
      return;
    case sylvex::LoadProblem::cannot_open:
    case sylvex::LoadProblem::cannot_read:
      // The setter reads the global errno, so the stored value is put back first. ENOENT, for
      // example, gives FileNotFoundError.
      errno = failure.os_error();
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename);
      return;
    default:
      break;
  }
  // Decoded at its full length: a NUL quoted from the text stays in the message.
  const std::string& detail = failure.detail();
  PyObject* text = PyUnicode_DecodeUTF8(detail.data(), static_cast<Py_ssize_t>(detail.size()), "backslashreplace");
  if (text == nullptr) return;  // the decoder's MemoryError stays set instead
  if (failure.line() == 0) {
    set_input_error(text);
  } else {
    const PyRef numbered = PyRef::steal(PyUnicode_FromFormat("line %zu: %U", failure.line(), text));
    if (numbered) set_input_error(numbered.get());  // else the formatter's MemoryError stays set
  }
  Py_DECREF(text);
}

std::string unread_supports_message(const std::string& what, const std::string& consequence, std::uint64_t branches,
                                    const std::string& first_label, unsigned support_field) {
  std::string message = what + ": no label of the text's " + std::to_string(branches) +
                        " internal branches reads as a support" + consequence;
  if (first_label.empty()) return message + " (they have no labels)";
  message += " (the first is '" + first_label + "')";
  // The hint appears only while whole labels are read, for a first label such as '95/0.98'.
  if (support_field == 0 && first_label.find('/') != std::string::npos) {
    message += "; choose a field of these slash-separated labels with support_field=1 or 2";
  }
  return message;
}

}  // namespace torvane::exposure
