/*
 * Lets Python hand over one gene family tree as flat byte arrays, a cell a node, and get back one
 * row of sums for each colouring of the species. Both entry points follow the same path: view the
 * bytes in place, check sizes and indices, allocate the output, then run the computation with the
 * interpreter lock released. The checks come first because the computations index straight into
 * caller memory. Nodes must be in post-order, children before their parent, so that one forward
 * pass finds the children's results ready.
 */
#include "exposure/tools/family_functions.hpp"

#include <cstdint>
#include <span>
#include <string>

#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/interpreter_lock.hpp"
#include "exposure/shared/native_array.hpp"
#include "exposure/shared/py_ref.hpp"
#include "families/family_lengths.hpp"
#include "families/family_quartets.hpp"

namespace torvane::exposure {
namespace {

// Declared noreturn so that the checks below can call it as a plain statement and the code after
// them may rely on the condition.
[[noreturn]] void raise_value_error(const std::string& message) { raise_usage_error(message); }

// The cells a bytes object holds. Bytes are immutable and the call's
// arguments keep them alive, so the span stays valid with the lock released.
template <class Cell>
std::span<const Cell> cells(PyObject* bytes, const char* name) {
  // The view points into the bytes object itself and owns nothing, so it must not be kept past the
  // call that received the arguments.
  char* data = nullptr;
  Py_ssize_t size = 0;
  throw_if_failed(PyBytes_AsStringAndSize(bytes, &data, &size));
  // A remainder means the buffer cannot be an array of Cell: 10 bytes are refused for int32, while
  // 12 give 3 cells. An empty object passes as an empty span, and the callers compare the lengths.
  if (size % static_cast<Py_ssize_t>(sizeof(Cell)) != 0) {
    raise_value_error(std::string("argument '") + name + "' is not a whole number of cells");
  }
  return {reinterpret_cast<const Cell*>(data), static_cast<std::size_t>(size) / sizeof(Cell)};
}

PyObject* speciation_quartets(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"left",       "right",   "leaf_species", "large", "only_small_start",
                                        "only_small", "colours", "species",      nullptr};
    PyObject* arrays[7] = {};
    Py_ssize_t species = 0;
    // S takes only bytes objects and converts nothing, so a bytearray, whose contents could change
    // while the lock is released, is refused here. The pointers are borrowed from args and kwargs.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "SSSSSSSn:speciation_quartets", const_cast<char**>(names),
                                     &arrays[0], &arrays[1], &arrays[2], &arrays[3], &arrays[4], &arrays[5], &arrays[6],
                                     &species)) {
      throw PythonErrorAlreadySet{};
    }
    // The order of the cells must match the order of TaggedFamily's members, since they are filled
    // by position and five of them have the same type after the first.
    families::TaggedFamily family{cells<std::int32_t>(arrays[0], "left"),
                                  cells<std::int32_t>(arrays[1], "right"),
                                  cells<std::int32_t>(arrays[2], "leaf_species"),
                                  cells<std::int32_t>(arrays[3], "large"),
                                  cells<std::int32_t>(arrays[4], "only_small_start"),
                                  cells<std::int32_t>(arrays[5], "only_small")};
    const std::span<const std::int8_t> colours = cells<std::int8_t>(arrays[6], "colours");
    // The length of left defines the number of nodes; the other arrays are held to it before any
    // of them is indexed.
    const std::size_t nodes = family.left.size();
    if (family.right.size() != nodes || family.leaf_species.size() != nodes || family.large.size() != nodes ||
        family.only_small_start.size() != nodes + 1) {
      raise_value_error("left, right, leaf_species and large need one cell a node, only_small_start one more");
    }
    // The test for a positive species count must stand first, as it keeps the remainder from
    // dividing by zero. With 5 species, 10 colour cells are two colourings and 12 are an error; no
    // cells at all give an output without rows.
    if (species <= 0 || colours.size() % static_cast<std::size_t>(species) != 0) {
      raise_value_error("colours must hold one row of 'species' cells a colouring");
    }
    const auto count = static_cast<std::size_t>(species);
    // One pass checks every index the node arrays hold. Three nodes with left {-1, -1, 0} and
    // right {-1, -1, 1} pass: nodes 0 and 1 are leaves and node 2 joins them. Were left[2] equal
    // to 2, the node would be its own child and be refused.
    for (std::size_t node = 0; node < nodes; ++node) {
      const std::int32_t a = family.left[node], b = family.right[node], large = family.large[node];
      // A negative left child alone marks a leaf, and then the right child must be negative too,
      // so a node with a single child is refused.
      const bool leaf = a < 0;
      const bool children_before =
          leaf ? b < 0 : (b >= 0 && static_cast<std::size_t>(a) < node && static_cast<std::size_t>(b) < node);
      const bool leaf_ok =
          !leaf || (family.leaf_species[node] >= 0 && static_cast<std::size_t>(family.leaf_species[node]) < count);
      // Negative means no duplication here. Otherwise large must name one of the node's own two
      // children, which also rules it out at a leaf.
      const bool large_ok = large < 0 || (!leaf && (large == a || large == b));
      // Reading node + 1 is in range because only_small_start has one cell more than there are
      // nodes. Starts of {0, 0, 0, 2} give nodes 0 and 1 empty ranges and node 2 the cells 0 and 1
      // of only_small.
      const std::int32_t first = family.only_small_start[node], last = family.only_small_start[node + 1];
      const bool range_ok = first >= 0 && first <= last && static_cast<std::size_t>(last) <= family.only_small.size();
      if (!children_before || !leaf_ok || !large_ok || !range_ok)
        raise_value_error("not a tree in post-order at node " + std::to_string(node));
    }
    // These cells are species numbers, not nodes, so they are bounded by the width of a colouring
    // row.
    for (const std::int32_t s : family.only_small) {
      if (s < 0 || static_cast<std::size_t>(s) >= count) raise_value_error("a species of only_small out of range");
    }
    // A colour of -1 leaves the species out of the colouring; 0 to 3 are the four groups a, b, c
    // and d of the quartets.
    for (const std::int8_t c : colours) {
      if (c < -1 || c > 3) raise_value_error("a colour outside -1..3");
    }
    // The import has to happen while the lock is held, and doing it before the computation means a
    // missing numpy fails early.
    const PyRef numpy = import_numpy("speciation_quartets");
    // One row a colouring, one column for each of the three quartet topologies.
    NativeRows<double> out(colours.size() / count, 3);
    {
      ReleasedInterpreterLock unlocked;
      families::add_speciation_quartets(family, colours, count, std::span<double>(out.data(), out.size()));
    }
    return out.release_as_array(numpy.get()).release();
  });
}

