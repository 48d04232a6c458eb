/*
 * Counts quartets for groups of taxa against each tree of a TreeSet and returns the counts as a
 * numpy array. Both Python methods go through one template and differ in the largest colour
 * allowed and the kernel called. Arguments are checked and the output is allocated under the
 * interpreter lock; the counting then runs without it, and the array is built once the lock is
 * held again.
 */
#include "exposure/torvane/tree_set_branches.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/interpreter_lock.hpp"
#include "exposure/shared/native_array.hpp"
#include "exposure/shared/signal_stop_check.hpp"
#include "exposure/torvane/subset_arguments.hpp"
#include "exposure/torvane/tree_set.hpp"
#include "scoring/branch_quartets.hpp"
#include "scoring/tripartition_quartets.hpp"

namespace torvane::exposure {

namespace {

// Parses (groups, *, threads), checks the colours (0 to `largest`, or no_group), counts with `count`
// with the interpreter lock released and returns the (rows * trees, 4) array.
template <class Count>
PyObject* count_groups(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, const char* method,
                       std::uint8_t largest, Count&& count) {
  // The `|$` in the callers' formats makes threads optional and keyword-only. When it is omitted
  // the pointer stays null, and convert_thread_count is called with that.
  static const char* const names[] = {"groups", "threads", nullptr};
  PyObject* groups_argument = nullptr;
  PyObject* threads_argument = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), &groups_argument,
                                   &threads_argument)) {
    throw PythonErrorAlreadySet{};
  }
  // The call's own handle keeps the collection alive while the lock is released.
  const SharedCollection data = reinterpret_cast<TreeSetObject*>(self)->fields.data;
  const unsigned threads = resolved_threads(convert_thread_count(threads_argument));
  char* bytes = nullptr;
  Py_ssize_t length = 0;
  // The bytes are read in place, not copied.
  if (!PyBytes_Check(groups_argument) || PyBytes_AsStringAndSize(groups_argument, &bytes, &length) != 0) {
    PyErr_SetString(PyExc_TypeError, "argument 'groups': expected bytes");
    throw PythonErrorAlreadySet{};
  }
  const std::size_t taxa = data->taxon_set().len();
  const auto size = static_cast<std::size_t>(length);
  // Testing for zero taxa first avoids a division by zero. With 10 taxa, 30 bytes make 3 rows and
  // 25 are refused, while empty bytes pass as zero rows.
  if (taxa == 0 || size % taxa != 0) {
    raise_usage_error("argument 'groups': " + std::to_string(length) + " bytes are not rows of " +
                      std::to_string(taxa) + " taxa");
  }
  const std::span<const std::uint8_t> colours(reinterpret_cast<const std::uint8_t*>(bytes), size);
  for (const std::uint8_t colour : colours) {
    if (colour > largest && colour != no_group) {
      raise_usage_error("argument 'groups': colour " + std::to_string(colour) + " is not 0 to " +
                        std::to_string(largest) + " or 4");
    }
  }
  const BranchGroups groups{colours, size / taxa, taxa};
  // Importing numpy before the count makes a missing numpy fail before the long work, not after
  // it.
  const PyRef numpy = import_numpy(method);
  // One row for each pair of group and tree: 2 groups and 3 trees give 6 rows of 4 counts.
  NativeRows<std::int64_t> counts(groups.branch_count * data->tree_count(), 4);
  // The bytes object stays alive: the caller's argument outlives the call.
  Outcome outcome;
  {
    // Nothing in this block may touch Python objects, except through the stop hook, which is built
    // on `unlocked` for that purpose.
    ReleasedInterpreterLock unlocked;
    SignalStopCheck signal_stop(unlocked);
    WorkControl control;
    control.threads = threads;
    control.stop = signal_stop.hook();
    // Unpacked once for the whole call, so all the trees stay in memory until the count ends.
    const std::vector<sylvex::Tree> genes = data->unpacked_trees();
    outcome = count(genes, groups, std::span<std::int64_t>(counts.data(), counts.size()), control);
  }
  // A stop means a signal handler raised, so its exception is already pending; the partly filled
  // counts are dropped.
  if (outcome == Outcome::stopped) throw PythonErrorAlreadySet{};
  return counts.release_as_array(numpy.get()).release();
}

}  // namespace

// Accepts colours 0 to 3 besides no_group.
PyObject* branch_quartets_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] {
    return count_groups(self, args, kwargs, "O|$O:branch_quartets", "branch_quartets", 3,
                        [](auto&&... arguments) { return count_branch_quartets(arguments...); });
  });
}

// Colour 3 is refused here, as the largest allowed is 2.
PyObject* tripartition_quartets_method(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] {
    return count_groups(self, args, kwargs, "O|$O:tripartition_quartets", "tripartition_quartets", 2,
                        [](auto&&... arguments) { return count_tripartition_quartets(arguments...); });
  });
}

}  // namespace torvane::exposure
