/*
 * Converts the raw reading arguments into sylvex::ReadOptions, taking both a missing argument and
 * None as the default. The conversions run one after another, so the first bad argument is the one
 * reported.
 */
#include "exposure/torvane/load_options.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "exposure/shared/arguments.hpp"
#include "exposure/shared/error_boundary.hpp"

namespace torvane::exposure {
namespace {

// None, or a number that is not NaN.
std::optional<double> convert_threshold(PyObject* value, const char* parameter) {
  if (value == nullptr || value == Py_None) return std::nullopt;
  const double threshold = convert_argument(parameter, [value] {
    const double converted = PyFloat_AsDouble(value);
    // -1.0 is a valid number as well as the error value, so only a pending exception tells the two
    // apart.
    if (converted == -1.0 && PyErr_Occurred()) throw PythonErrorAlreadySet{};
    return converted;
  });
  // Every ordered comparison with NaN is false, so it could not work as a limit.
  if (std::isnan(threshold)) {
    raise_usage_error(std::string(parameter) + " must not be NaN");
  }
  return threshold;
}

// None (0: the whole label), or the number of a field from 1.
unsigned convert_support_field(PyObject* value) {
  if (value == nullptr || value == Py_None) return 0;
  const long field = convert_argument("support_field", [value] {
    // PyLong_AsLong alone would also take objects that merely have __index__. A bool still passes,
    // being an int: True means field 1.
    if (!PyLong_Check(value)) {
      const PyRef name =
          PyRef::steal_or_throw(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__name__"));
      PyErr_Format(PyExc_TypeError, "expected int or None, got %U", name.get());
      throw PythonErrorAlreadySet{};
    }
    const long converted = PyLong_AsLong(value);
    if (converted == -1 && PyErr_Occurred()) throw PythonErrorAlreadySet{};
    return converted;
  });
  // A given 0 is refused although 0 is the internal value for the whole label; None is how a
  // caller asks for that.
  if (field < 1 || field > 64) {
    raise_usage_error("support_field must be a field number from 1 to 64, got " + std::to_string(field));
  }
  return static_cast<unsigned>(field);
}

// None (refused when strict, the later leaf otherwise), "error" or "last".
bool convert_repeated_labels(PyObject* value, bool strict) {
  if (value == nullptr || value == Py_None) return strict;
  if (PyUnicode_Check(value)) {
    if (PyUnicode_CompareWithASCIIString(value, "error") == 0) return true;
    if (PyUnicode_CompareWithASCIIString(value, "last") == 0) return false;
  }
  // Reached by unknown strings and by values of other types alike; %R shows either one.
  const PyRef shown =
      PyRef::steal_or_throw(PyUnicode_FromFormat("repeated_labels must be 'error' or 'last', got %R", value));
  set_usage_error(shown.get());
  throw PythonErrorAlreadySet{};
}

}  // namespace

sylvex::ReadOptions convert_options(const LoadArguments& arguments) {
  sylvex::ReadOptions options;
  options.strict = arguments.strict != 0;
  options.parse.contract_support = convert_threshold(arguments.contract_support, "contract_support");
  options.parse.contract_length = convert_threshold(arguments.contract_length, "contract_length");
  options.parse.support_field = convert_support_field(arguments.support_field);
  // Must follow the assignment of options.strict, which decides the default for repeated labels.
  options.parse.refuse_repeated_labels = convert_repeated_labels(arguments.repeated_labels, options.strict);
  return options;
}

}  // namespace torvane::exposure
