/*
 * Fetches a line, checks its encoding and strips a final CR, giving failures a line number on the
 * way.
 */
#include "sylvex/text_lines.hpp"

#include "sylvex/load_failure.hpp"
#include "sylvex/utf8.hpp"

namespace sylvex {

bool next_text_line(LineReader& lines, std::string_view& line) {
  try {
    if (!lines.next_line(line)) return false;
  } catch (LoadFailure& failure) {
    // The failure is caught by reference, so the rethrow carries this number.
    failure.set_line(lines.line_number() + 1);
    throw;
  }
  if (!is_valid_utf8(line)) {
    LoadFailure failure = error_reading_file(LoadProblem::not_utf8, "not valid UTF-8");
    failure.set_line(lines.line_number());
    throw failure;
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

}  // namespace sylvex
