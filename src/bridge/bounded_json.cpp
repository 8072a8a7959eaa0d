#include "bridge/bounded_json.h"

namespace kesto::bridge {

BoundedJson parse_bounded_json(std::string_view text, int max_depth) {
  using Json = nlohmann::json;
  BoundedJson out;
  // `depth` is the number of arrays and objects around the one that starts: 0 for the outermost.
  // Refusing the start keeps nothing of that subtree; the parse still reads on to the end, so
  // that a text that nests too deeply and one that is no JSON at all are told apart.
  auto bound = [&](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= max_depth) {
      out.too_deep = true;
      return false;
    }
    return true;
  };
  out.value = Json::parse(text, bound, false);
  if (out.too_deep) out.value = Json(Json::value_t::discarded);
  return out;
}

}  // namespace kesto::bridge
