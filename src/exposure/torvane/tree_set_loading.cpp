/*
 * Builds a TreeSet from text in memory or from a file. Arguments become C++ values while the
 * interpreter lock is held; load_released then opens, parses and indexes without it, and
 * new_tree_set takes over with the lock held again to check the supports read and wrap the
 * collection. The read report links the two halves: the options point at it, parsing fills it, and
 * its contraction figures are kept in the TreeSet for contraction_summary. Load failures reach
 * Python through the second function given to guarded.
 */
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
#include "exposure/torvane/load_options.hpp"
#include "exposure/torvane/tree_set.hpp"
#include "lca/indexed_load.hpp"
#include "sylvex/tree_text.hpp"

namespace torvane::exposure {

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// so 0.95 gives "0.95" where std::to_string gives "0.950000". No such text is longer than 24
// characters, so the buffer cannot run out.
static std::string shortest(double value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

// PyErr_WarnEx fails when a warning filter turns the warning into an exception, and
// throw_if_failed then ends the load with that exception.
static void warn(const std::string& message) { throw_if_failed(PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1)); }

// A support limit that read no support at all is a ValueError when strict
// and a warning otherwise; one at or above every support read contracted
// every supported branch, which is seldom what was meant, and warns.
static void check_supports(const sylvex::ReadOptions& options, const sylvex::ReadReport& report) {
  if (!options.parse.contract_support) return;
  const sylvex::ContractionSummary& seen = report.contraction;
  const double limit = *options.parse.contract_support;
  // A text without internal branches had nowhere to put a support, so finding none there is no
  // mistake and passes silently.
  if (seen.branches > 0 && seen.supports == 0) {
    const std::string message = unread_supports_message("contract_support", "", seen.branches,
                                                        report.unread_support_label, options.parse.support_field);
    if (options.strict) raise_input_error(message);
    // raise_input_error does not return, so this is reached only when not strict.
    warn(message);
  } else if (seen.supports > 0 && limit >= seen.max_support) {
    // Contraction takes supports equal to the limit too, hence >= above. A limit of 70 over
    // supports written as fractions up to 1 ends here, with every supported branch gone.
    warn("contract_support=" + shortest(limit) + " is at or above every support in the text (the largest is " +
         shortest(seen.max_support) + "): all " + std::to_string(seen.supports) + " supported branches of " +
         std::to_string(seen.branches) + " were contracted");
  }
}

sylvex::TaxonSet convert_known_taxa(PyObject* taxa) {
  sylvex::TaxonSet known;
  if (taxa == nullptr || taxa == Py_None) return known;
  // A str or bytes is iterable in itself and would pass as a list of single characters or numbers,
  // so both are given a null iterator and share the error for things that cannot be iterated.
  const PyRef iterator = PyRef::steal(PyUnicode_Check(taxa) || PyBytes_Check(taxa) ? nullptr : PyObject_GetIter(taxa));
  if (!iterator) {
    // Drops the error PyObject_GetIter may have set, so that the lookup of the type name starts
    // clean and the message below replaces it.
    PyErr_Clear();
    const PyRef name =
        PyRef::steal_or_throw(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(taxa)), "__name__"));
    PyErr_Format(PyExc_TypeError, "argument 'taxa': expected an iterable of str, got %U", name.get());
    throw PythonErrorAlreadySet{};
  }
  std::size_t number = 0;
  // PyIter_Next returns null both at the end and when the iterator raises; the PyErr_Occurred
  // check after the loop tells the two apart.
  while (const PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (!PyUnicode_Check(item.get())) {
      const PyRef name =
          PyRef::steal_or_throw(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(item.get())), "__name__"));
      PyErr_Format(PyExc_TypeError, "argument 'taxa': item %zu is %U, expected str", number, name.get());
      throw PythonErrorAlreadySet{};
    }
    Utf8Text name;
    name.assign(item.get());
    // A new name gets the next free id, which equals its item number as long as all names before
    // it were distinct. For A, B, A the third request gives 0 instead of 2, which shows the
    // repeat.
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
      // Bytes cannot change, so a reference is enough to keep them in place.
      hold(PyRef::borrow(text));
    } else if (PyByteArray_Check(text)) {
      // A bytearray can be changed or resized by another thread once the lock is released, so its
      // content is copied.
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
    // Asking for the size lets the data hold zero bytes; without it CPython refuses them.
    throw_if_failed(PyBytes_AsStringAndSize(bytes.get(), &data, &size));
    bytes_ = std::move(bytes);
    // The pointer leads into the Python object, not into the PyRef, so moving the PyRef leaves it
    // valid.
    view_ = std::string_view(data, static_cast<std::size_t>(size));
  }

  // Joins the items so that item n, counted from 1, is line n of the text, which keeps line
  // numbers in later parse errors true to the list.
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
        // number has already been raised for this item, and item positions in type errors count
        // from 0.
        PyErr_Format(PyExc_TypeError, "argument 'text': item %zu is %U, expected str", number - 1, name.get());
        throw PythonErrorAlreadySet{};
      }
      const PyRef encoded = PyRef::steal_or_throw(PyUnicode_AsEncodedString(line.get(), "utf-8", "surrogatepass"));
      char* data = nullptr;
      Py_ssize_t size = 0;
      throw_if_failed(PyBytes_AsStringAndSize(encoded.get(), &data, &size));
      std::string_view text(data, static_cast<std::size_t>(size));
      // Only one line end goes: "(a,b);\n" becomes "(a,b);", while an item ending in two still
      // holds one and is refused below.
      if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      if (text.find('\n') != std::string_view::npos) {
        raise_input_error("line " + std::to_string(number) + ": an item holds more than one line");
      }
      // The separator goes before each item but the first, so the text does not end in a line end
      // that no item asked for.
      if (number > 1) joined_ += '\n';
      joined_.append(text);
      // A long list runs no Python code between items that would answer Ctrl-C.
      if (number % 65536 == 0) throw_if_failed(PyErr_CheckSignals());
    }
    if (PyErr_Occurred()) throw PythonErrorAlreadySet{};
    // A last empty item is a line of its own, as an empty last line of a file is not.
    if (number > 0 && (joined_.empty() || joined_.back() == '\n')) joined_ += '\n';
    // Set only now, because each append may move the string's storage.
    view_ = joined_;
  }

  PyRef bytes_;
  std::string joined_;
  // Points into bytes_ or joined_, so it is good only while this object lives and stays where it
  // is.
  std::string_view view_;
};

