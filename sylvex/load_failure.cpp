/*
 * Builds load failures: two helpers fix the message and leave the cause, errno and location to the
 * constructor.
 */
#include "sylvex/load_failure.hpp"

#include <utility>

namespace sylvex {

// The line stays 0, meaning none, until set_line() is called.
LoadFailure::LoadFailure(LoadProblem problem, std::string message, std::string detail, int os_error,
                         SourceLocation where)
    : InternalError(std::move(message), where), problem_(problem), detail_(std::move(detail)), os_error_(os_error) {}

LoadFailure could_not_read_file(int os_error, SourceLocation where) {
  // Passing `where` on keeps the constructor's default argument, evaluated here, from replacing
  // the caller's location.
  return LoadFailure(LoadProblem::cannot_open, "Failed to load tree collection: \"Could not read file\"",
                     "cannot open the file", os_error, where);
}

LoadFailure error_reading_file(LoadProblem problem, std::string detail, int os_error, SourceLocation where) {
  return LoadFailure(problem, "Failed to load tree collection: \"Error reading file\"", std::move(detail), os_error,
                     where);
}

}  // namespace sylvex
