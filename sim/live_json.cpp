// Duplicate keys found with nlohmann::json's parser callback, which sees
// every object, array, key and value in the order of the text.
#include "sim/live_json.h"

#include <set>
#include <vector>

namespace dssdk_sim {
namespace live {

namespace {

using nlohmann::json;

// One object or array the parser is inside of.
struct level {
  bool array = false;
  std::set<std::string> keys;  // object: the keys seen so far
  std::string key;             // object: the current member's key
  std::size_t elements = 0;    // array: the elements begun so far
};

// The path of the innermost object or array (levels.back()), as the
// scenario's messages name entries.
std::string path_of(const std::vector<level>& levels) {
  std::string path;
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    const level& l = levels[i];
    if (l.array)
      path += "[" + std::to_string(l.elements - 1) + "]";
    else
      path += (path.empty() ? "" : ".") + l.key;
  }
  return path;
}

}  // namespace

json parse_unique_keys(const std::string& text) {
  std::vector<level> levels;
  auto element_begins = [&levels] {
    if (!levels.empty() && levels.back().array) ++levels.back().elements;
  };
  const json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        element_begins();
        levels.emplace_back();
        levels.back().array = event == json::parse_event_t::array_start;
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        levels.pop_back();
        break;
      case json::parse_event_t::key: {
        level& object = levels.back();
        object.key = parsed.get<std::string>();
        if (!object.keys.insert(object.key).second) throw duplicate_key(path_of(levels), object.key);
        break;
      }
      case json::parse_event_t::value:
        element_begins();
        break;
    }
    return true;
  };
  return json::parse(text, check);
}

}  // namespace live
}  // namespace dssdk_sim
