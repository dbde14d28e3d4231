/// \file
/// The call_report record: what a channel's call was and how it went, read
/// with channel::get_call_report and handed to call_observer::on_call_ended.
#ifndef VX_DIVA_TELEPHONIC_CALL_REPORT_H
#define VX_DIVA_TELEPHONIC_CALL_REPORT_H

#include <cstddef>
#include <cstdint>

namespace virelo {
namespace telephonic {

/// What call_report::kind says.
enum call_kind : int32_t {
  call_kind_none = 0,     ///< no call yet on the channel
  call_kind_dialled = 1,  ///< placed with channel::dial
  call_kind_offered = 2,  ///< offered by the board and answered by the module
};

/// How a call ended: what call_report::end says.
enum call_end : int32_t {
  call_end_none = 0,          ///< still up (or no call yet)
  call_end_far_end = 1,       ///< the board disconnected it; call_report::reason says more
  call_end_hangup = 2,        ///< the application's channel::hangup, ringing or connected
  call_end_replaced = 3,      ///< a channel::dial replaced it
  call_end_setup_failed = 4,  ///< the board refused its dial or answer
  call_end_terminate = 5,     ///< engine::terminate, or the engine's erase
};

/// A time field that has no value: the call has not connected, or not ended.
constexpr uint32_t call_report_no_time = 0xFFFFFFFFu;

/// One call's report. The layout is binary interface: 32-bit fields back to
/// back, new fields only ever appended.
///
/// \headerfile call_report.h "vx_diva/telephonic/call_report.h"
///
/// The application sets size to the size of the record it knows
/// (sizeof(call_report) as compiled) before channel::get_call_report; the
/// module fills the fields that fit in that many bytes and in the record it
/// knows, and leaves the rest of the application's record alone. A record
/// the module hands to call_observer::on_call_ended has size set to the
/// module's own; read only the fields below both sizes.
///
/// Times are milliseconds of the module's steady clock since the call was
/// made (channel::dial, or the board's offer). Counts are of blocks (up to
/// 640 bytes each) unless said otherwise; the outgoing counts are of the
/// channel's queue while the call was the channel's.
struct call_report {
  uint32_t size;          ///< bytes of the record: set by whoever fills it in
  int32_t kind;           ///< a call_kind
  int32_t end;            ///< a call_end
  int32_t reason;         ///< call_end_far_end: on_disconnected's reason (1 or 2); else 0
  uint32_t cause;         ///< the board's cause word (channel::get_cause)
  uint32_t connected_ms;  ///< when it connected, or call_report_no_time
  uint32_t ended_ms;      ///< when it ended, or call_report_no_time while up
  uint32_t received;      ///< blocks received from the board
  uint32_t to_listener;   ///< of those, given to channel_listener::on_audio
  uint32_t written;       ///< blocks channel::write_audio queued
  uint32_t handed;        ///< blocks handed to the board
  uint32_t confirmed;     ///< of those, confirmed sent by the board
  uint32_t flushed;       ///< blocks channel::flush_audio dropped
  uint32_t dropped;       ///< queued blocks dropped by the call's dial or answer
  uint32_t at_board;      ///< blocks still at the board when the call ended (now, while up)
  uint32_t refused;       ///< writes channel::write_audio refused (the queue limit among them)
  uint32_t digits;        ///< DTMF digits received
  uint32_t late;          ///< blocks due while the queue was empty, after the first write
  /// Longest time between two data-available events, measured while a
  /// call_observer is attached to the channel (0 otherwise), to a tick of
  /// the system's timer.
  uint32_t longest_gap_ms;
  uint32_t notification_total_us;  ///< microseconds in this channel's notifications
  uint32_t notification_longest_us;  ///< the longest of them, microseconds
};

static_assert(sizeof(call_report) == 84, "call_report: 21 32-bit fields");
static_assert(offsetof(call_report, size) == 0, "call_report: the size first");
static_assert(offsetof(call_report, notification_longest_us) == 80, "call_report layout");

}  // namespace telephonic
}  // namespace virelo

#endif