// Takes the same path as speciation_quartets, but with a duplication flag and an edge length at
// each node in place of the larger child and the species lists.
PyObject* quartet_length_sums(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"left",   "right",   "leaf_species", "duplication",
                                        "length", "colours", "species",      nullptr};
    PyObject* arrays[6] = {};
    Py_ssize_t species = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "SSSSSSn:quartet_length_sums", const_cast<char**>(names), &arrays[0],
                                     &arrays[1], &arrays[2], &arrays[3], &arrays[4], &arrays[5], &species)) {
      throw PythonErrorAlreadySet{};
    }
    // The cell types differ here: int8 for duplication and float64 for length, so 3 nodes need 12
    // bytes of left but 3 of duplication and 24 of length.
    families::MeasuredFamily family{cells<std::int32_t>(arrays[0], "left"), cells<std::int32_t>(arrays[1], "right"),
                                    cells<std::int32_t>(arrays[2], "leaf_species"),
                                    cells<std::int8_t>(arrays[3], "duplication"), cells<double>(arrays[4], "length")};
    const std::span<const std::int8_t> colours = cells<std::int8_t>(arrays[5], "colours");
    const std::size_t nodes = family.left.size();
    // The loops over nodes index all five arrays with one counter, so every array must have
    // exactly the length of left.
    if (family.right.size() != nodes || family.leaf_species.size() != nodes || family.duplication.size() != nodes ||
        family.length.size() != nodes) {
      raise_value_error("left, right, leaf_species, duplication and length need one cell a node");
    }
    if (species <= 0 || colours.size() % static_cast<std::size_t>(species) != 0) {
      raise_value_error("colours must hold one row of 'species' cells a colouring");
    }
    const auto count = static_cast<std::size_t>(species);
    // Only the children and the leaves' species serve as indices and are checked for range;
    // duplication and length are held to their number of cells alone.
    for (std::size_t node = 0; node < nodes; ++node) {
      const std::int32_t a = family.left[node], b = family.right[node];
      const bool leaf = a < 0;
      const bool children_before =
          leaf ? b < 0 : (b >= 0 && static_cast<std::size_t>(a) < node && static_cast<std::size_t>(b) < node);
      const bool leaf_ok =
          !leaf || (family.leaf_species[node] >= 0 && static_cast<std::size_t>(family.leaf_species[node]) < count);
      if (!children_before || !leaf_ok) raise_value_error("not a tree in post-order at node " + std::to_string(node));
    }
    for (const std::int8_t c : colours) {
      if (c < -1 || c > 3) raise_value_error("a colour outside -1..3");
    }
    const PyRef numpy = import_numpy("quartet_length_sums");
    // The 18 columns are 3 topologies of 6 values each: the quartet count, the internal length and
    // the lengths to the a, b, c and d leaves. The values of ac|bd therefore start at column 6 and
    // those of ad|bc at column 12.
    NativeRows<double> out(colours.size() / count, 18);
    {
      // From here to the end of the block no Python object may be touched; the output is still
      // plain native memory and becomes an array only after the lock is back.
      ReleasedInterpreterLock unlocked;
      families::add_quartet_length_sums(family, colours, count, std::span<double>(out.data(), out.size()));
    }
    return out.release_as_array(numpy.get()).release();
  });
}

