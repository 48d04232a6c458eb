#include "exposure/tree_set_weighted.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/weighted_quartets.hpp"
#include "exposure/arguments.hpp"
#include "exposure/error_boundary.hpp"
#include "exposure/interpreter_lock.hpp"
#include "exposure/load_errors.hpp"
#include "exposure/native_array.hpp"
#include "exposure/py_ref.hpp"
#include "exposure/signal_stop_check.hpp"
#include "exposure/subset_arguments.hpp"
#include "exposure/table_slice.hpp"
#include "exposure/tree_set_loading.hpp"
#include "exposure/tree_set_streaming.hpp"
#include "sylvex/tree_text.hpp"

namespace torvane::exposure {
namespace {

// The arguments both methods share, after the path and the rows.
struct WeightArguments {
  PyObject* names = nullptr;
  PyObject* weights = nullptr;
  PyObject* support_range = nullptr;
  PyObject* threads = nullptr;
  LoadArguments load;
};

QuartetWeighting convert_weighting(PyObject* value) {
  if (value == nullptr) return QuartetWeighting::hybrid;
  if (PyUnicode_Check(value)) {
    if (PyUnicode_CompareWithASCIIString(value, "support") == 0) return QuartetWeighting::support;
    if (PyUnicode_CompareWithASCIIString(value, "length") == 0) return QuartetWeighting::length;
    if (PyUnicode_CompareWithASCIIString(value, "hybrid") == 0) return QuartetWeighting::hybrid;
  }
  PyErr_Format(PyExc_ValueError, "weights must be 'support', 'length' or 'hybrid', got %R", value);
  throw PythonErrorAlreadySet{};
}

WeightOptions convert_weights(const WeightArguments& given) {
  WeightOptions weights;
  weights.weighting = convert_weighting(given.weights);
  if (given.support_range == nullptr || given.support_range == Py_None) return weights;  // bootstrap's 0 to 100
  double low = 0.0;
  double high = 0.0;
  const PyRef pair = PyRef::steal_or_throw(PyTuple_Pack(1, given.support_range));
  // Written so that NaN fails too.
  if (!PyArg_ParseTuple(pair.get(), "(dd)", &low, &high) || !(low < high)) {
    PyErr_Clear();
    PyErr_Format(PyExc_ValueError, "support_range must be (low, high) with low < high, got %R", given.support_range);
    throw PythonErrorAlreadySet{};
  }
  weights.support_low = low;
  weights.support_high = high;
  return weights;
}

sylvex::ReadOptions weighted_read_options(const WeightArguments& given) {
  sylvex::ReadOptions options = convert_options(given.load);
  options.parse.keep_supports = true;
  return options;
}

sylvex::TaxonSet names_of(PyObject* names, const std::string& file, const sylvex::ReadOptions& options) {
  if (names == nullptr || names == Py_None) return read_names_released(file, options).taxa;
  return convert_known_taxa(names);
}

// Runs `weigh(text, control, stop)` over the file with the interpreter lock
// released; a stop asked by a signal leaves its exception set.
template <class Weigh>
void weigh_file(const std::string& file, unsigned threads, Weigh&& weigh) {
  Outcome outcome = Outcome::completed;
  {
    ReleasedInterpreterLock lock;
    SignalStopCheck stop_check(lock);
    WorkControl control;
    control.threads = threads;
    control.keep_going = [&lock] { return lock.no_signal_pending(); };
    sylvex::TreeText text = sylvex::TreeText::from_file(file);
    outcome = weigh(text.bytes(), control, stop_check.hook());
  }
  if (outcome == Outcome::stopped) throw PythonErrorAlreadySet{};
}

}  // namespace

PyObject* stream_weighted_quartet_table_method(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* path = nullptr;
  return guarded(
      [&]() -> PyObject* {
        static const char* const keywords[] = {
            "path", "taxa",    "names",  "weights",       "support_range",   "start",
            "stop", "threads", "strict", "support_field", "repeated_labels", nullptr};
        PyObject* taxa_argument = nullptr;
        PyObject* start_argument = nullptr;
        PyObject* stop_argument = nullptr;
        WeightArguments given;
        if (!PyArg_ParseTupleAndKeywords(
                args, kwargs, "O|O$OOOOOOpOO:stream_weighted_quartet_table", const_cast<char**>(keywords), &path,
                &taxa_argument, &given.names, &given.weights, &given.support_range, &start_argument, &stop_argument,
                &given.threads, &given.load.strict, &given.load.support_field, &given.load.repeated_labels)) {
          throw PythonErrorAlreadySet{};
        }
        const std::string file = convert_argument("path", [&] { return convert_path_like(path); });
        const sylvex::ReadOptions options = weighted_read_options(given);
        const WeightOptions weights = convert_weights(given);
        const std::uint64_t start = convert_rank(start_argument, "start", false).value_or(0);
        const std::optional<std::uint64_t> stop = convert_rank(stop_argument, "stop", true);
        const unsigned threads = resolved_threads(convert_thread_count(given.threads));
        const PyRef numpy = import_numpy("stream_weighted_quartet_table");
        const sylvex::TaxonSet names = names_of(given.names, file, options);
        const std::vector<std::uint32_t> taxa = convert_table_taxa(taxa_argument, names);
        TableSlice slice = allocate_table_slice<double>(taxa.size(), 4, start, stop, weighted_quartet_columns);
        weigh_file(file, threads, [&](sylvex::ByteSource& text, const WorkControl& control, const StopCheck& hook) {
          return stream_weighted_quartet_table(text, options, names, taxa, slice.first,
                                               {slice.members.data(), slice.members.size()},
                                               {slice.counts.data(), slice.counts.size()}, weights, control, hook);
        });
        return release_table_slice(slice, numpy.get()).release();
      },
      [&](const sylvex::LoadFailure& failure) { raise_load_failure(failure, path); });
}

PyObject* stream_weighted_quartets_method(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* path = nullptr;
  return guarded(
      [&]() -> PyObject* {
        static const char* const keywords[] = {
            "path",    "subsets", "names",         "weights",         "support_range",
            "threads", "strict",  "support_field", "repeated_labels", nullptr};
        PyObject* subsets_argument = nullptr;
        WeightArguments given;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$OOOOpOO:stream_weighted_quartets",
                                         const_cast<char**>(keywords), &path, &subsets_argument, &given.names,
                                         &given.weights, &given.support_range, &given.threads, &given.load.strict,
                                         &given.load.support_field, &given.load.repeated_labels)) {
          throw PythonErrorAlreadySet{};
        }
        const std::string file = convert_argument("path", [&] { return convert_path_like(path); });
        const sylvex::ReadOptions options = weighted_read_options(given);
        const WeightOptions weights = convert_weights(given);
        const unsigned threads = resolved_threads(convert_thread_count(given.threads));
        const PyRef numpy = import_numpy("stream_weighted_quartets");
        const sylvex::TaxonSet names = names_of(given.names, file, options);
        // The output comes first, so that one too large for memory fails before the rows are read.
        std::optional<NativeRows<double>> sums;
        const std::vector<std::uint32_t> subsets = convert_subsets(
            subsets_argument, 4, names, [&](std::size_t rows) { sums.emplace(rows, weighted_quartet_columns); });
        weigh_file(file, threads, [&](sylvex::ByteSource& text, const WorkControl& control, const StopCheck& hook) {
          return stream_weighted_quartets(text, options, names, subsets, {sums->data(), sums->size()}, weights, control,
                                          hook);
        });
        return sums->release_as_array(numpy.get()).release();
      },
      [&](const sylvex::LoadFailure& failure) { raise_load_failure(failure, path); });
}

}  // namespace torvane::exposure
