#include "exposure/tree_set_loading.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "exposure/arguments.hpp"
#include "exposure/error_boundary.hpp"
#include "exposure/heap_type.hpp"
#include "exposure/load_errors.hpp"
#include "exposure/signal_stop_check.hpp"
#include "exposure/tree_set.hpp"
#include "exposure/utf8_text.hpp"
#include "lca/indexed_load.hpp"
#include "sylvex/tree_text.hpp"

namespace torvane::exposure {
namespace {

// None, or a number that is not NaN.
std::optional<double> convert_threshold(PyObject* value, const char* parameter) {
  if (value == nullptr || value == Py_None) return std::nullopt;
  const double threshold = convert_argument(parameter, [value] {
    const double converted = PyFloat_AsDouble(value);
    if (converted == -1.0 && PyErr_Occurred()) throw PythonErrorAlreadySet{};
    return converted;
  });
  if (std::isnan(threshold)) {
    PyErr_Format(PyExc_ValueError, "%s must not be NaN", parameter);
    throw PythonErrorAlreadySet{};
  }
  return threshold;
}

// The keyword-only options both class methods take.
sylvex::ReadOptions convert_options(int strict, PyObject* contract_support, PyObject* contract_length) {
  sylvex::ReadOptions options;
  options.strict = strict != 0;
  options.parse.contract_support = convert_threshold(contract_support, "contract_support");
  options.parse.contract_length = convert_threshold(contract_length, "contract_length");
  return options;
}

// The names of `taxa`, an iterable of distinct str, as the first ids of the
// collection to load, in their order.
sylvex::TaxonSet convert_known_taxa(PyObject* taxa) {
  sylvex::TaxonSet known;
  if (taxa == nullptr || taxa == Py_None) return known;
  const PyRef iterator = PyRef::steal(PyUnicode_Check(taxa) || PyBytes_Check(taxa) ? nullptr : PyObject_GetIter(taxa));
  if (!iterator) {
    PyErr_Clear();
    const PyRef name = PyRef::steal_or_throw(
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(taxa)), "__name__"));
    PyErr_Format(PyExc_TypeError, "argument 'taxa': expected an iterable of str, got %U", name.get());
    throw PythonErrorAlreadySet{};
  }
  std::size_t number = 0;
  while (const PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (!PyUnicode_Check(item.get())) {
      const PyRef name = PyRef::steal_or_throw(
          PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(item.get())), "__name__"));
      PyErr_Format(PyExc_TypeError, "argument 'taxa': item %zu is %U, expected str", number, name.get());
      throw PythonErrorAlreadySet{};
    }
    Utf8Text name;
    name.assign(item.get());
    if (known.request(name.view()) != number) {
      PyErr_Format(PyExc_ValueError, "argument 'taxa': item %zu, %R, is named twice", number, item.get());
      throw PythonErrorAlreadySet{};
    }
    ++number;
  }
  if (PyErr_Occurred()) throw PythonErrorAlreadySet{};
  return known;
}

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
      const PyRef name = PyRef::steal_or_throw(
          PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(lines)), "__name__"));
      PyErr_Format(PyExc_TypeError, "argument 'text': expected str, bytes or an iterable of str, got %U", name.get());
      throw PythonErrorAlreadySet{};
    }
    std::size_t number = 0;
    while (PyRef line = PyRef::steal(PyIter_Next(iterator.get()))) {
      ++number;
      if (!PyUnicode_Check(line.get())) {
        const PyRef name = PyRef::steal_or_throw(
            PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(line.get())), "__name__"));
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
        PyErr_Format(PyExc_ValueError, "line %zu: an item holds more than one line", number);
        throw PythonErrorAlreadySet{};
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

PyObject* new_tree_set(PyObject* type, SharedCollection data) {
  return reinterpret_cast<PyObject*>(allocate_instance<TreeSetObject>(type, std::move(data)));
}

}  // namespace

PyObject* tree_set_from_newick(PyObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    PyObject* text = nullptr;
    PyObject* taxa = nullptr;
    int strict = 1;
    PyObject* contract_support = nullptr;
    PyObject* contract_length = nullptr;
    char* keywords[] = {const_cast<char*>("text"), const_cast<char*>("taxa"), const_cast<char*>("strict"),
                        const_cast<char*>("contract_support"), const_cast<char*>("contract_length"), nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OpOO:from_newick", keywords, &text, &taxa, &strict,
                                     &contract_support, &contract_length)) {
      throw PythonErrorAlreadySet{};
    }
    const sylvex::ReadOptions options = convert_options(strict, contract_support, contract_length);
    sylvex::TaxonSet known_taxa = convert_known_taxa(taxa);
    const TextArgument bytes(text);
    SharedCollection data = load_released(
        [](std::string_view view, StopCheck) { return sylvex::TreeText::from_memory(view); }, bytes.view(), options,
        std::move(known_taxa));
    return new_tree_set(type, std::move(data));
  }, [](const sylvex::LoadFailure& failure) { raise_load_failure(failure, nullptr); });
}

PyObject* tree_set_load(PyObject* type, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* path = nullptr;
  return guarded([&]() -> PyObject* {
    PyObject* taxa = nullptr;
    int strict = 1;
    PyObject* contract_support = nullptr;
    PyObject* contract_length = nullptr;
    char* keywords[] = {const_cast<char*>("path"), const_cast<char*>("taxa"), const_cast<char*>("strict"),
                        const_cast<char*>("contract_support"), const_cast<char*>("contract_length"), nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OpOO:load", keywords, &path, &taxa, &strict,
                                     &contract_support, &contract_length)) {
      throw PythonErrorAlreadySet{};
    }
    const std::string file = convert_argument("path", [&] { return convert_path_like(path); });
    const sylvex::ReadOptions options = convert_options(strict, contract_support, contract_length);
    sylvex::TaxonSet known_taxa = convert_known_taxa(taxa);
    SharedCollection data = load_released(
        [](std::string_view name, StopCheck stop) { return sylvex::TreeText::from_file(std::string(name), stop); },
        file, options,
        std::move(known_taxa));
    return new_tree_set(type, std::move(data));
  }, [&](const sylvex::LoadFailure& failure) { raise_load_failure(failure, path); });
}

}  // namespace torvane::exposure