// The all-null last entry ends the table; a new function goes before it.
PyMethodDef functions[] = {
    {"speciation_quartets", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(speciation_quartets)),
     METH_VARARGS | METH_KEYWORDS,
     "speciation_quartets(left, right, leaf_species, large, only_small_start, only_small, colours, species)\n--\n\n"
     "ASTRAL-Pro's quartets ab|cd, ac|bd, ad|bc that the speciations of one tagged family tree\n"
     "make, for each colouring of its species.\n\n"
     "The tree's nodes in post-order, as bytes of int32: left and right child (-1 at a leaf),\n"
     "a leaf's species, a duplication's larger child (-1 elsewhere), and the species only its\n"
     "smaller child holds (only_small[only_small_start[i]:only_small_start[i + 1]]).\n"
     "colours: bytes of int8, one row of `species` colours (0..3, -1 for none) a colouring.\n\n"
     "Returns a float64 array (colourings, 3). The interpreter lock is released."},
    {"quartet_length_sums", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(quartet_length_sums)),
     METH_VARARGS | METH_KEYWORDS,
     "quartet_length_sums(left, right, leaf_species, duplication, length, colours, species)\n--\n\n"
     "The quartet counts and length sums of one tagged family tree that CASTLES-Pro's branch\n"
     "lengths are made of, for each colouring of its species.\n\n"
     "The tree's nodes in post-order: left and right child (-1 at a leaf) and a leaf's species as\n"
     "bytes of int32, duplication as bytes of int8 (1 at a duplication), length (of the edge\n"
     "above) as bytes of float64. colours: bytes of int8, one row of `species` colours (0..3,\n"
     "-1 for none) a colouring.\n\n"
     "Returns a float64 array (colourings, 18): for ab|cd, ac|bd and ad|bc in turn, the quartets,\n"
     "their internal lengths and the lengths from their a, b, c and d leaves to the internal path.\n"
     "A duplication counts as the mean of its children. The interpreter lock is released."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* family_functions() noexcept { return functions; }

}  // namespace torvane::exposure
