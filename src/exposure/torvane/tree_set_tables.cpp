/*
 * Counts or profiles many taxon subsets over a loaded collection of trees and hands the results to
 * Python as numpy arrays. Each method goes through the same stages: parse and convert the
 * arguments under the interpreter lock, allocate the output, compute with the lock released, then
 * take the lock back and wrap the buffers as arrays. Quartets and quintets share templates on the
 * subset size. The computation writes straight into the buffers that become the arrays, so these
 * must have their final size before it starts.
 */
#include "exposure/torvane/tree_set_tables.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_tallies.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/interpreter_lock.hpp"
#include "exposure/shared/native_array.hpp"
#include "exposure/shared/signal_stop_check.hpp"
#include "exposure/torvane/subset_arguments.hpp"
#include "exposure/torvane/table_slice.hpp"
#include "exposure/torvane/tree_set.hpp"

namespace torvane::exposure {
namespace {

// 15 shares of the trees, one per quintet code, then for each code the shares of the 10 pairs
// among five taxa: 15 + 15 * 10 = 165.
constexpr std::size_t profile_columns = 165;

// The call's own handle, so the collection outlives the call whatever
// happens to the TreeSet while the interpreter lock is released.
SharedCollection collection_handle(PyObject* self) { return reinterpret_cast<TreeSetObject*>(self)->fields.data; }

// Runs one batch computation with the interpreter lock released, stopping
// it when a signal handler raises (Ctrl-C); the exception is then set.
template <class Compute>
void run_unlocked(unsigned threads, Compute&& compute) {
  // Declared outside the block because it is read after the block has ended and the lock is held
  // again.
  Outcome outcome;
  {
    // The stop check is built on the released lock, so it must come second; destruction in reverse
    // order then ends it before the lock is taken back.
    ReleasedInterpreterLock unlocked;
    SignalStopCheck signal_stop(unlocked);
    BatchOptions options;
    options.control.threads = threads;
    options.control.stop = signal_stop.hook();
    outcome = compute(options);
  }
  // Thrown only once the lock is held again. The signal handler has already set the Python
  // exception, so the throw carries no message of its own.
  if (outcome == Outcome::stopped) throw PythonErrorAlreadySet{};
}

// For methods that take exactly two objects. The pointers filled in are borrowed from the call's
// arguments, and one that the caller omits keeps its initial null.
void parse_arguments(PyObject* args, PyObject* kwargs, const char* format, const char* const* names, PyObject** first,
                     PyObject** second) {
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), first, second)) {
    throw PythonErrorAlreadySet{};
  }
}

// K must be 4 or 5: every choice below tests for 4 and treats any other value as quintets.
template <std::size_t K>
PyObject* tally_subsets(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, const char* method) {
  // The callers are noexcept, so an exception that got past this wrapper would terminate the
  // process; the whole body therefore runs inside it.
  return guarded([&] {
    static const char* const names[] = {"subsets", "threads", nullptr};
    PyObject* subsets_argument = nullptr;
    PyObject* threads_argument = nullptr;
    parse_arguments(args, kwargs, format, names, &subsets_argument, &threads_argument);
    const SharedCollection data = collection_handle(self);
    const unsigned threads = resolved_threads(convert_thread_count(threads_argument));
    // Imported before any counting, so that a failed import costs no work; the reference is held
    // until the array is made.
    const PyRef numpy = import_numpy(method);
    // The output comes first, so that one too large for memory fails before the rows are read.
    std::optional<NativeRows<std::int64_t>> counts;
    // Only the callback fills `counts`, once the number of rows is known, and the code below
    // dereferences it without a test. It must therefore be called for zero rows too. For 1,000
    // quartets it asks for 1,000 rows of 5 counts.
    const std::vector<std::uint32_t> subsets =
        convert_subsets(subsets_argument, K, data->taxon_set(),
                        [&](std::size_t rows) { counts.emplace(rows, K == 4 ? quartet_columns : quintet_columns); });
    // Runs without the interpreter lock, so it may touch only the native data, never a Python
    // object.
    run_unlocked(threads, [&](const BatchOptions& options) {
      const std::span<std::int64_t> out(counts->data(), counts->size());
      return K == 4 ? tally_quartet_subsets(*data, subsets, out, options)
                    : tally_quintet_subsets(*data, subsets, out, options);
    });
    return counts->release_as_array(numpy.get()).release();
  });
}