// Reads, parses and indexes with the lock released, stopping for a signal.
// The collection is nobody else's until it is returned.
SharedCollection load_released(sylvex::TreeText (*open)(std::string_view, StopCheck), std::string_view what,
                               const sylvex::ReadOptions& options, sylvex::TaxonSet known_taxa) {
  // No Python object may be touched from here to the return unless the lock is taken back. The
  // stop check is built on the lock object, so it must come after it and go before it.
  ReleasedInterpreterLock lock;
  SignalStopCheck stop(lock);
  sylvex::TreeText text = open(what, stop.hook());
  return std::make_shared<const TreeCollectionWithLCA>(
      load_indexed_collection(text.bytes(), options, stop.hook(), std::move(known_taxa)));
}

// The loaded TreeSet, with what contraction saw when an option asked for it.
PyObject* new_tree_set(PyObject* type, SharedCollection data, const sylvex::ReadOptions& options,
                       const sylvex::ReadReport& report) {
  // Comes before the allocation, so a strict refusal leaves no half-made TreeSet; the collection
  // then goes with its shared pointer.
  check_supports(options, report);
  std::optional<sylvex::ContractionSummary> contraction;
  // Left empty without a contraction option, which is how contraction_summary knows to return
  // None.
  if (options.parse.contract_support || options.parse.contract_length) contraction = report.contraction;
  return reinterpret_cast<PyObject*>(allocate_instance<TreeSetObject>(type, std::move(data), contraction));
}

// NaN stands for a figure that was never set, such as the smallest support when none was read.
PyRef number_or_none(double value) {
  if (std::isnan(value)) return PyRef::borrow(Py_None);
  return PyRef::steal_or_throw(PyFloat_FromDouble(value));
}

// The dict takes its own reference, and the one passed in is dropped on return.
void set_item(PyObject* dict, const char* key, PyRef value) {
  throw_if_failed(PyDict_SetItemString(dict, key, value.get()));
}

PyRef count(std::uint64_t value) { return PyRef::steal_or_throw(PyLong_FromUnsignedLongLong(value)); }

}  // namespace

PyObject* tree_set_from_newick(PyObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded(
      [&]() -> PyObject* {
        PyObject* text = nullptr;
        PyObject* taxa = nullptr;
        LoadArguments given;
        parse_reading_arguments<Contraction::taken>(args, kwargs, "from_newick", "O|$O", {"text", "taxa"}, given, &text,
                                                    &taxa);
        sylvex::ReadOptions options = convert_options(given);
        sylvex::ReadReport report;
        // Parsing writes through this pointer, so the report must outlive the load.
        options.report = &report;
        sylvex::TaxonSet known_taxa = convert_known_taxa(taxa);
        const TextArgument bytes(text);
        // Memory needs no stop hook to open; load_released still passes the hook to the parsing
        // and indexing.
        SharedCollection data =
            load_released([](std::string_view view, StopCheck) { return sylvex::TreeText::from_memory(view); },
                          bytes.view(), options, std::move(known_taxa));
        return new_tree_set(type, std::move(data), options, report);
      },
      [](const sylvex::LoadFailure& failure) { raise_load_failure(failure, nullptr); });
}

PyObject* tree_set_load(PyObject* type, PyObject* args, PyObject* kwargs) noexcept {
  // Declared outside the body so that the failure function can hand it to raise_load_failure along
  // with the error.
  PyObject* path = nullptr;
  return guarded(
      [&]() -> PyObject* {
        PyObject* taxa = nullptr;
        LoadArguments given;
        parse_reading_arguments<Contraction::taken>(args, kwargs, "load", "O|$O", {"path", "taxa"}, given, &path,
                                                    &taxa);
        const std::string file = convert_argument("path", [&] { return convert_path_like(path); });
        sylvex::ReadOptions options = convert_options(given);
        sylvex::ReadReport report;
        options.report = &report;
        sylvex::TaxonSet known_taxa = convert_known_taxa(taxa);
        // The view passed on points into file, which lives until the load is over.
        SharedCollection data = load_released(
            [](std::string_view name, StopCheck stop) { return sylvex::TreeText::from_file(std::string(name), stop); },
            file, options, std::move(known_taxa));
        return new_tree_set(type, std::move(data), options, report);
      },
      [&](const sylvex::LoadFailure& failure) { raise_load_failure(failure, path); });
}

PyObject* tree_set_contraction_summary(PyObject* self, PyObject*) noexcept {
  return guarded([&]() -> PyObject* {
    // These are the figures saved at load time; nothing is counted again.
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
