// describe(): one log entry as a line, e.g. DivaSendDTMF(call1, "12#").
#include "sim/dssdk_sim.h"
#include "sim/export.h"
#include "sim/state.h"

namespace dssdk_sim {

using detail::op;

namespace {

enum class leading { nothing, handle, app_and_handle };

// What an operation prints before its args.
struct layout {
  leading handles;
  bool text;  // the quoted text follows the handles
};

layout layout_of(op o) {
  switch (o) {
    case op::initialize:
    case op::terminate:
    case op::get_num_line_devices:
    case op::get_line_device_info:
      return {leading::nothing, false};
    case op::create_call:
      return {leading::app_and_handle, false};
    case op::dial:
    case op::send_dtmf:
    case op::send_voice_file:
      return {leading::handle, true};
    default:  // the app operations and the other call operations
      return {leading::handle, false};
  }
}

}  // namespace

DSSDK_SIM_EXPORT std::string describe(const board_call& call) {
  op o;
  // An entry not made by a board operation prints its args only.
  const layout form = detail::op_by_name(call.op, o) ? layout_of(o) : layout{leading::nothing, false};
  std::string line = call.op + "(";
  bool first = true;
  auto add = [&](const std::string& part) {
    if (!first) line += ", ";
    line += part;
    first = false;
  };
  if (form.handles == leading::app_and_handle) add(name(call.app));
  if (form.handles != leading::nothing) add(name(call.handle));
  if (form.text) add('"' + call.text + '"');
  for (const uint32_t arg : call.args) add(std::to_string(arg));
  return line + ")";
}

}  // namespace dssdk_sim
