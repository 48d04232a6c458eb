#pragma once

#include <Python.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "exposure/shared/py_ref.hpp"
#include "sylvex/internal_error.hpp"
#include "sylvex/tree_reader.hpp"

namespace torvane::exposure {

// The reading options of every method that reads trees, keyword-only after
// the method's own arguments, as parsed and before conversion: strict, the
// two contraction limits (where the method contracts), support_field and
// repeated_labels.
struct LoadArguments {
  int strict = 1;
  PyObject* contract_support = nullptr;
  PyObject* contract_length = nullptr;
  PyObject* support_field = nullptr;
  PyObject* repeated_labels = nullptr;
};

// Whether a method takes the contraction limits (the weighted counts read
// every branch, so they do not).
enum class Contraction { taken, not_taken };

// Parses a method's arguments with CPython's own parser, so that its
// messages are CPython's: the method's own first, described by `own_format`
// (their format letters, '|' and '$' included) and `own_keywords` and
// stored through `own`, then the reading options into `load`.
template <Contraction Limits, class... Own>
void parse_reading_arguments(PyObject* args, PyObject* kwargs, const char* method, std::string_view own_format,
                             std::initializer_list<const char*> own_keywords, LoadArguments& load, Own... own) {
  if (own_keywords.size() != sizeof...(Own)) throw sylvex::InternalError("a method's own arguments miscounted");
  std::vector<char*> keywords;
  for (const char* keyword : own_keywords) keywords.push_back(const_cast<char*>(keyword));
  const auto add = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) keywords.push_back(const_cast<char*>(name));
    keywords.push_back(nullptr);
  };
  std::string format(own_format);
  int parsed = 0;
  if constexpr (Limits == Contraction::taken) {
    add({"strict", "contract_support", "contract_length", "support_field", "repeated_labels"});
    format.append("pOOOO:").append(method);
    parsed = PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(), own..., &load.strict,
                                         &load.contract_support, &load.contract_length, &load.support_field,
                                         &load.repeated_labels);
  } else {
    add({"strict", "support_field", "repeated_labels"});
    format.append("pOO:").append(method);
    parsed = PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), keywords.data(), own..., &load.strict,
                                         &load.support_field, &load.repeated_labels);
  }
  if (!parsed) throw PythonErrorAlreadySet{};
}

// The reading options of those arguments: strict, contract_support and
// contract_length (None or a number that is not NaN), support_field (None or
// a field number) and repeated_labels (None, "error" or "last").
sylvex::ReadOptions convert_options(const LoadArguments& arguments);

}  // namespace torvane::exposure
