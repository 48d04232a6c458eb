/*
 * Unquotes a label by copying whole runs between quotes, so 'it''s' is built from "it", one quote
 * and "s".
 */
#include "sylvex/quoted_label.hpp"

namespace sylvex {

bool read_quoted_label(std::string_view text, std::size_t& i, std::string& label) {
  label.clear();
  // Steps over the opening quote unchecked; the caller must have seen it.
  ++i;
  while (i < text.size()) {
    const std::size_t quote = text.find('\'', i);
    if (quote == std::string_view::npos) break;
    label.append(text.substr(i, quote - i));
    if (quote + 1 < text.size() && text[quote + 1] == '\'') {
      label += '\'';
      i = quote + 2;
      continue;
    }
    i = quote + 1;
    return true;
  }
  label.append(text.substr(i));
  i = text.size();
  return false;
}

}  // namespace sylvex
