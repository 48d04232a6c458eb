#include "exposure/torvane/tree_set_loading.hpp"

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "exposure/shared/arguments.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/heap_type.hpp"
#include "exposure/shared/signal_stop_check.hpp"
#include "exposure/shared/utf8_text.hpp"
#include "exposure/torvane/load_errors.hpp"
#include "exposure/torvane/tree_set.hpp"
#include "lca/indexed_load.hpp"
#include "sylvex/tree_text.hpp"

namespace torvane::exposure {

// None, or a number that is not NaN.
static std::optional<double> convert_threshold(PyObject* value, const char* parameter) {
  if (value == nullptr || value == Py_None) return std::nullopt;
  const double threshold = convert_argument(parameter, [value] {
    const double converted = PyFloat_AsDouble(value);
    if (converted == -1.0 && PyErr_Occurred()) throw PythonErrorAlreadySet{};
    return converted;
  });
  if (std::isnan(threshold)) {
    raise_usage_error(std::string(parameter) + " must not be NaN");
  }
  return threshold;
}

// None (0: the whole label), or the number of a field from 1.
static unsigned convert_support_field(PyObject* value) {
  if (value == nullptr || value == Py_None) return 0;
  const long field = convert_argument("support_field", [value] {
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
  if (field < 1 || field > 64) {
    raise_usage_error("support_field must be a field number from 1 to 64, got " + std::to_string(field));
  }
  return static_cast<unsigned>(field);
}

// None (refused when strict, the later leaf otherwise), "error" or "last".
static bool convert_repeated_labels(PyObject* value, bool strict) {
  if (value == nullptr || value == Py_None) return strict;
  if (PyUnicode_Check(value)) {
    if (PyUnicode_CompareWithASCIIString(value, "error") == 0) return true;
    if (PyUnicode_CompareWithASCIIString(value, "last") == 0) return false;
  }
  const PyRef shown =
      PyRef::steal_or_throw(PyUnicode_FromFormat("repeated_labels must be 'error' or 'last', got %R", value));
  set_usage_error(shown.get());
  throw PythonErrorAlreadySet{};
}

sylvex::ReadOptions convert_options(const LoadArguments& arguments) {
  sylvex::ReadOptions options;
  options.strict = arguments.strict != 0;
  options.parse.contract_support = convert_threshold(arguments.contract_support, "contract_support");
  options.parse.contract_length = convert_threshold(arguments.contract_length, "contract_length");
  options.parse.support_field = convert_support_field(arguments.support_field);
  options.parse.refuse_repeated_labels = convert_repeated_labels(arguments.repeated_labels, options.strict);
  return options;
}

static std::string shortest(double value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

static void warn(const std::string& message) { throw_if_failed(PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1)); }

// A support limit that read no support at all is a ValueError when strict
// and a warning otherwise; one at or above every support read contracted
// every supported branch, which is seldom what was meant, and warns.
static void check_supports(const sylvex::ReadOptions& options, const sylvex::ReadReport& report) {
  if (!options.parse.contract_support) return;
  const sylvex::ContractionSummary& seen = report.contraction;
  const double limit = *options.parse.contract_support;
  if (seen.branches > 0 && seen.supports == 0) {
    const std::string message = unread_supports_message("contract_support", "", seen.branches,
                                                        report.unread_support_label, options.parse.support_field);
    if (options.strict) raise_input_error(message);
    warn(message);
  } else if (seen.supports > 0 && limit >= seen.max_support) {
    warn("contract_support=" + shortest(limit) + " is at or above every support in the text (the largest is " +
         shortest(seen.max_support) + "): all " + std::to_string(seen.supports) + " supported branches of " +
         std::to_string(seen.branches) + " were contracted");
  }
}

sylvex::TaxonSet convert_known_taxa(PyObject* taxa) {
  sylvex::TaxonSet known;
  if (taxa == nullptr || taxa == Py_None) return known;
  const PyRef iterator = PyRef::steal(PyUnicode_Check(taxa) || PyBytes_Check(taxa) ? nullptr : PyObject_GetIter(taxa));
  if (!iterator) {
    PyErr_Clear();
    const PyRef name =
        PyRef::steal_or_throw(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(taxa)), "__name__"));
    PyErr_Format(PyExc_TypeError, "argument 'taxa': expected an iterable of str, got %U", name.get());
    throw PythonErrorAlreadySet{};
  }
  std::size_t number = 0;
  while (const PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (!PyUnicode_Check(item.get())) {
      const PyRef name =
          PyRef::steal_or_throw(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(item.get())), "__name__"));
      PyErr_Format(PyExc_TypeError, "argument 'taxa': item %zu is %U, expected str", number, name.get());
      throw PythonErrorAlreadySet{};
    }
    Utf8Text name;
    name.assign(item.get());
    if (known.request(name.view()) != number) {
      const PyRef shown = PyRef::steal_or_throw(
          PyUnicode_FromFormat("argument 'taxa': item %zu, %R, is named twice", number, item.get()));
      set_usage_error(shown.get());
      throw PythonErrorAlreadySet{};
    }
    ++number;
  }
  if (PyErr_Occurred()) throw PythonErrorAlreadySet{};
  return known;
}

