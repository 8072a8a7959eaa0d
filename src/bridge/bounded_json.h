// Parsing JSON that comes from outside the program (the page, files others can write) with a
// bound on its nesting. Parsing and freeing a value are iterative, but copying and serialising it
// recurse once per level: a value nested some tens of thousands of levels deep, a message of a
// few hundred kilobytes, would overflow the stack of whoever copies it. Such a value is refused
// while it is parsed, before any of it is kept.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace kesto::bridge {

// The deepest nesting of arrays and objects taken from outside; what the page and the files hold
// stays within a handful of levels.
inline constexpr int kMaxJsonDepth = 32;

struct BoundedJson {
  nlohmann::json value;   // discarded when the text is not JSON or nests too deeply
  bool too_deep = false;  // the text nests arrays or objects deeper than the bound
};

BoundedJson parse_bounded_json(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace kesto::bridge
