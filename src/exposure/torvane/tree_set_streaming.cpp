/*
 * Counts quartet or quintet tables straight from a tree file, without building a TreeSet, and
 * reads a file's taxon names and tree count. One template serves both tables: it converts the
 * arguments, settles the taxon names, allocates the slice of the table asked for, and fills it
 * with the interpreter lock released. The names come first because taxon arguments are resolved
 * against them and the slice is sized by the taxa chosen. Unless the caller gives the names, the
 * file is therefore opened twice, once for names and once for counting.
 */
#include "exposure/torvane/tree_set_streaming.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/streamed_tables.hpp"
#include "exposure/shared/arguments.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/interpreter_lock.hpp"
#include "exposure/shared/native_array.hpp"
#include "exposure/shared/signal_stop_check.hpp"
#include "exposure/torvane/load_errors.hpp"
#include "exposure/torvane/load_options.hpp"
#include "exposure/torvane/results.hpp"
#include "exposure/torvane/subset_arguments.hpp"
#include "exposure/torvane/table_slice.hpp"
#include "exposure/torvane/tree_set_loading.hpp"
#include "sylvex/tree_text.hpp"

namespace torvane::exposure {

// The result holds plain C++ values, so it can be built without the lock; callers make Python
// objects from it after the return.
TextNames read_names_released(const std::string& file, const sylvex::ReadOptions& options) {
  ReleasedInterpreterLock lock;
  SignalStopCheck stop(lock);
  sylvex::TreeText text = sylvex::TreeText::from_file(file);
  return read_text_names(text.bytes(), options, stop.hook());
}

namespace {

// Only the number of trees per block can be set; the other limits keep their defaults. None and a
// missing argument both mean the default, while 0 is refused.
BlockLimits convert_block(PyObject* block_trees) {
  BlockLimits limits = default_stream_block;
  if (block_trees == nullptr || block_trees == Py_None) return limits;
  const std::optional<std::uint64_t> trees = convert_rank(block_trees, "block_trees", false);
  if (!trees || *trees == 0) {
    raise_usage_error("block_trees must be at least 1");
  }
  limits.trees = static_cast<std::size_t>(*trees);
  return limits;
}

// K is the number of taxa in a row's subset, 4 or 5. It sizes the slice and picks the counting
// function, and everything else is common to both.
template <std::size_t K>
PyObject* stream_table(PyObject* args, PyObject* kwargs, const char* method) {
  PyObject* path = nullptr;
  return guarded(
      [&]() -> PyObject* {
        PyObject* taxa_argument = nullptr;
        PyObject* names_argument = nullptr;
        PyObject* start_argument = nullptr;
        PyObject* stop_argument = nullptr;
        PyObject* threads_argument = nullptr;
        PyObject* block_argument = nullptr;
        LoadArguments given;
        parse_reading_arguments<Contraction::taken>(
            args, kwargs, method, "O|O$OOOOO", {"path", "taxa", "names", "start", "stop", "threads", "block_trees"},
            given, &path, &taxa_argument, &names_argument, &start_argument, &stop_argument, &threads_argument,
            &block_argument);
        const std::string file = convert_argument("path", [&] { return convert_path_like(path); });
        const sylvex::ReadOptions options = convert_options(given);
        // A missing start means 0, while a missing stop stays empty and is left to
        // allocate_table_slice.
        const std::uint64_t start = convert_rank(start_argument, "start", false).value_or(0);
        const std::optional<std::uint64_t> stop = convert_rank(stop_argument, "stop", true);
        const unsigned threads = resolved_threads(convert_thread_count(threads_argument));
        const BlockLimits block = convert_block(block_argument);
        // Imported before any reading, so a missing numpy is reported at once and not after a long
        // count.
        const PyRef numpy = import_numpy(method);
        // Names given by the caller spare the first pass over the file. Their order fixes the
        // taxon ids, just as the order of first reading does otherwise.
        sylvex::TaxonSet names = names_argument == nullptr || names_argument == Py_None
                                     ? read_names_released(file, options).taxa
                                     : convert_known_taxa(names_argument);
        const std::vector<std::uint32_t> taxa = convert_table_taxa(taxa_argument, names);
        TableSlice slice = allocate_table_slice(taxa.size(), K, start, stop);
        Outcome outcome = Outcome::completed;
        {
          ReleasedInterpreterLock lock;
          SignalStopCheck stop_check(lock);
          BatchOptions batch;
          batch.control.threads = threads;
          // The same hook goes to the batch work and, below, to the streaming call, so a signal
          // can end either.
          batch.control.stop = stop_check.hook();
          sylvex::TreeText text = sylvex::TreeText::from_file(file);
          // The spans cover the slice's own storage, so results land where the arrays will be made
          // from; the slice must keep that storage until the call returns.
          const std::span<std::int32_t> member_cells(slice.members.data(), slice.members.size());
          const std::span<std::int64_t> count_cells(slice.counts.data(), slice.counts.size());
          // K is known at compile time, but this is a plain conditional, so both calls are
          // compiled for each K and must accept the same arguments.
          outcome = K == 4 ? stream_quartet_table(text.bytes(), options, names, taxa, slice.first, member_cells,
                                                  count_cells, batch, block, stop_check.hook())
                           : stream_quintet_table(text.bytes(), options, names, taxa, slice.first, member_cells,
                                                  count_cells, batch, block, stop_check.hook());
        }
        // The signal check has already set the Python exception, KeyboardInterrupt for Ctrl-C, so
        // it only has to be passed on. This waits for the end of the block above, where the lock
        // is held again.
        if (outcome == Outcome::stopped) throw PythonErrorAlreadySet{};
        return release_table_slice(slice, numpy.get()).release();
      },
      [&](const sylvex::LoadFailure& failure) { raise_load_failure(failure, path); });
}

}  // namespace

PyObject* tree_set_read_names(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* path = nullptr;
  return guarded(
      [&]() -> PyObject* {
        LoadArguments given;
        parse_reading_arguments<Contraction::taken>(args, kwargs, "read_names", "O|$", {"path"}, given, &path);
        const std::string file = convert_argument("path", [&] { return convert_path_like(path); });
        const sylvex::ReadOptions options = convert_options(given);
        const TextNames names = read_names_released(file, options);
        PyRef list = str_list(names.taxa.taxon_names);
        // "N" hands over the reference that release() gives up, where "O" would add one and leak
        // the list. "K" reads an unsigned long long from the variable arguments, hence the cast.
        return Py_BuildValue("(NK)", list.release(), static_cast<unsigned long long>(names.trees));
      },
      [&](const sylvex::LoadFailure& failure) { raise_load_failure(failure, path); });
}

// The name passed on serves both the argument parsing and the numpy import.
PyObject* stream_quartet_table_method(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return stream_table<4>(args, kwargs, "stream_quartet_table");
}

PyObject* stream_quintet_table_method(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return stream_table<5>(args, kwargs, "stream_quintet_table");
}

}  // namespace torvane::exposure
