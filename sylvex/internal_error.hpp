#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace sylvex {

// Where an error arose. Filled from the compiler builtins rather than
// std::source_location so that the same code builds with clang 14, whose
// libstdc++ support for std::source_location is missing.
struct SourceLocation {
  const char* file = "";
  const char* function = "";
  unsigned line = 0;

  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION(),
                                          unsigned line = __builtin_LINE()) noexcept {
    return SourceLocation{file, function, line};
  }
};

// The one failure type of the native code. Every layer below the Python
// boundary throws it; the boundary turns it into the module's exception.
class InternalError : public std::exception {
 public:
  explicit InternalError(std::string message, SourceLocation where = SourceLocation::current());

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const SourceLocation& where() const noexcept { return where_; }

 private:
  std::string message_;
  SourceLocation where_;
};

[[noreturn, gnu::cold]] void throw_index_out_of_range(std::size_t index, std::size_t size, SourceLocation where);

// A bounds check that costs one compare on the happy path. Where it arose
// comes as plain constants rather than a SourceLocation, which the
// compiler would build in memory before every check.
inline void check_index(std::size_t index, std::size_t size, const char* file = __builtin_FILE(),
                        const char* function = __builtin_FUNCTION(), unsigned line = __builtin_LINE()) {
  if (index >= size) [[unlikely]] {
    throw_index_out_of_range(index, size, SourceLocation{file, function, line});
  }
}

}  // namespace sylvex
