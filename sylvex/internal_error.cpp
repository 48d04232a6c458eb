/*
 * Builds the native code's exceptions, each holding its own message text.
 */
#include "sylvex/internal_error.hpp"

#include <utility>

namespace sylvex {

InternalError::InternalError(std::string message, SourceLocation where) : message_(std::move(message)), where_(where) {}

// Index 3 with size 3 reads "3 is not below 3".
void throw_index_out_of_range(std::size_t index, std::size_t size, SourceLocation where) {
  throw InternalError("Index out of range: " + std::to_string(index) + " is not below " + std::to_string(size), where);
}

}  // namespace sylvex
