#pragma once

#include <string_view>

#include "sylvex/line_reader.hpp"

namespace sylvex {

// The next line of a tree text: checked to be UTF-8 and stripped of one
// final CR; false at the end. A failure to read it, or a line that is not
// UTF-8, is a LoadFailure naming the line.
bool next_text_line(LineReader& lines, std::string_view& line);

}  // namespace sylvex
