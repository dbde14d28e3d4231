// Every fixed value the module exchanges with the board, in one place.
//
// The numbers are the board's own; the module only fixes which ones it uses,
// in which order, and how large the records are.
#ifndef VX_DIVA_BOARD_CONSTANTS_H
#define VX_DIVA_BOARD_CONSTANTS_H

#include <cstddef>
#include <cstdint>

namespace virelo {
namespace board {

// One audio block, both ways: the size registered with the board, the size
// of every receive, and the capacity of every pooled outgoing buffer.
constexpr std::size_t block_size = 640;

// DivaRegister(app, register_mode, callback, engine, 0, 0, block_size).
constexpr uint32_t register_mode = 4;

// DivaListen(app, listen_mask, 0, 0): every kind of offered call.
constexpr uint32_t listen_mask = 0xFFFFFFFFu;

// The line-device record handed to DivaGetLineDeviceInfo.
constexpr std::size_t line_device_record_size = 64;
constexpr std::size_t line_device_channels_offset = 4;  // channels on the device
constexpr std::size_t line_device_usable_offset = 32;   // 0: device not usable

// The call-information record handed to DivaGetCallInfo on a disconnect.
constexpr std::size_t call_info_record_size = 852;
constexpr std::size_t call_info_cause_offset = 580;  // non-zero: reason 1

// One call property: number and 32-bit value, always set with size 4.
struct call_property {
  uint32_t number;
  uint32_t value;
};
constexpr uint32_t call_property_size = 4;

// Set on every outgoing call before DivaDial, in this order.
constexpr call_property dial_properties[] = {
    {2, 0}, {1, 0}, {113, 5}, {114, 15}, {115, 320}};

// Set on every offered call before DivaAnswer, in this order.
constexpr call_property answer_properties[] = {{113, 5}, {114, 15}, {115, 320}};

// DivaAnswer(call, channel, answer_flags).
constexpr uint32_t answer_flags = 0;

// DivaSendData(call, data, length, send_flags).
constexpr uint32_t send_flags = 0;

// Board events the dispatcher acts on; every other number is ignored.
enum event : int32_t {
  event_offered = 0,
  event_connected = 4,
  event_disconnected = 5,
  event_data_available = 11,
  event_data_sent = 12,
  event_dtmf = 13,
  event_23 = 23,
  event_24 = 24,
};

}  // namespace board
}  // namespace virelo

#endif
