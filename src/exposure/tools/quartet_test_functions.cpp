/*
 * Runs statistical tests on rows of three quartet counts and, as a separate step, reduces such
 * rows to the distinct ones. Both functions copy the counts out of the bytes object, work on the
 * copy with the interpreter lock released and return numpy arrays. The index array from
 * distinct_count_rows lets a caller test each distinct row once and spread the results back over
 * the input rows. Only the tests demand valid counts, and only they use worker threads and can be
 * stopped by a signal.
 */
#include "exposure/tools/quartet_test_functions.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/interpreter_lock.hpp"
#include "exposure/shared/native_array.hpp"
#include "exposure/shared/py_ref.hpp"
#include "exposure/shared/signal_stop_check.hpp"
#include "stats/binomial_tail.hpp"
#include "stats/distinct_rows.hpp"
#include "stats/quartet_tests.hpp"
#include "workers/parallel_blocks.hpp"

namespace torvane::exposure {
namespace {

[[noreturn]] void raise_value_error(const std::string& message) { raise_usage_error(message); }

// The rows of three float64 counts that a bytes object holds, copied out so
// that the interpreter lock can be released while they are read.
std::vector<double> count_rows(PyObject* counts_bytes) {
  // The bytes may hold zeros anywhere, so the length comes from the object and not from a
  // terminator.
  char* data = nullptr;
  Py_ssize_t size = 0;
  throw_if_failed(PyBytes_AsStringAndSize(counts_bytes, &data, &size));
  // A row is 3 * 8 = 24 bytes: 48 bytes are two rows, 32 are refused, and an empty object gives no
  // rows.
  if (size % static_cast<Py_ssize_t>(3 * sizeof(double)) != 0) {
    raise_value_error("counts must hold 3 float64 values per row");
  }
  std::vector<double> counts(static_cast<std::size_t>(size) / sizeof(double));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size > 0) std::memcpy(counts.data(), data, static_cast<std::size_t>(size));
  return counts;
}

// The tests take rows of finite counts of 0 or more that sum to at most
// 2^53 trees, where sums and differences of counts are exact.
void check_counts(const std::vector<double>& counts) {
  for (std::size_t row = 0; row < counts.size() / 3; ++row) {
    const double* o = &counts[3 * row];
    for (int i = 0; i < 3; ++i) {
      // The condition says what is valid and is then negated, so a NaN, which fails every
      // comparison, ends up on the error side.
      if (!(std::isfinite(o[i]) && o[i] >= 0.0)) {
        raise_value_error("counts row " + std::to_string(row) + ": count " + std::to_string(i) +
                          " is not a finite number of 0 or more");
      }
    }
    // Runs after the three counts are known to be finite and not negative, so nothing can cancel
    // in the sum. Two counts of 1e308 overflow to infinity, which is also above the limit and
    // refused.
    if (o[0] + o[1] + o[2] > stats::largest_exact_count) {
      raise_value_error("counts row " + std::to_string(row) + ": the counts sum to more than 2**53 trees");
    }
  }
}

// Turns an int from Python into an enum whose values run from 0 to count - 1. The check comes
// before the cast because the code that switches on the enum expects a named value; a new
// enumerator needs a larger count at the call.
template <class Enum>
Enum enum_argument(int value, int count, const char* name) {
  if (value < 0 || value >= count) raise_value_error(std::string("argument '") + name + "' out of range");
  return static_cast<Enum>(value);
}

PyObject* quartet_test_rows(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    // The names must stay in the order of the format string and the variables. lambda_ has its
    // underscore because lambda is a keyword in Python.
    static const char* const names[] = {"counts", "model", "method", "small", "lambda_", "threads", "tests", nullptr};
    PyObject* counts_bytes = nullptr;
    // tests keeps its 7 = 1 + 2 + 4, all three tests, when the caller leaves it out: it stands
    // behind the bar in the format, which marks optional arguments.
    int model = 0, method = 0, small = 0, threads = 0, tests = 7;
    double lambda = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Oiiidi|i:quartet_test_rows", const_cast<char**>(names),
                                     &counts_bytes, &model, &method, &small, &lambda, &threads, &tests)) {
      throw PythonErrorAlreadySet{};
    }
    stats::TestOptions options;
    options.model = enum_argument<stats::TreeModel>(model, 2, "model");
    options.method = enum_argument<stats::TestMethod>(method, 3, "method");
    options.small = enum_argument<stats::SmallSamples>(small, 2, "small");
    options.lambda = lambda;
    // Each test has its own bit, so tests=5 runs the tree and cut tests and skips the star test.
    // Bits above the third are not looked at.
    options.tree = (tests & 1) != 0;
    options.star = (tests & 2) != 0;
    options.cut = (tests & 4) != 0;
    // Must come before the cast to unsigned below, which would turn -1 into billions of threads.
    if (threads < 0) {
      raise_value_error("threads must be 0 (every usable core) or a positive number of threads, got " +
                        std::to_string(threads));
    }
    if (!std::isfinite(lambda)) raise_value_error("argument 'lambda_' must be finite");
    const std::vector<double> counts = count_rows(counts_bytes);
    // Checked while the lock is still held, so that an error can be raised and no worker ever sees
    // a bad row.
    check_counts(counts);
    const std::size_t rows = counts.size() / 3;
    const PyRef numpy = import_numpy("quartet_test_rows");
    NativeRows<double> out(rows, stats::result_columns);
    WorkControl control;
    // run_blocks starts no more workers than there are usable cores.
    control.threads = resolved_threads(static_cast<unsigned>(threads));
    // Lives outside the block because it may be acted on only after the lock has been taken again.
    Outcome outcome;
    {
      ReleasedInterpreterLock unlocked;
      // Built from the released lock and declared after it, so it is destroyed first, while the
      // lock object still exists. The hook stored in control belongs to this scope too, and
      // control is not used after it.
      SignalStopCheck signal_stop(unlocked);
      control.stop = signal_stop.hook();
      outcome = stats::test_quartet_rows(counts, std::span<double>(out.data(), out.size()), options, control);
    }
    // A stopped run leaves the Python exception already set, so it is only passed on. The rows
    // written so far are dropped with out, and the caller never gets a half-filled array.
    if (outcome == Outcome::stopped) throw PythonErrorAlreadySet{};
    return out.release_as_array(numpy.get()).release();
  });
}