namespace {

// The bytes of from_newick's text, which must stay put while the lock is
// released: a str encoded (lone surrogates pass, to be refused as a line
// that is not UTF-8), bytes as they are, the items of an iterable joined as
// lines, each without one final line ending.
class TextArgument {
 public:
  explicit TextArgument(PyObject* text) {
    if (PyUnicode_Check(text)) {
      hold(PyRef::steal_or_throw(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass")));
    } else if (PyBytes_Check(text)) {
      hold(PyRef::borrow(text));
    } else if (PyByteArray_Check(text)) {
      joined_.assign(PyByteArray_AsString(text), static_cast<std::size_t>(PyByteArray_Size(text)));
      view_ = joined_;
    } else {
      join_lines(text);
    }
  }

  std::string_view view() const noexcept { return view_; }

 private:
  void hold(PyRef bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    throw_if_failed(PyBytes_AsStringAndSize(bytes.get(), &data, &size));
    bytes_ = std::move(bytes);
    view_ = std::string_view(data, static_cast<std::size_t>(size));
  }

  void join_lines(PyObject* lines) {
    PyRef iterator = PyRef::steal(PyObject_GetIter(lines));
    if (!iterator) {
      PyErr_Clear();
      const PyRef name =
          PyRef::steal_or_throw(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(lines)), "__name__"));
      PyErr_Format(PyExc_TypeError, "argument 'text': expected str, bytes or an iterable of str, got %U", name.get());
      throw PythonErrorAlreadySet{};
    }
    std::size_t number = 0;
    while (PyRef line = PyRef::steal(PyIter_Next(iterator.get()))) {
      ++number;
      if (!PyUnicode_Check(line.get())) {
        const PyRef name =
            PyRef::steal_or_throw(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(line.get())), "__name__"));
        PyErr_Format(PyExc_TypeError, "argument 'text': item %zu is %U, expected str", number - 1, name.get());
        throw PythonErrorAlreadySet{};
      }
      const PyRef encoded = PyRef::steal_or_throw(PyUnicode_AsEncodedString(line.get(), "utf-8", "surrogatepass"));
      char* data = nullptr;
      Py_ssize_t size = 0;
      throw_if_failed(PyBytes_AsStringAndSize(encoded.get(), &data, &size));
      std::string_view text(data, static_cast<std::size_t>(size));
      if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      if (text.find('\n') != std::string_view::npos) {
        raise_input_error("line " + std::to_string(number) + ": an item holds more than one line");
      }
      if (number > 1) joined_ += '\n';
      joined_.append(text);
      // A long list runs no Python code between items that would answer Ctrl-C.
      if (number % 65536 == 0) throw_if_failed(PyErr_CheckSignals());
    }
    if (PyErr_Occurred()) throw PythonErrorAlreadySet{};
    // A last empty item is a line of its own, as an empty last line of a file is not.
    if (number > 0 && (joined_.empty() || joined_.back() == '\n')) joined_ += '\n';
    view_ = joined_;
  }

  PyRef bytes_;
  std::string joined_;
  std::string_view view_;
};

// Reads, parses and indexes with the lock released, stopping for a signal.
// The collection is nobody else's until it is returned.
SharedCollection load_released(sylvex::TreeText (*open)(std::string_view, StopCheck), std::string_view what,
                               const sylvex::ReadOptions& options, sylvex::TaxonSet known_taxa) {
  ReleasedInterpreterLock lock;
  SignalStopCheck stop(lock);
  sylvex::TreeText text = open(what, stop.hook());
  return std::make_shared<const TreeCollectionWithLCA>(
      load_indexed_collection(text.bytes(), options, stop.hook(), std::move(known_taxa)));
}

