#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sylvex {

// Reads the quoted label that starts at text[i] (a '\''), as Newick and
// Nexus define it: everything up to the next lone quote, a doubled quote
// standing for one. Writes it to `label` and leaves i past the closing
// quote. Returns false when the text ends before the closing quote (i is
// then the text's size and `label` holds what was read).
bool read_quoted_label(std::string_view text, std::size_t& i, std::string& label);

}  // namespace sylvex
