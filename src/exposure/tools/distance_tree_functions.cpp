/*
 * Gives Python one function that builds a tree from a distance matrix passed as raw bytes. The
 * input is copied and checked while the interpreter lock is held, the search then runs on that
 * copy without the lock, and the result is turned into two numpy arrays once the lock is back. An
 * error leaves as a C++ exception, which the guarded wrapper around the body receives.
 */
#include "exposure/tools/distance_tree_functions.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "distance_tree/balanced_minimum_evolution.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/interpreter_lock.hpp"
#include "exposure/shared/native_array.hpp"
#include "exposure/shared/py_ref.hpp"

namespace torvane::exposure {
namespace {

[[noreturn]] void raise_value_error(const std::string& message) { raise_usage_error(message); }

// The n x n float64 matrix a bytes object holds, copied out so that the
// interpreter lock can be released while the tree is built.
std::vector<double> distance_matrix(PyObject* matrix_bytes, Py_ssize_t taxa) {
  // The length is asked for along with the pointer because float64 data is full of zero bytes;
  // without a length argument the call would refuse them.
  char* data = nullptr;
  Py_ssize_t size = 0;
  throw_if_failed(PyBytes_AsStringAndSize(matrix_bytes, &data, &size));
  if (taxa < 3) raise_value_error("a distance tree needs at least 3 taxa, got " + std::to_string(taxa));
  // Beyond this the search's tables of subtree pairs would not fit in memory anyway.
  if (taxa > 4096) raise_value_error("a distance tree of more than 4096 taxa is not supported");
  // The cast is sound because taxa is already known to be 3 to 4096, and at 4096 the matrix takes
  // 4096 * 4096 * 8 bytes = 128 MiB, so the products below cannot overflow. For 4 taxa the object
  // must be exactly 128 bytes long.
  const auto n = static_cast<std::size_t>(taxa);
  if (static_cast<std::size_t>(size) != n * n * sizeof(double)) {
    raise_value_error("the distances must hold " + std::to_string(n * n) + " float64 values");
  }
  std::vector<double> matrix(n * n);
  std::memcpy(matrix.data(), data, n * n * sizeof(double));
  // Finiteness is tested before symmetry: two infinities compare equal and would pass as
  // symmetric, while a NaN differs even from itself and would get the wrong message. Symmetry is
  // exact, with no tolerance, so a caller whose two halves differ by rounding has to even them out
  // first.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double value = matrix[i * n + j];
      if (!std::isfinite(value)) raise_value_error("the distances hold a value that is not finite");
      if (value != matrix[j * n + i]) raise_value_error("the distance matrix is not symmetric");
    }
  }
  return matrix;
}

PyObject* balanced_minimum_evolution(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"distances", "taxa", nullptr};
    PyObject* matrix_bytes = nullptr;
    Py_ssize_t taxa = 0;
    // The O format takes any object here; distance_matrix then raises the TypeError when it is not
    // bytes.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "On:balanced_minimum_evolution", const_cast<char**>(names),
                                     &matrix_bytes, &taxa)) {
      throw PythonErrorAlreadySet{};
    }
    const std::vector<double> matrix = distance_matrix(matrix_bytes, taxa);
    const PyRef numpy = import_numpy("balanced_minimum_evolution");
    // Declared outside the block so that the tree outlives the unlocked scope and can be read
    // after the lock is taken again.
    distance_tree::EdgeTree tree;
    {
      ReleasedInterpreterLock unlocked;
      tree = distance_tree::balanced_minimum_evolution(matrix, static_cast<std::size_t>(taxa));
    }
    // One length an edge sets both row counts; ends is flat with two nodes an edge, so 5 taxa give
    // 7 lengths and 14 ends.
    const std::size_t edges = tree.lengths.size();
    NativeRows<std::int32_t> ends(edges, 2);
    NativeRows<double> lengths(edges, 1);
    std::copy(tree.ends.begin(), tree.ends.end(), ends.data());
    std::copy(tree.lengths.begin(), tree.lengths.end(), lengths.data());
    PyRef first = ends.release_as_array(numpy.get());
    PyRef second = lengths.release_as_array(numpy.get());
    // PyTuple_Pack takes its own references, so first and second may drop theirs when the function
    // returns.
    return PyRef::steal_or_throw(PyTuple_Pack(2, first.get(), second.get())).release();
  });
}

// The table has static storage because the function objects made from it keep pointing at its
// entries. The cast through void (*)() quiets the warning about a three-argument function stored
// as a PyCFunction; METH_KEYWORDS makes the interpreter pass all three.
PyMethodDef functions[] = {
    {"balanced_minimum_evolution",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(balanced_minimum_evolution)),
     METH_VARARGS | METH_KEYWORDS,
     "balanced_minimum_evolution(distances, taxa)\n--\n\n"
     "The balanced minimum evolution tree of a symmetric distance matrix.\n\n"
     "distances: bytes of taxa x taxa float64 values, row-major; taxa >= 3.\n"
     "A neighbour-joining start improved by balanced NNI moves until none\n"
     "shortens the tree, with balanced edge lengths.\n\n"
     "Returns (ends, lengths): an int32 array (2 taxa - 3, 2) of the edges' end\n"
     "nodes (taxa are nodes 0..taxa-1, inner nodes follow) and a float64 array\n"
     "(2 taxa - 3, 1) of their lengths. The interpreter lock is released."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* distance_tree_functions() noexcept { return functions; }

}  // namespace torvane::exposure
