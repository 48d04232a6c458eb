#include "exposure/shared/utf8_text.hpp"

namespace torvane::exposure {

void Utf8Text::assign(PyObject* text) {
  wchar_t code_points[inline_code_points];
  const Py_ssize_t copied = PyUnicode_AsWideChar(text, code_points, static_cast<Py_ssize_t>(inline_code_points));
  if (copied < 0) throw PythonErrorAlreadySet{};
  // A full buffer may mean the text did not fit.
  if (static_cast<std::size_t>(copied) < inline_code_points &&
      encode_inline(code_points, static_cast<std::size_t>(copied))) {
    return;
  }
  encoded_ = PyRef::steal_or_throw(PyUnicode_AsUTF8String(text));
  char* data = nullptr;
  Py_ssize_t size = 0;
  throw_if_failed(PyBytes_AsStringAndSize(encoded_.get(), &data, &size));
  view_ = std::string_view(data, static_cast<std::size_t>(size));
}

bool Utf8Text::encode_inline(const wchar_t* code_points, std::size_t count) noexcept {
  char* out = inline_bytes_;
  for (std::size_t i = 0; i < count; ++i) {
    const auto c = static_cast<char32_t>(code_points[i]);
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;  // UTF-8 cannot hold a surrogate: the interpreter raises
    } else if (c < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  view_ = std::string_view(inline_bytes_, static_cast<std::size_t>(out - inline_bytes_));
  return true;
}

}  // namespace torvane::exposure
