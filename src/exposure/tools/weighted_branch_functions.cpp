/*
 * Reads genes packed into bytes objects, checks that the pieces fit together, and has
 * weigh_branch_quartets fill one row per branch and gene. The arguments become typed views onto
 * the caller's bytes rather than copies, so they hold only while the call's arguments are alive.
 * The checks that raise ValueError all run before the interpreter lock is released, because the
 * weighing itself runs without the lock. The lock is held again when the rows are turned into a
 * numpy array.
 */
#include "exposure/tools/weighted_branch_functions.hpp"

#include <cstdint>
#include <span>
#include <string>

#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/interpreter_lock.hpp"
#include "exposure/shared/native_array.hpp"
#include "exposure/shared/py_ref.hpp"
#include "scoring/weighted_branch_quartets.hpp"

namespace torvane::exposure {
namespace {

// Sets the Python exception first and then throws the marker for it, so the C++ stack unwinds with
// the exception already in place.
[[noreturn]] void raise_value_error(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  throw PythonErrorAlreadySet{};
}

// The cells of a bytes object read in place; a bytes object never changes.
template <typename Cell>
std::span<const Cell> cells(PyObject* bytes, const char* name) {
  // Because the size is asked for as well, zero bytes inside the data are accepted, as binary
  // cells need. An object that is not bytes fails here with TypeError.
  char* data = nullptr;
  Py_ssize_t size = 0;
  throw_if_failed(PyBytes_AsStringAndSize(bytes, &data, &size));
  // A remainder is refused, not dropped: 20 bytes read as int64 would be two and a half cells.
  if (size % static_cast<Py_ssize_t>(sizeof(Cell)) != 0) raise_value_error(std::string(name) + " of a partial cell");
  return {reinterpret_cast<const Cell*>(data), static_cast<std::size_t>(size) / sizeof(Cell)};
}

// Checks that starts cuts an array of end cells into consecutive slices: it begins at 0, finishes
// at end and never falls. Equal neighbours are allowed and mean an empty slice. With end 7, {0, 3,
// 3, 7} passes and {0, 5, 3, 7} fails at its third entry. An empty list fails too, so a list that
// passes has at least one entry.
bool increasing_within(std::span<const std::int64_t> starts, std::size_t end) {
  if (starts.empty() || starts.front() != 0 || static_cast<std::size_t>(starts.back()) != end) return false;
  for (std::size_t i = 1; i < starts.size(); ++i) {
    if (starts[i] < starts[i - 1]) return false;
  }
  return true;
}

PyObject* weighted_branch_sums(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    // The names must stay in the order of the format letters and of the addresses passed below,
    // since the parser matches the three by position.
    static const char* const names[] = {"leaf_start", "taxa",    "matrix_start", "edges",       "length_factor",
                                        "log_doubt",  "certain", "colours",      "taxon_count", "supports",
                                        "lengths",    "threads", nullptr};
    // Borrowed references: the argument tuple and dictionary own the objects, so nothing here is
    // released.
    PyObject* given[8] = {};
    Py_ssize_t taxon_count = 0;
    int supports = 0, lengths = 0;
    unsigned int threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "SSSSSSSSnpp|I:weighted_branch_sums", const_cast<char**>(names),
                                     &given[0], &given[1], &given[2], &given[3], &given[4], &given[5], &given[6],
                                     &given[7], &taxon_count, &supports, &lengths, &threads)) {
      throw PythonErrorAlreadySet{};
    }
    WeighedGenes genes;
    genes.leaf_start = cells<std::int64_t>(given[0], "leaf_start");
    genes.taxa = cells<std::int32_t>(given[1], "taxa");
    genes.matrix_start = cells<std::int64_t>(given[2], "matrix_start");
    genes.edges = cells<double>(given[3], "edges");
    genes.length_factor = cells<double>(given[4], "length_factor");
    genes.log_doubt = cells<double>(given[5], "log_doubt");
    genes.certain = cells<double>(given[6], "certain");
    genes.supports = supports != 0;
    genes.lengths = lengths != 0;
    const auto colours = cells<std::uint8_t>(given[7], "colours");
    const std::size_t matrix_cells = genes.edges.size();
    // taxon_count is tested first because the remainder would otherwise divide by zero. Empty
    // colours pass and mean no branches.
    if (taxon_count <= 0 || colours.size() % static_cast<std::size_t>(taxon_count) != 0) {
      raise_value_error("colours must be rows of taxon_count cells, taxon_count above 0");
    }
    // The four matrix arrays share one layout through matrix_start, hence the equal sizes.
    // leaf_start and matrix_start are read with the same gene index, so they need equally many
    // entries.
    if (genes.length_factor.size() != matrix_cells || genes.log_doubt.size() != matrix_cells ||
        genes.certain.size() != matrix_cells || genes.leaf_start.size() != genes.matrix_start.size() ||
        !increasing_within(genes.leaf_start, genes.taxa.size()) ||
        !increasing_within(genes.matrix_start, matrix_cells)) {
      raise_value_error("the genes' leaves and matrices do not fit together");
    }
    // A gene of n leaves owns n * n cells in each matrix. For genes of 3 and 2 leaves, leaf_start
    // is {0, 3, 5} and matrix_start must be {0, 9, 13}. The differences cannot be negative after
    // the check above, so the unsigned casts keep their values.
    for (std::size_t g = 0; g + 1 < genes.leaf_start.size(); ++g) {
      const auto leaves = static_cast<std::uint64_t>(genes.leaf_start[g + 1] - genes.leaf_start[g]);
      if (static_cast<std::uint64_t>(genes.matrix_start[g + 1] - genes.matrix_start[g]) != leaves * leaves) {
        raise_value_error("gene " + std::to_string(g) + ": its matrices are not its leaves squared");
      }
    }
    for (const std::int32_t taxon : genes.taxa) {
      if (taxon < 0 || taxon >= taxon_count) raise_value_error("a taxon id outside 0..taxon_count - 1");
    }
    // This cannot wrap below zero, because increasing_within has refused an empty leaf_start. The
    // list {0} gives no genes.
    const std::size_t gene_count = genes.leaf_start.size() - 1;
    const std::size_t branches = colours.size() / static_cast<std::size_t>(taxon_count);
    // Imported while the lock is still held and before the weighing, so the long work does not
    // start without numpy.
    const PyRef numpy = import_numpy("weighted_branch_sums");
    // One row for each pair of branch and gene: 3 branches and 10 genes make 30 rows.
    NativeRows<double> sums(branches * gene_count, weighted_branch_fields);
    {
      // No Python object may be touched until this block ends; the weighing sees only the spans
      // and the output buffer.
      ReleasedInterpreterLock unlocked;
      WorkControl control;
      control.threads = resolved_threads(threads);
      weigh_branch_quartets(genes, colours, static_cast<std::size_t>(taxon_count),
                            std::span<double>(sums.data(), sums.size()), control);
    }
    return sums.release_as_array(numpy.get()).release();
  });
}

PyMethodDef functions[] = {
    {"weighted_branch_sums", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(weighted_branch_sums)),
     METH_VARARGS | METH_KEYWORDS,
     "weighted_branch_sums(leaf_start, taxa, matrix_start, edges, length_factor, log_doubt, certain, colours,\n"
     "                     taxon_count, supports, lengths, threads=1)\n--\n\n"
     "The weighted one-per-group quartets of every gene around every branch: bytes of int64 leaf_start\n"
     "and matrix_start (per gene, one more at the end), int32 taxa (each gene's leaves' taxon ids),\n"
     "float64 leaf-by-leaf path sums (edges, exp(-length), log(1 - s), supports at 1), uint8 colour\n"
     "rows of taxon_count cells (0..3 the groups, 4 none). Returns float64 (branches * genes, 4):\n"
     "AB|CD, AD|BC, AC|BD summed weights and the one-per-group quartets. threads: 0 for every usable\n"
     "core. The interpreter lock is released."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The table has static storage, which it needs because the function objects made from it keep
// pointing at its entries.
PyMethodDef* weighted_branch_functions() noexcept { return functions; }

}  // namespace torvane::exposure
