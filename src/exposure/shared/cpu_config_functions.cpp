#include "exposure/shared/cpu_config_functions.hpp"

#include <string_view>

#include "batch/batch_kernels.hpp"
#include "cpu/instruction_sets.hpp"
#include "exposure/shared/error_boundary.hpp"
#include "exposure/shared/heap_type.hpp"
#include "exposure/shared/py_ref.hpp"

namespace torvane::exposure {
namespace {

PyRef text(std::string_view value) {
  return PyRef::steal_or_throw(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

PyRef number(unsigned value) { return PyRef::steal_or_throw(PyLong_FromUnsignedLong(value)); }

void set_item(PyObject* dict, const char* key, const PyRef& value) {
  throw_if_failed(PyDict_SetItemString(dict, key, value.get()));
}

PyObject* cpu_config(PyObject*, PyObject*) noexcept {
  return guarded([]() -> PyObject* {
    PyRef config = PyRef::steal_or_throw(PyDict_New());
    const ProcessorModel processor = processor_model();
    set_item(config.get(), "processor_vendor", text(processor_vendor_name(processor.vendor)));
    set_item(config.get(), "processor_family", number(processor.family));
    set_item(config.get(), "processor_model", number(processor.model));
    set_item(config.get(), "supported", text(instruction_set_name(supported_instruction_set())));
    set_item(config.get(), "allowed", text(instruction_set_name(allowed_instruction_set())));
    const InstructionSetCap& cap = instruction_set_cap();
    set_item(config.get(), "cap", cap.named ? text(instruction_set_name(cap.set)) : PyRef::borrow(Py_None));
    set_item(config.get(), "unknown_cap", cap.unknown.empty() ? PyRef::borrow(Py_None) : text(cap.unknown));
    const BatchKernelChoice& choice = batch_kernel_choice();
    set_item(config.get(), "batch_kernels", text(choice.kernels->name));
    set_item(config.get(), "batch_kernels_reason", text(choice.reason));
    set_item(config.get(), "weighing_kernel", text(instruction_set_name(choice.kernels->weighing_set)));
    PyRef runnable = PyRef::steal_or_throw(PyList_New(0));
    for (const BatchKernels* kernels : runnable_batch_kernels()) {
      throw_if_failed(PyList_Append(runnable.get(), text(kernels->name).get()));
    }
    set_item(config.get(), "runnable_batch_kernels", runnable);
    return config.release();
  });
}

constexpr const char cpu_config_doc[] =
    "cpu_config()\n--\n\n"
    "What this module counts with, as a dict: the processor (`processor_vendor`,\n"
    "`processor_family`, `processor_model`, as cpuid numbers them), the widest instruction set\n"
    "it runs (`supported`), the widest the kernels may use (`allowed`: `supported` lowered by\n"
    "TORVANE_CPU), TORVANE_CPU as read (`cap`, or `unknown_cap` when it names no set), the\n"
    "kernels every table counts with (`batch_kernels`), why (`batch_kernels_reason`), the build\n"
    "the weighted tables weigh in (`weighing_kernel`) and every set of kernels the processor\n"
    "runs and TORVANE_CPU allows (`runnable_batch_kernels`). Chosen once per process, by\n"
    "capability and a table of processors where a wider set runs slower, never by timing: the\n"
    "same machine and environment always give the same answer. torvane_tools.show_config()\n"
    "prints it.";

PyMethodDef functions[] = {
    {"cpu_config", as_method(cpu_config), METH_NOARGS, cpu_config_doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef* cpu_config_functions() noexcept { return functions; }

}  // namespace torvane::exposure
