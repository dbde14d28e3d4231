// JSON text of the live board's scenario, parsed strictly: an object that
// holds a key twice is refused (the plain parser would keep the last one and
// silently drop the first). Plain functions: no shared state.
#ifndef VX_DIVA_SIM_LIVE_JSON_H
#define VX_DIVA_SIM_LIVE_JSON_H

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace dssdk_sim {
namespace live {

// An object that holds `key` twice; `where` is its path: "" for the top
// object, else like "far_ends.caller" or "offered[2]".
struct duplicate_key : std::runtime_error {
  duplicate_key(std::string at, std::string name)
      : std::runtime_error("duplicate key \"" + name + "\""), where(std::move(at)), key(std::move(name)) {}
  std::string where;
  std::string key;
};

// Parses text; throws nlohmann::json::parse_error when it is not JSON and
// duplicate_key for the first key found twice in one object.
nlohmann::json parse_unique_keys(const std::string& text);

}  // namespace live
}  // namespace dssdk_sim

#endif
