#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sylvex/flat_name_map.hpp"

namespace sylvex {

// A Nexus TRANSLATE table: the tokens a tree description may write for its
// taxa, each standing for a full name.
struct LabelTranslation {
  FlatNameMap tokens;  // token -> index into names
  std::vector<std::string> names;

  // The name `label` stands for: itself when it is no token of the table.
  std::string_view resolve(std::string_view label) const noexcept {
    const auto found = tokens.find(label);
    return found == tokens.end() ? label : std::string_view(names[found->second]);
  }
};

}  // namespace sylvex
