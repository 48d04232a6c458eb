#pragma once

#include <Python.h>

#include <cstddef>
#include <string_view>

#include "exposure/shared/py_ref.hpp"

namespace torvane::exposure {

// The UTF-8 text of one str. A short name is copied out through the limited
// API's wide-character view and encoded here, with no Python object made;
// a long one, or one the encoder must refuse (a lone surrogate), goes
// through the interpreter's own UTF-8 encoder and its exact errors.
class Utf8Text {
 public:
  Utf8Text() = default;
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;

  // `text` must be a str; raises UnicodeEncodeError like str.encode().
  void assign(PyObject* text);

  std::string_view view() const noexcept { return view_; }

 private:
  static constexpr std::size_t inline_code_points = 128;
  static_assert(sizeof(wchar_t) == 4, "wide characters are UCS-4 on the supported platforms");

  bool encode_inline(const wchar_t* code_points, std::size_t count) noexcept;

  char inline_bytes_[4 * inline_code_points];
  PyRef encoded_;
  std::string_view view_;
};

}  // namespace torvane::exposure