// The loaded TreeSet, with what contraction saw when an option asked for it.
PyObject* new_tree_set(PyObject* type, SharedCollection data, const sylvex::ReadOptions& options,
                       const sylvex::ReadReport& report) {
  check_supports(options, report);
  std::optional<sylvex::ContractionSummary> contraction;
  if (options.parse.contract_support || options.parse.contract_length) contraction = report.contraction;
  return reinterpret_cast<PyObject*>(allocate_instance<TreeSetObject>(type, std::move(data), contraction));
}

PyRef number_or_none(double value) {
  if (std::isnan(value)) return PyRef::borrow(Py_None);
  return PyRef::steal_or_throw(PyFloat_FromDouble(value));
}

void set_item(PyObject* dict, const char* key, PyRef value) {
  throw_if_failed(PyDict_SetItemString(dict, key, value.get()));
}

PyRef count(std::uint64_t value) { return PyRef::steal_or_throw(PyLong_FromUnsignedLongLong(value)); }

}  // namespace

PyObject* tree_set_from_newick(PyObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded(
      [&]() -> PyObject* {
        PyObject* text = nullptr;
        LoadArguments given;
        char* keywords[] = {const_cast<char*>("text"),
                            const_cast<char*>("taxa"),
                            const_cast<char*>("strict"),
                            const_cast<char*>("contract_support"),
                            const_cast<char*>("contract_length"),
                            const_cast<char*>("support_field"),
                            const_cast<char*>("repeated_labels"),
                            nullptr};
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OpOOOO:from_newick", keywords, &text, &given.taxa,
                                         &given.strict, &given.contract_support, &given.contract_length,
                                         &given.support_field, &given.repeated_labels)) {
          throw PythonErrorAlreadySet{};
        }
        sylvex::ReadOptions options = convert_options(given);
        sylvex::ReadReport report;
        options.report = &report;
        sylvex::TaxonSet known_taxa = convert_known_taxa(given.taxa);
        const TextArgument bytes(text);
        SharedCollection data =
            load_released([](std::string_view view, StopCheck) { return sylvex::TreeText::from_memory(view); },
                          bytes.view(), options, std::move(known_taxa));
        return new_tree_set(type, std::move(data), options, report);
      },
      [](const sylvex::LoadFailure& failure) { raise_load_failure(failure, nullptr); });
}

PyObject* tree_set_load(PyObject* type, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* path = nullptr;
  return guarded(
      [&]() -> PyObject* {
        LoadArguments given;
        char* keywords[] = {const_cast<char*>("path"),
                            const_cast<char*>("taxa"),
                            const_cast<char*>("strict"),
                            const_cast<char*>("contract_support"),
                            const_cast<char*>("contract_length"),
                            const_cast<char*>("support_field"),
                            const_cast<char*>("repeated_labels"),
                            nullptr};
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OpOOOO:load", keywords, &path, &given.taxa, &given.strict,
                                         &given.contract_support, &given.contract_length, &given.support_field,
                                         &given.repeated_labels)) {
          throw PythonErrorAlreadySet{};
        }
        const std::string file = convert_argument("path", [&] { return convert_path_like(path); });
        sylvex::ReadOptions options = convert_options(given);
        sylvex::ReadReport report;
        options.report = &report;
        sylvex::TaxonSet known_taxa = convert_known_taxa(given.taxa);
        SharedCollection data = load_released(
            [](std::string_view name, StopCheck stop) { return sylvex::TreeText::from_file(std::string(name), stop); },
            file, options, std::move(known_taxa));
        return new_tree_set(type, std::move(data), options, report);
      },
      [&](const sylvex::LoadFailure& failure) { raise_load_failure(failure, path); });
}

PyObject* tree_set_contraction_summary(PyObject* self, PyObject*) noexcept {
  return guarded([&]() -> PyObject* {
    const auto& contraction = reinterpret_cast<TreeSetObject*>(self)->fields.contraction;
    if (!contraction) return PyRef::borrow(Py_None).release();
    PyRef dict = PyRef::steal_or_throw(PyDict_New());
    set_item(dict.get(), "branches", count(contraction->branches));
    set_item(dict.get(), "contracted", count(contraction->contracted));
    set_item(dict.get(), "supports", count(contraction->supports));
    set_item(dict.get(), "lengths", count(contraction->lengths));
    set_item(dict.get(), "min_support", number_or_none(contraction->min_support));
    set_item(dict.get(), "max_support", number_or_none(contraction->max_support));
    return dict.release();
  });
}

}  // namespace torvane::exposure
