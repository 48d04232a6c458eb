#include "exposure/shared/native_array.hpp"

#include <bit>
#include <limits>
#include <type_traits>
#include <utility>

#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/heap_type.hpp"

namespace torvane::exposure {
namespace {

// The Python object that owns a block and describes it to numpy.
struct NativeBlockObject {
  PyObject_HEAD struct Fields {
    sylvex::PageBlock cells;
    std::size_t rows;
    std::size_t columns;
    const char* type_code;
  };
  Fields fields;
};

PyObject* array_interface(PyObject* self, void*) noexcept {
  return guarded([&] {
    const auto& block = reinterpret_cast<NativeBlockObject*>(self)->fields;
    return PyRef::steal_or_throw(Py_BuildValue("{s:(nn),s:s,s:(NO),s:i}", "shape", static_cast<Py_ssize_t>(block.rows),
                                               static_cast<Py_ssize_t>(block.columns), "typestr", block.type_code,
                                               "data", PyLong_FromVoidPtr(block.cells.data()), Py_False, "version", 3))
        .release();
  });
}

PyGetSetDef accessors[] = {
    {const_cast<char*>("__array_interface__"), array_interface, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate_instance<NativeBlockObject>)},
    {Py_tp_getset, accessors},
    {0, nullptr},
};

PyType_Spec definition = {"torvane.NativeBlock", sizeof(NativeBlockObject), 0, Py_TPFLAGS_DEFAULT, slots};

ProcessType native_block_type(definition);

}  // namespace

template <class Cell>
NativeRows<Cell>::NativeRows(std::size_t rows, std::size_t columns) : rows_(rows), columns_(columns) {
  const std::size_t most = static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max()) / sizeof(Cell);
  if (columns != 0 && rows > most / columns) {
    PyErr_NoMemory();
    throw PythonErrorAlreadySet{};
  }
  cells_ = sylvex::PageBlock(rows * columns * sizeof(Cell), sylvex::PageBlock::Fill::zeroed);
}

template <class Cell>
PyRef NativeRows<Cell>::release_as_array(PyObject* numpy) {
  auto* block = allocate_instance<NativeBlockObject>(native_block_type.get(), sylvex::PageBlock(), rows_, columns_,
                                                     type_code<Cell>());
  if (block == nullptr) throw PythonErrorAlreadySet{};
  const PyRef owner = PyRef::steal(reinterpret_cast<PyObject*>(block));
  block->fields.cells = std::move(cells_);
  return PyRef::steal_or_throw(PyObject_CallMethod(numpy, "asarray", "O", owner.get()));
}

template class NativeRows<std::int64_t>;
template class NativeRows<std::int32_t>;
template class NativeRows<double>;

PyRef import_numpy(const char* method) {
  PyRef numpy = PyRef::steal(PyImport_ImportModule("numpy"));
  if (!numpy) {
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw PythonErrorAlreadySet{};
    PyErr_Clear();
    PyErr_Format(PyExc_ImportError, "TreeSet.%s returns numpy arrays and needs numpy: pip install numpy", method);
    throw PythonErrorAlreadySet{};
  }
  return numpy;
}

}  // namespace torvane::exposure
