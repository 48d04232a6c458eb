#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "exposure/shared/py_ref.hpp"
#include "exposure/shared/utf8_text.hpp"
#include "queries/collection_queries.hpp"

namespace torvane::exposure {

// The one argument of a method that takes exactly one, by position or by
// keyword `parameter`. `signature` is the "O:name" format that names the
// method in CPython's own argument-parsing errors. Returns a borrowed
// reference.
PyObject* parse_single_argument(PyObject* args, PyObject* kwargs, const char* signature, const char* parameter);

// Replaces a pending TypeError with "argument '<parameter>': <message>".
void prefix_type_error(const char* parameter) noexcept;

// Runs one argument's conversion. A TypeError it raises becomes a new
// TypeError "argument '<parameter>': <message>"; other errors pass unchanged.
template <class Convert>
auto convert_argument(const char* parameter, Convert&& convert) -> decltype(convert()) {
  try {
    return convert();
  } catch (const PythonErrorAlreadySet&) {
    prefix_type_error(parameter);
    throw;
  }
}

// A tuple of exactly N str, as UTF-8 views that stay valid while this lives.
template <std::size_t N>
class TaxonNames {
 public:
  // Checks that `names` is a tuple of length N, then that each item, first
  // to last, is a str, and encodes it; raises TypeError, ValueError or
  // UnicodeEncodeError.
  void assign(PyObject* names);

  std::array<std::string_view, N> views() const noexcept;

 private:
  std::array<Utf8Text, N> texts_;
};

// The one argument `names` of a query, as the taxon ids of its N names in
// `taxa`: parsed, converted and looked up in that order, so an argument error
// is reported before an unknown name ("Taxon not found").
template <std::size_t N>
TaxonIds<N> taxon_ids_argument(PyObject* args, PyObject* kwargs, const char* signature, const sylvex::TaxonSet& taxa) {
  PyObject* names = parse_single_argument(args, kwargs, signature, "names");
  TaxonNames<N> converted;
  convert_argument("names", [&] { converted.assign(names); });
  return retrieve_taxon_ids(taxa, converted.views());
}

// A str or pathlib.Path, in the file-system encoding.
std::string convert_path(PyObject* path);

// A str or any os.PathLike, in the file-system encoding, as open() takes it.
std::string convert_path_like(PyObject* path);

// Any object with an integer value (the index protocol), as a size_t.
std::size_t convert_index(PyObject* index);

extern template class TaxonNames<4>;
extern template class TaxonNames<5>;

}  // namespace torvane::exposure