// Makes no call to check_counts: the counts need only form whole rows. With sort, the rows (1, 5,
// 2), (5, 2, 1) and (0, 0, 3) become (5, 2, 1) and (3, 0, 0), with the indices 0, 0, 1.
PyObject* distinct_count_rows(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"counts", "sort", nullptr};
    PyObject* counts_bytes = nullptr;
    int sort = 0;
    // The p format takes any object and stores its truth value as 0 or 1.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Op:distinct_count_rows", const_cast<char**>(names), &counts_bytes,
                                     &sort)) {
      throw PythonErrorAlreadySet{};
    }
    const std::vector<double> counts = count_rows(counts_bytes);
    const std::size_t rows = counts.size() / 3;
    const PyRef numpy = import_numpy("distinct_count_rows");
    // One index for each input row, so its size is known in advance, unlike the number of distinct
    // rows.
    NativeRows<std::int64_t> inverse(rows, 1);
    // A growing vector serves here because the number of distinct rows is known only at the end;
    // the result is copied to an array of the right size afterwards.
    std::vector<double> found;
    {
      ReleasedInterpreterLock unlocked;
      stats::distinct_rows(counts, sort != 0, found, std::span<std::int64_t>(inverse.data(), inverse.size()));
    }
    NativeRows<double> distinct(found.size() / 3, 3);
    std::copy(found.begin(), found.end(), distinct.data());
    // Both arrays are handed to numpy before the tuple is made; should either step throw, the
    // PyRef objects free what exists already.
    PyRef first = distinct.release_as_array(numpy.get());
    PyRef second = inverse.release_as_array(numpy.get());
    return PyRef::steal_or_throw(PyTuple_Pack(2, first.get(), second.get())).release();
  });
}

// The order of the entries does not matter, but the all-null one must stay last.
PyMethodDef functions[] = {
    {"distinct_count_rows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(distinct_count_rows)),
     METH_VARARGS | METH_KEYWORDS,
     "distinct_count_rows(counts, sort)\n--\n\n"
     "The distinct rows of 3 float64 counts (bytes), each sorted largest first when sort.\n\n"
     "Returns (distinct, inverse): a float64 array (m, 3) in order of first appearance and an\n"
     "int64 array (k, 1), the index in distinct of each input row."},
    {"quartet_test_rows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(quartet_test_rows)),
     METH_VARARGS | METH_KEYWORDS,
     "quartet_test_rows(counts, model, method, small, lambda_, threads, tests=7)\n--\n\n"
     "The tree (T3 or T1), star and cut tests of rows of 3 resolved quartet counts.\n\n"
     "counts: bytes of float64, 3 per row (for T1 the species tree's topology first).\n"
     "model: 0 = T3, 1 = T1; method: 0 = MLest, 1 = conservative, 2 = bootstrap;\n"
     "small: 0 = MSCquartets' precomputed tables, 1 = bootstrap; threads: 0 = every core;\n"
     "tests: which to run, 1 = tree, 2 = star, 4 = cut (the others' columns NaN).\n\n"
     "Returns a float64 array (rows, 8): p_tree, p_star, p_cut, cut_top (0..2),\n"
     "branch_length, phi, tree_route, cut_route. A route other than 0 leaves the\n"
     "p-value to the caller: 1..3 a small-sample table (integer, 1/3, 2/3 counts),\n"
     "4 the bootstrap, 5+k T1's adjusted Bonferroni with simulated level k.\n"
     "The interpreter lock is released; Ctrl-C raises KeyboardInterrupt."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* quartet_test_functions() noexcept { return functions; }

}  // namespace torvane::exposure