// Unlike tally_subsets, takes a set of taxa and makes the rows itself, from a range of ranks; K
// must again be 4 or 5.
template <std::size_t K>
PyObject* table(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, const char* method) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"taxa", "start", "stop", "threads", nullptr};
    PyObject* taxa_argument = nullptr;
    PyObject* start_argument = nullptr;
    PyObject* stop_argument = nullptr;
    PyObject* threads_argument = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), &taxa_argument, &start_argument,
                                     &stop_argument, &threads_argument)) {
      throw PythonErrorAlreadySet{};
    }
    const SharedCollection data = collection_handle(self);
    // An absent start means rank 0, while an absent stop stays empty and is passed on, since the
    // end of the table depends on the number of taxa.
    const std::uint64_t start = convert_rank(start_argument, "start", false).value_or(0);
    const std::optional<std::uint64_t> stop = convert_rank(stop_argument, "stop", true);
    const unsigned threads = resolved_threads(convert_thread_count(threads_argument));
    const PyRef numpy = import_numpy(method);
    const std::vector<std::uint32_t> taxa = convert_table_taxa(taxa_argument, data->taxon_set());
    // The taxa must be converted first, as their number fixes the length of the table. Ten taxa
    // give 210 quartets, so start=200 with no stop leaves 10 rows.
    TableSlice slice = allocate_table_slice(taxa.size(), K, start, stop);
    run_unlocked(threads, [&](const BatchOptions& options) {
      // Two separate outputs: the taxon ids of each row as 32-bit cells and its counts as 64-bit
      // cells.
      const std::span<std::int32_t> member_cells(slice.members.data(), slice.members.size());
      const std::span<std::int64_t> count_cells(slice.counts.data(), slice.counts.size());
      return K == 4 ? quartet_table(*data, taxa, slice.first, member_cells, count_cells, options)
                    : quintet_table(*data, taxa, slice.first, member_cells, count_cells, options);
    });
    return release_table_slice(slice, numpy.get()).release();
  });
}

}  // namespace

// In the format, `|` starts the optional arguments, `$` makes those after it keyword-only, and the
// text after the colon is the name used in argument errors.
PyObject* tally_quartets_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return tally_subsets<4>(self, args, kwargs, "O|$O:tally_quartets", "tally_quartets");
}

PyObject* tally_quintets_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return tally_subsets<5>(self, args, kwargs, "O|$O:tally_quintets", "tally_quintets");
}

// Stands apart from the tally template because its cells are doubles and it exists for five taxa
// only.
PyObject* coalescence_profiles_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] {
    static const char* const names[] = {"subsets", "threads", nullptr};
    PyObject* subsets_argument = nullptr;
    PyObject* threads_argument = nullptr;
    parse_arguments(args, kwargs, "O|$O:coalescence_profiles", names, &subsets_argument, &threads_argument);
    const SharedCollection data = collection_handle(self);
    const unsigned threads = resolved_threads(convert_thread_count(threads_argument));
    const PyRef numpy = import_numpy("coalescence_profiles");
    std::optional<NativeRows<double>> profiles;
    // A row takes 165 * 8 = 1,320 bytes, so a million subsets need about 1.3 GB; allocating from
    // the callback lets a request that is too large fail early.
    const std::vector<std::uint32_t> subsets = convert_subsets(
        subsets_argument, 5, data->taxon_set(), [&](std::size_t rows) { profiles.emplace(rows, profile_columns); });
    run_unlocked(threads, [&](const BatchOptions& options) {
      return coalescence_profile_subsets(*data, subsets, std::span<double>(profiles->data(), profiles->size()),
                                         options);
    });
    return profiles->release_as_array(numpy.get()).release();
  });
}

// No argument is required; only `taxa` may be given by position.
PyObject* quartet_table_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return table<4>(self, args, kwargs, "|O$OOO:quartet_table", "quartet_table");
}

PyObject* quintet_table_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return table<5>(self, args, kwargs, "|O$OOO:quintet_table", "quintet_table");
}

}  // namespace torvane::exposure
