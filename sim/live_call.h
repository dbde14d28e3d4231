// One call on the live board and its far end: where the call stands, the
// audio waiting each way, what the far end said and heard, and its digits.
//
// Concurrency contract: every live_call belongs to one board, lives in its
// call table and is read and written only with that board's mutex held
// (live_board.h), by the board operations on the application's threads and
// by the event thread. The memory of a block in `transmit` belongs to the
// module: the board reads it (under its mutex) when the block goes out or its
// call closes, never after.
#ifndef VX_DIVA_SIM_LIVE_CALL_H
#define VX_DIVA_SIM_LIVE_CALL_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/live_clock.h"
#include "sim/live_scenario.h"

namespace dssdk_sim {
namespace live {

// A block given to DivaSendData: where it is, and its bytes at that moment.
struct in_flight {
  const uint8_t* data;
  std::vector<uint8_t> snapshot;
};

enum class phase : uint8_t {
  created,    // DivaCreateCall, not dialled yet
  ringing,    // dialled, the far end not answered yet
  offered,    // event 0 delivered, not answered yet
  answering,  // DivaAnswer called, not connected yet
  connected,
  ended,      // the far end hung up or refused; waiting for DivaCloseCall
};

// Cause words at offset 580 of the call information record: the board
// reports one for a dialled call that failed, and 0 for a call the far end
// cleared normally.
constexpr uint32_t cause_none = 0;
constexpr uint32_t cause_unallocated_number = 1;
constexpr uint32_t cause_normal_clearing = 16;  // the caller hung up before an answer
constexpr uint32_t cause_user_busy = 17;
constexpr uint32_t cause_no_answer = 19;

// Samples shared by every call that plays or says the same WAV file.
using samples_ptr = std::shared_ptr<const std::vector<int16_t>>;

struct live_call {
  uint64_t id = 0;             // from 1, in the order the board made the calls
  void* handle = nullptr;
  void* context = nullptr;     // object of every event but 0
  bool incoming = false;
  std::string number;          // the caller's number, or the number dialled
  std::string far_end_name;
  const far_end* behaviour = nullptr;  // null: nobody at this number
  phase state = phase::created;
  bool answered = false;       // offered: DivaAnswer was called
  bool dtmf_reporting = false;
  bool echo_canceller = false;
  uint32_t cause = cause_none;
  std::string end;             // how the call ended, for the report
  bool was_connected = false;
  micros connected_at = -1;    // board time of event 4
  bool never_confirms = false;  // fault plan: its blocks are sent, never reported sent

  // What the far end says: a WAV's samples, a tone or a generated voice.
  samples_ptr speech;
  std::size_t speech_pos = 0;
  uint64_t voice_seed = 0;
  uint64_t samples_said = 0;

  // A voice file playing to the far end (DivaSendVoiceFile).
  samples_ptr voice_file;
  std::string voice_file_name;
  std::size_t voice_file_pos = 0;
  bool voice_file_continuous = false;

  std::deque<std::vector<uint8_t>> receive;  // said, waiting for DivaReceiveData
  std::deque<in_flight> transmit;            // given to DivaSendData, not sent yet
  bool keep_audio = false;                   // said and heard are kept (echo check, recording)
  bool recorded = false;                     // its recording went to be written
  std::vector<uint8_t> said;                 // everything the far end said
  std::vector<uint8_t> heard;                // everything it heard

  std::string dtmf_plan;        // every digit the far end will press, in order
  std::string digits_pressed;   // by the far end
  std::string digits_reported;  // of those, reported with event 13
  std::string digits_received;  // DivaSendDTMF from our side

  uint64_t blocks_in = 0;        // handed to the module by DivaReceiveData
  uint64_t blocks_out = 0;       // given to DivaSendData
  uint64_t blocks_sent = 0;      // read and confirmed with event 12
  uint64_t blocks_corrupted = 0;  // changed between DivaSendData and their reading
  uint64_t blocks_late = 0;      // waited more than one period for their turn
  uint64_t blocks_dropped = 0;   // said but never read by the module in time
  std::string echo;              // "", "ok" or what went wrong
};

// The next block the far end says (block_bytes bytes).
std::vector<uint8_t> far_end_says(live_call& call, const audio_format& format);

// The far end hears one block period: the module's block (may be null) mixed
// with the voice file's next samples, if one plays.
void far_end_hears(live_call& call, const uint8_t* block, std::size_t length, const audio_format& format);

// Whether what the far end heard ends in exactly what it said, from its first
// sample on, for at least min_bytes: "ok", or what is wrong.
std::string echo_verdict(const live_call& call, std::size_t min_bytes);

}  // namespace live
}  // namespace dssdk_sim

#endif
