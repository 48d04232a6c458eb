/*
 * Sums quartet weights taken from branch supports and lengths while streaming a tree file, either
 * for a ranked slice of all quartets or for quartets the caller lists. Both methods convert their
 * arguments, settle the taxon names, allocate the output and then pass a callback to weigh_file,
 * which opens the file and runs it with the interpreter lock released. The reader and the weighing
 * record what they saw in two reports that live in the calling method. Those reports are checked
 * after the run, so a file whose supports do not suit the weighting raises or warns before any
 * array is returned.
 */
#include "exposure/torvane/tree_set_weighted.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/weighted_quartets.hpp"
#include "exposure/shared/arguments.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/interpreter_lock.hpp"
#include "exposure/shared/native_array.hpp"
#include "exposure/shared/py_ref.hpp"
#include "exposure/shared/signal_stop_check.hpp"
#include "exposure/torvane/load_errors.hpp"
#include "exposure/torvane/load_options.hpp"
#include "exposure/torvane/subset_arguments.hpp"
#include "exposure/torvane/table_slice.hpp"
#include "exposure/torvane/tree_set_loading.hpp"
#include "exposure/torvane/tree_set_streaming.hpp"
#include "sylvex/tree_text.hpp"

namespace torvane::exposure {
namespace {

// The arguments both methods share, after the path and the rows.
struct WeightArguments {
  // These are borrowed from the call's arguments, and each stays null when the caller leaves it
  // out.
  PyObject* names = nullptr;
  PyObject* weights = nullptr;
  PyObject* support_range = nullptr;
  PyObject* threads = nullptr;
  LoadArguments load;
};

// Only an omitted argument selects hybrid. An explicit None is not a str, so it gets the same
// error as an unknown word.
QuartetWeighting convert_weighting(PyObject* value) {
  if (value == nullptr) return QuartetWeighting::hybrid;
  if (PyUnicode_Check(value)) {
    if (PyUnicode_CompareWithASCIIString(value, "support") == 0) return QuartetWeighting::support;
    if (PyUnicode_CompareWithASCIIString(value, "length") == 0) return QuartetWeighting::length;
    if (PyUnicode_CompareWithASCIIString(value, "hybrid") == 0) return QuartetWeighting::hybrid;
  }
  // %R puts the repr of the value into the message, so a wrong type can be told from a wrong word:
  // 5 shows as 5 and '5' with its quotes.
  const PyRef shown =
      PyRef::steal_or_throw(PyUnicode_FromFormat("weights must be 'support', 'length' or 'hybrid', got %R", value));
  set_usage_error(shown.get());
  throw PythonErrorAlreadySet{};
}

WeightOptions convert_weights(const WeightArguments& given) {
  WeightOptions weights;
  weights.weighting = convert_weighting(given.weights);
  if (given.support_range == nullptr || given.support_range == Py_None) return weights;  // bootstrap's 0 to 100
  double low = 0.0;
  double high = 0.0;
  // PyArg_ParseTuple needs a tuple of arguments, so the value is wrapped in a one-element tuple
  // and `(dd)` unpacks the pair inside it; (0, 1) gives low 0 and high 1.
  const PyRef pair = PyRef::steal_or_throw(PyTuple_Pack(1, given.support_range));
  if (!PyArg_ParseTuple(pair.get(), "(dd)", &low, &high) || !valid_support_range(low, high)) {
    // A failed parse leaves its own exception set, whereas a pair rejected by the range test
    // leaves none. Clearing covers both, so every bad value ends in the same message.
    PyErr_Clear();
    const PyRef shown = PyRef::steal_or_throw(PyUnicode_FromFormat(
        "support_range must be (low, high), finite numbers with low < high and a finite high - low, got %R",
        given.support_range));
    set_usage_error(shown.get());
    throw PythonErrorAlreadySet{};
  }
  weights.support_low = low;
  weights.support_high = high;
  return weights;
}

sylvex::ReadOptions weighted_read_options(const WeightArguments& given) {
  sylvex::ReadOptions options = convert_options(given.load);
  // The weights are made from branch supports, so the parser is told to keep them. This is set for
  // every weighting, 'length' included.
  options.parse.keep_supports = true;
  return options;
}

// Gives the shortest text that reads back as the same double, so 0.1 prints as 0.1 and 100.0 as
// 100. Such text is at most 24 characters long, which fits the buffer. to_chars writes no
// terminating null, hence the string is built from the two pointers.
std::string shortest(double value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

// When the caller's warning filters turn warnings into errors, PyErr_WarnEx fails with the
// exception set. A warning can therefore end the call even after the weighing has finished.
void warn(const std::string& message) { throw_if_failed(PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1)); }

// What the weighing saw of the supports, checked as contraction checks a
// support limit: weights that use supports but read none are an error when
// strict and a warning otherwise; supports all outside the range, or all in
// its lowest hundredth (supports of 0 to 1 on the bootstrap scale), and
// negative lengths weighed as 0 warn.
void check_weighing(const WeightOptions& weights, const sylvex::ReadOptions& options, const sylvex::ReadReport& read,
                    const WeightReport& seen) {
  const std::string range =
      "support_range=(" + shortest(weights.support_low) + ", " + shortest(weights.support_high) + ")";
  // Weighing by length alone uses no supports, so whatever the file holds for them is of no
  // concern.
  if (weights.weighting != QuartetWeighting::length) {
    // Needs at least one branch: a file that offered none to weigh is not reported as lacking
    // supports.
    if (seen.branches > 0 && seen.supports == 0) {
      std::string message = unread_supports_message("weights", ", so every quartet weighs 0", seen.branches,
                                                    read.unread_support_label, options.parse.support_field);
      message += "; weights='length' weighs by the lengths alone";
      if (options.strict) raise_input_error(message);
      warn(message);
    } else if (seen.supports > 0 && seen.in_range == 0) {
      warn("weights: every support read (" + shortest(seen.min_support) + " to " + shortest(seen.max_support) +
           ") is outside " + range + ", so every quartet weighs 0: give the range the supports are on");
    } else if (seen.supports > 0 &&
               seen.max_support <= weights.support_low + (weights.support_high - weights.support_low) / 100) {
      // With the range 0 to 100 the limit is 0 + 100 / 100 = 1, so a largest support of 1 warns
      // and one of 1.5 does not. The case where no support is in range has been taken above, so
      // here at least one was.
      warn("weights: every support read (" + shortest(seen.min_support) + " to " + shortest(seen.max_support) +
           ") is in the lowest hundredth of " + range + ": are they on another scale?");
    }
  }
  // Independent of the support checks, so a hybrid weighing can give a warning from each.
  if (weights.weighting != QuartetWeighting::support && seen.negative_lengths > 0) {
    warn("weights: branches of a negative length (" + std::to_string(seen.negative_lengths) +
         " of them) were weighed as of length 0");
  }
}

// Without given names the file is read once here and again for the weighing. The same options
// serve both passes, so the labels are read by the same rules.
sylvex::TaxonSet names_of(PyObject* names, const std::string& file, const sylvex::ReadOptions& options) {
  if (names == nullptr || names == Py_None) return read_names_released(file, options).taxa;
  return convert_known_taxa(names);
}

// Runs `weigh(text, control, stop)` over the file with the interpreter lock
// released, then checks what it saw; a stop asked by a signal leaves its
// exception set. `weights` and `options` must point at the reports.
template <class Weigh>
void weigh_file(const std::string& file, unsigned threads, const WeightOptions& weights,
                const sylvex::ReadOptions& options, Weigh&& weigh) {
  // Kept outside the block, as it is examined after the lock has been taken back.
  Outcome outcome = Outcome::completed;
  {
    // Everything in this block runs without the interpreter lock and must not touch Python
    // objects. The locals end in reverse order, so the file is closed and the stop check gone
    // before the lock returns.
    ReleasedInterpreterLock lock;
    SignalStopCheck stop_check(lock);
    WorkControl control;
    control.threads = threads;
    control.stop = stop_check.hook();
    sylvex::TreeText text = sylvex::TreeText::from_file(file);
    outcome = weigh(text.bytes(), control, stop_check.hook());
  }
  // Comes before the report check because a stopped run has seen only part of the file, and a
  // warning drawn from it could mislead.
  if (outcome == Outcome::stopped) throw PythonErrorAlreadySet{};
  // Both report pointers are dereferenced without a test, so each caller must set them before the
  // call.
  check_weighing(weights, options, *options.report, *weights.report);
}

}  // namespace

PyObject* stream_weighted_quartet_table_method(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  // Declared outside both lambdas because the load failure handler also needs it to name the file.
  PyObject* path = nullptr;
  return guarded(
      [&]() -> PyObject* {
        PyObject* taxa_argument = nullptr;
        PyObject* start_argument = nullptr;
        PyObject* stop_argument = nullptr;
        WeightArguments given;
        // The format, the list of names and the pointers must agree in number and order: `path` is
        // required, `taxa` may be positional, and the six after `$` are keyword-only. The
        // contraction arguments are not accepted here.
        parse_reading_arguments<Contraction::not_taken>(
            args, kwargs, "stream_weighted_quartet_table", "O|O$OOOOOO",
            {"path", "taxa", "names", "weights", "support_range", "start", "stop", "threads"}, given.load, &path,
            &taxa_argument, &given.names, &given.weights, &given.support_range, &start_argument, &stop_argument,
            &given.threads);
        const std::string file = convert_argument("path", [&] { return convert_path_like(path); });
        sylvex::ReadReport read_report;
        WeightReport weight_report;
        sylvex::ReadOptions options = weighted_read_options(given);
        // The options hold only a pointer, so the report must outlive the weighing; both reports
        // are locals of this body for that reason.
        options.report = &read_report;
        WeightOptions weights = convert_weights(given);
        weights.report = &weight_report;
        const std::uint64_t start = convert_rank(start_argument, "start", false).value_or(0);
        const std::optional<std::uint64_t> stop = convert_rank(stop_argument, "stop", true);
        const unsigned threads = resolved_threads(convert_thread_count(given.threads));
        const PyRef numpy = import_numpy("stream_weighted_quartet_table");
        // Settled before the taxa are converted, since ids are positions in this list and names
        // are looked up in it.
        const sylvex::TaxonSet names = names_of(given.names, file, options);
        const std::vector<std::uint32_t> taxa = convert_table_taxa(taxa_argument, names);
        // The cells are doubles because they hold sums of weights; the last two columns are plain
        // tree counts stored in the same type.
        TableSlice slice = allocate_table_slice<double>(taxa.size(), 4, start, stop, weighted_quartet_columns);
        // The lambda captures by reference and is run before weigh_file returns, so the slice and
        // the names stay alive throughout.
        weigh_file(file, threads, weights, options,
                   [&](sylvex::ByteSource& text, const WorkControl& control, const StopCheck& hook) {
                     return stream_weighted_quartet_table(
                         text, options, names, taxa, slice.first, {slice.members.data(), slice.members.size()},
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
        PyObject* subsets_argument = nullptr;
        WeightArguments given;
        // Here `subsets` is required as well as `path`. There is no start or stop, as the caller's
        // rows decide what is weighed and in which order.
        parse_reading_arguments<Contraction::not_taken>(
            args, kwargs, "stream_weighted_quartets", "OO|$OOOO",
            {"path", "subsets", "names", "weights", "support_range", "threads"}, given.load, &path, &subsets_argument,
            &given.names, &given.weights, &given.support_range, &given.threads);
        const std::string file = convert_argument("path", [&] { return convert_path_like(path); });
        sylvex::ReadReport read_report;
        WeightReport weight_report;
        sylvex::ReadOptions options = weighted_read_options(given);
        options.report = &read_report;
        WeightOptions weights = convert_weights(given);
        weights.report = &weight_report;
        const unsigned threads = resolved_threads(convert_thread_count(given.threads));
        const PyRef numpy = import_numpy("stream_weighted_quartets");
        const sylvex::TaxonSet names = names_of(given.names, file, options);
        // The output comes first, so that one too large for memory fails before the rows are read.
        std::optional<NativeRows<double>> sums;
        // The callback is what fills `sums`, so the dereferences below depend on it having run,
        // even for an empty list of rows.
        const std::vector<std::uint32_t> subsets = convert_subsets(
            subsets_argument, 4, names, [&](std::size_t rows) { sums.emplace(rows, weighted_quartet_columns); });
        weigh_file(file, threads, weights, options,
                   [&](sylvex::ByteSource& text, const WorkControl& control, const StopCheck& hook) {
                     return stream_weighted_quartets(text, options, names, subsets, {sums->data(), sums->size()},
                                                     weights, control, hook);
                   });
        // Reached only if the report check neither raised nor had a warning turned into an error;
        // otherwise the buffer is freed with `sums`.
        return sums->release_as_array(numpy.get()).release();
      },
      [&](const sylvex::LoadFailure& failure) { raise_load_failure(failure, path); });
}

}  // namespace torvane::exposure
