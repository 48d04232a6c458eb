/*
 * Builds new Python lists and topology codes from native query results, and throws when Python
 * cannot create an object. The three list functions share list_of and differ only in how one value
 * is converted.
 */
#include "exposure/torvane/results.hpp"

namespace torvane::exposure {
namespace {

template <class Value, class Convert>
PyRef list_of(std::span<const Value> values, Convert convert) {
  PyRef list = PyRef::steal_or_throw(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // If this throws, the list is released with its remaining slots still null, which a list
    // allows.
    PyRef item = PyRef::steal_or_throw(convert(values[i]));
    // PyList_SetItem takes the item over, even when it fails.
    throw_if_failed(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release()));
  }
  return list;
}

}  // namespace

PyRef int_list(std::span<const std::size_t> values) {
  return list_of(values, [](std::size_t value) { return PyLong_FromSize_t(value); });
}

PyRef float_list(std::span<const double> values) {
  return list_of(values, [](double value) { return PyFloat_FromDouble(value); });
}

PyRef str_list(std::span<const std::string> utf8_texts) {
  return list_of(utf8_texts, [](const std::string& text) {
    // The null error handler means strict decoding, so bytes that are not UTF-8 raise
    // UnicodeDecodeError.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  });
}

PyRef code_or_none(std::optional<TopologyCode> code) {
  // No code becomes None, which keeps it apart from a code of 0.
  if (!code) return PyRef::borrow(Py_None);
  return PyRef::steal_or_throw(PyLong_FromLong(*code));
}

}  // namespace torvane::exposure
