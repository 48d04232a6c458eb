#include "exposure/tools/b_quartet_functions.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/interpreter_lock.hpp"
#include "exposure/shared/py_ref.hpp"
#include "exposure/shared/signal_stop_check.hpp"
#include "stats/b_quartet_closure.hpp"

namespace torvane::exposure {
namespace {

[[noreturn]] void raise_value_error(const std::string& message) { raise_usage_error(message); }

std::span<const std::uint8_t> bytes_of(PyObject* bytes) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  throw_if_failed(PyBytes_AsStringAndSize(bytes, &data, &size));
  return {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
}

// The largest taxon count the closures take (they pack a quartet's taxa into
// 16 bits each); a table of every quartet of that many taxa could not be held
// anyway.
constexpr long most_taxa = 1L << 16;

PyObject* spread_b_quartets(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"split", "b", "taxa", nullptr};
    PyObject* split_bytes = nullptr;
    PyObject* b_bytes = nullptr;
    long taxa = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "SSl:spread_b_quartets", const_cast<char**>(names), &split_bytes,
                                     &b_bytes, &taxa)) {
      throw PythonErrorAlreadySet{};
    }
    if (taxa < 0 || taxa > most_taxa)
      raise_value_error("argument 'taxa' must be from 0 to " + std::to_string(most_taxa));
    const std::size_t quartets = stats::quartet_count(static_cast<std::size_t>(taxa));
    // Bytes objects never change and the arguments keep them alive, so they
    // are read in place while the interpreter lock is released.
    const std::span<const std::uint8_t> split = bytes_of(split_bytes);
    const std::span<const std::uint8_t> b = bytes_of(b_bytes);
    if (split.size() != quartets || b.size() != quartets) {
      raise_value_error("split and b must hold C(taxa, 4) = " + std::to_string(quartets) + " bytes each");
    }
    PyRef out = PyRef::steal_or_throw(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(quartets)));
    auto* spread = reinterpret_cast<std::uint8_t*>(PyBytes_AsString(out.get()));
    if (spread == nullptr) throw PythonErrorAlreadySet{};
    if (quartets > 0) std::memcpy(spread, b.data(), quartets);
    Outcome outcome;
    {
      ReleasedInterpreterLock unlocked;
      SignalStopCheck signal_stop(unlocked);
      WorkControl control;
      control.stop = signal_stop.hook();
      outcome = stats::spread_b_quartets(
          std::span<const std::int8_t>(reinterpret_cast<const std::int8_t*>(split.data()), quartets),
          std::span<std::uint8_t>(spread, quartets), static_cast<std::size_t>(taxa), control);
    }
    if (outcome == Outcome::stopped) throw PythonErrorAlreadySet{};
    return out.release();
  });
}

PyObject* spread_b_quartet_rows(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"quartets", "split", "b", "taxa", nullptr};
    PyObject* quartet_bytes = nullptr;
    PyObject* split_bytes = nullptr;
    PyObject* b_bytes = nullptr;
    long taxa = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "SSSl:spread_b_quartet_rows", const_cast<char**>(names),
                                     &quartet_bytes, &split_bytes, &b_bytes, &taxa)) {
      throw PythonErrorAlreadySet{};
    }
    if (taxa < 0 || taxa > most_taxa)
      raise_value_error("argument 'taxa' must be from 0 to " + std::to_string(most_taxa));
    const std::span<const std::uint8_t> quartets = bytes_of(quartet_bytes);
    const std::span<const std::uint8_t> split = bytes_of(split_bytes);
    const std::span<const std::uint8_t> b = bytes_of(b_bytes);
    const std::size_t rows = split.size();
    if (b.size() != rows || quartets.size() != 4 * sizeof(std::int32_t) * rows) {
      raise_value_error("quartets must hold 4 int32 a row and b one byte a row of split");
    }
    PyRef out = PyRef::steal_or_throw(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(rows)));
    auto* spread = reinterpret_cast<std::uint8_t*>(PyBytes_AsString(out.get()));
    if (spread == nullptr) throw PythonErrorAlreadySet{};
    if (rows > 0) std::memcpy(spread, b.data(), rows);
    stats::RowsSpread result;
    {
      ReleasedInterpreterLock unlocked;
      SignalStopCheck signal_stop(unlocked);
      WorkControl control;
      control.stop = signal_stop.hook();
      result = stats::spread_b_quartet_rows(
          std::span<const std::int32_t>(reinterpret_cast<const std::int32_t*>(quartets.data()), 4 * rows),
          std::span<const std::int8_t>(reinterpret_cast<const std::int8_t*>(split.data()), rows),
          std::span<std::uint8_t>(spread, rows), static_cast<std::size_t>(taxa), control);
    }
    if (result.outcome == Outcome::stopped) throw PythonErrorAlreadySet{};
    if (!result.every_quartet_once) Py_RETURN_NONE;
    return out.release();
  });
}

PyMethodDef functions[] = {
    {"spread_b_quartets", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(spread_b_quartets)),
     METH_VARARGS | METH_KEYWORDS,
     "spread_b_quartets(split, b, taxa)\n--\n\n"
     "TINNIK's inference rules spread over every 4-subset of taxa 0..taxa-1, in\n"
     "colexicographic order: split (bytes, int8) the place 1..3 among a T-quartet's\n"
     "sorted four of the taxon its split pairs with the smallest (other values pair\n"
     "none), b (bytes) nonzero for a B-quartet.\n\n"
     "Returns bytes of 0/1, one a 4-subset: the B-quartets once the rules change\n"
     "nothing more. The interpreter lock is released; Ctrl-C raises KeyboardInterrupt."},
    {"spread_b_quartet_rows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(spread_b_quartet_rows)),
     METH_VARARGS | METH_KEYWORDS,
     "spread_b_quartet_rows(quartets, split, b, taxa)\n--\n\n"
     "spread_b_quartets over a table's rows in any order: quartets (bytes, int32) the four\n"
     "taxa of each row, split (bytes, int8) each row's split in its own column order (1 = 12|34,\n"
     "2 = 13|24, 3 = 14|23; others pair none), b (bytes) nonzero for a B-quartet.\n\n"
     "Returns bytes of 0/1, one a row, or None when the rows are not each 4-subset of\n"
     "taxa 0..taxa-1 once. The interpreter lock is released; Ctrl-C raises KeyboardInterrupt."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* b_quartet_functions() noexcept { return functions; }

}  // namespace torvane::exposure
