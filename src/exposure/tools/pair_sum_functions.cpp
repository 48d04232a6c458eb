/*
 * Adds up, for each pair of taxa, weights picked by the states of the quartets that hold both, and
 * returns the sums as a square numpy array. The quartets come as a numpy array and the other
 * inputs as bytes, and all of them are read where they lie. Each lookup feeds the next: a
 * quartet's taxon id selects a place, the place selects a row or column of the result, and the
 * quartet's state selects a weight. The function checks every link of that chain before it
 * releases the interpreter lock.
 */
#include "exposure/tools/pair_sum_functions.hpp"

#include <cstdint>
#include <span>
#include <string>

#include "exposure/shared/array_layout.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/interpreter_lock.hpp"
#include "exposure/shared/native_array.hpp"
#include "exposure/shared/py_ref.hpp"
#include "stats/quartet_pair_sums.hpp"

namespace torvane::exposure {
namespace {

[[noreturn]] void raise_value_error(const std::string& message) { raise_usage_error(message); }

// Views a bytes object as an array of Cell without copying. The span borrows the object's memory,
// which the call's arguments keep alive, and an empty object gives an empty span.
template <class Cell>
std::span<const Cell> cells_of(PyObject* bytes, const char* name) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  throw_if_failed(PyBytes_AsStringAndSize(bytes, &data, &size));
  if (size % static_cast<Py_ssize_t>(sizeof(Cell)) != 0) {
    raise_value_error(std::string(name) + " must hold whole cells of " + std::to_string(sizeof(Cell)) + " bytes");
  }
  return {reinterpret_cast<const Cell*>(data), static_cast<std::size_t>(size) / sizeof(Cell)};
}

// The largest taxon count taken: its n x n sums take 8 n^2 bytes.
constexpr long most_taxa = 1L << 16;

PyObject* quartet_pair_sums(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"quartets", "places", "state", "weights", "taxa", nullptr};
    PyObject* quartet_bytes = nullptr;  // a numpy array
    PyObject* place_bytes = nullptr;
    PyObject* state_bytes = nullptr;
    PyObject* weight_bytes = nullptr;
    long taxa = 0;
    // Only quartets may be any object, as array_layout looks at it next; S refuses anything but
    // bytes for the other three.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OSSSl:quartet_pair_sums", const_cast<char**>(names), &quartet_bytes,
                                     &place_bytes, &state_bytes, &weight_bytes, &taxa)) {
      throw PythonErrorAlreadySet{};
    }
    // The range is checked before the cast to an unsigned type, where a negative count would turn
    // into a huge one. At the limit of 65536 the result takes 2^32 cells of 8 bytes, or 32 GiB.
    if (taxa < 0 || taxa > most_taxa) {
      raise_value_error("argument 'taxa' must be from 0 to " + std::to_string(most_taxa));
    }
    const auto n = static_cast<std::size_t>(taxa);
    // The quartets are read in place: a slice's are tens of megabytes.
    const ArrayLayout layout = array_layout(quartet_bytes, "quartets");
    constexpr auto id_size = static_cast<Py_ssize_t>(sizeof(std::int32_t));
    // The ids are walked below as one flat run, so any gap, byte swap or other type would be
    // misread. A row must take 4 * 4 = 16 bytes, which refuses a slice such as a[::2]; with a
    // single row the stride is never used and may be anything.
    if (layout.dimensions != 2 || layout.columns != 4 || layout.kind != 'i' || layout.size != sizeof(std::int32_t) ||
        layout.swapped || layout.column_stride != id_size || (layout.rows > 1 && layout.row_stride != 4 * id_size)) {
      raise_value_error("quartets must be a C-contiguous int32 array of shape (rows, 4), got " + layout.type_code +
                        " of shape " + layout.shown_shape());
    }
    // A view of the array's own memory, four ids a row, so row r starts at cell 4 * r.
    const std::span<const std::int32_t> ids(reinterpret_cast<const std::int32_t*>(layout.data),
                                            4 * static_cast<std::size_t>(layout.rows));
    const auto places = cells_of<std::int32_t>(place_bytes, "places");
    const auto state = cells_of<std::uint8_t>(state_bytes, "state");
    const auto weights = cells_of<double>(weight_bytes, "weights");
    // One state byte belongs to each quartet: 2 states go with 8 ids.
    if (ids.size() != 4 * state.size()) raise_value_error("quartets must hold 4 int32 a row of state");
    if (weights.size() % 3 != 0) raise_value_error("weights must hold 3 rows, one a split");
    // The weights are three rows of equal length, one a split, so 6 values mean 2 states and the
    // valid codes are 0 and 1. Without weights there are no states, and any quartet is then
    // refused below.
    const std::size_t states = weights.size() / 3;
    // Every index is checked here, once, so that the loop reads no memory
    // outside its arrays whatever the caller passes.
    for (const std::int32_t id : ids) {
      if (id < 0 || static_cast<std::size_t>(id) >= places.size()) {
        raise_value_error("quartet taxon id " + std::to_string(id) + " has no place");
      }
    }
    // Every entry of places is checked, also those of taxa that no quartet names. With taxa 0 no
    // place can pass, so places must be empty, hence the quartets and states too, and the result
    // is a 0 x 0 array.
    for (const std::int32_t place : places) {
      if (place < 0 || static_cast<std::size_t>(place) >= n) {
        raise_value_error("place " + std::to_string(place) + " is not below taxa");
      }
    }
    for (const std::uint8_t code : state) {
      if (code >= states) raise_value_error("state " + std::to_string(code) + " has no weights");
    }
    const PyRef numpy = import_numpy("quartet_pair_sums");
    // Allocated after all checks, so that a wrong argument does not first cost n * n cells of
    // memory.
    NativeRows<double> sums(n, n);
    {
      // The arguments keep the array and the bytes alive; nothing of ours writes to them.
      ReleasedInterpreterLock unlocked;
      stats::add_quartet_pair_sums(ids, places, state, weights, states, n, std::span<double>(sums.data(), sums.size()));
    }
    return sums.release_as_array(numpy.get()).release();
  });
}

// Ends with an all-null entry, which marks the end of the table for whoever walks it.
PyMethodDef functions[] = {
    {"quartet_pair_sums", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(quartet_pair_sums)),
     METH_VARARGS | METH_KEYWORDS,
     "quartet_pair_sums(quartets, places, state, weights, taxa)\n--\n\n"
     "The n x n sums S[i, j] of weights[split, state] over the quartets holding the taxa at\n"
     "places i and j in the split that keeps them together: quartets (numpy int32 (k, 4),\n"
     "C-contiguous, read in place) "
     "taxon ids, places (bytes, int32) each taxon id's place below taxa, state (bytes, uint8)\n"
     "one a quartet, weights (bytes, float64 (3, states)) by split (0: 12|34, 1: 13|24,\n"
     "2: 14|23). Each pair is added where its slots come: (0, 1), (2, 3), (0, 2), (1, 3),\n"
     "(0, 3), (1, 2).\n\n"
     "Returns float64 (taxa, taxa). The interpreter lock is released."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* pair_sum_functions() noexcept { return functions; }

}  // namespace torvane::exposure
