// The module's interfaces as an MSVC-built application declares them, in the
// natural form and written down independently of the module's own headers:
// a virtual destructor in slot 0 of engine and channel, the operations in
// slot order after it (channel's twenty-four: slots 16 to 19 added after the
// first sixteen, 20 to 23 after the first twenty; engine's six, slot 5 added
// after the first five: sixteen_slots/interfaces.h and
// twenty_slots/interfaces.h keep the declarations from before), the
// listener's ten slots, the call observer's two, the 76-byte information
// record and the 84-byte call report.
// Compiled for the MSVC C++ ABI, this gives the table layout that vx_diva.dll
// has to present.
#ifndef VX_DIVA_TESTS_ABI_MSVC_INTERFACES_H
#define VX_DIVA_TESTS_ABI_MSVC_INTERFACES_H

#include "runtime.h"

namespace virelo {
namespace telephonic {

struct engine_info {
  uint32_t line_device_count;
  uint32_t channel_count;
  uint32_t kind;
  char name[64];
};
static_assert(sizeof(engine_info) == 76, "engine_info is 76 bytes");

class channel_listener {
 public:
  virtual void unused_0() = 0;                                    // [0]
  virtual void on_connected() = 0;                                // [1]
  virtual void unused_2() = 0;                                    // [2]
  virtual void on_incoming_connected(const char* text) = 0;       // [3]
  virtual void on_disconnected(int32_t reason) = 0;               // [4]
  virtual void on_audio(const void* data, uint32_t length) = 0;   // [5]
  virtual void on_dtmf(char digit) = 0;                           // [6]
  virtual void on_event23_streaming() = 0;                        // [7]
  virtual void on_event23() = 0;                                  // [8]
  virtual void on_event24() = 0;                                  // [9]
};

struct call_report {
  uint32_t size;
  int32_t kind;
  int32_t end;
  int32_t reason;
  uint32_t cause;
  uint32_t connected_ms;
  uint32_t ended_ms;
  uint32_t received;
  uint32_t to_listener;
  uint32_t written;
  uint32_t handed;
  uint32_t confirmed;
  uint32_t flushed;
  uint32_t dropped;
  uint32_t at_board;
  uint32_t refused;
  uint32_t digits;
  uint32_t late;
  uint32_t longest_gap_ms;
  uint32_t notification_total_us;
  uint32_t notification_longest_us;
};
static_assert(sizeof(call_report) == 84, "call_report is 84 bytes");

// The observer as an application declares it; call_observer_one is one
// built when it had only slot 0.
class call_observer {
 public:
  virtual void on_call_ended(const call_report* report) = 0;          // [0]
  virtual void on_board_event(int32_t event, uint32_t parameter) = 0;  // [1]
};

class channel {
 public:
  virtual ~channel() {}                                           // [0]
  virtual void set_listener(channel_listener* listener) = 0;      // [1]
  virtual int32_t get_state() = 0;                                // [2]
  virtual bool get_flag() = 0;                                    // [3]
  virtual int32_t get_kind() = 0;                                 // [4]
  virtual void set_tag(uint32_t tag) = 0;                         // [5]
  virtual uint32_t dial(const char* number) = 0;                  // [6]
  virtual void hangup() = 0;                                      // [7]
  virtual uint32_t answer() = 0;                                  // [8]
  virtual void enable_streaming() = 0;                            // [9]
  virtual int32_t write_audio(const void* data, uint16_t length) = 0;  // [10]
  virtual uint32_t send_dtmf(const char* digits) = 0;             // [11]
  virtual uint32_t send_voice_file(const char* file_name, bool continuous,
                                   uint32_t format) = 0;          // [12]
  virtual uint32_t stop_voice_file() = 0;                         // [13]
  virtual uint32_t enable_dtmf_report() = 0;                      // [14]
  virtual uint32_t disable_dtmf_report() = 0;                     // [15]
  virtual uint32_t get_cause() = 0;                               // [16]
  virtual uint32_t flush_audio() = 0;                             // [17]
  virtual uint32_t get_queued_audio() = 0;                        // [18]
  virtual uint32_t get_tag() = 0;                                 // [19]
  virtual void set_accept_offers(bool accept) = 0;                // [20]
  virtual void set_audio_queue_limit(uint32_t blocks) = 0;        // [21]
  virtual void get_call_report(call_report* report) = 0;          // [22]
  virtual void set_call_observer(call_observer* observer, uint32_t slot_count) = 0;  // [23]
};

class engine {
 public:
  virtual ~engine() {}                                            // [0]
  virtual int32_t initialize() = 0;                               // [1]
  virtual void terminate() = 0;                                   // [2]
  virtual const engine_info* get_info() = 0;                      // [3]
  virtual channel* get_channel(uint32_t index) = 0;               // [4]
  virtual const char* get_version() = 0;                          // [5]
};

}  // namespace telephonic
}  // namespace virelo

extern "C" {
__declspec(dllimport) virelo::telephonic::engine* vx_telephonic_engine_create(void);
__declspec(dllimport) void vx_telephonic_engine_erase(virelo::telephonic::engine* engine);
__declspec(dllimport) const char* vx_telephonic_get_error_string(void);
}

// The stand-in board's C control interface (sim/dssdk_sim_c.h), declared
// here too: this program sees nothing of the build's own headers.
extern "C" {
__declspec(dllimport) void dssdk_sim_c_reset(uint32_t devices, uint32_t channels);
__declspec(dllimport) int32_t dssdk_sim_c_set_result(const char* op, uint32_t result);
__declspec(dllimport) uint32_t dssdk_sim_c_log_size(void);
__declspec(dllimport) int32_t dssdk_sim_c_describe(uint32_t index, char* out, uint32_t size);
__declspec(dllimport) int32_t dssdk_sim_c_text(uint32_t index, char* out, uint32_t size);
__declspec(dllimport) void* dssdk_sim_c_handle(uint32_t index);
__declspec(dllimport) void* dssdk_sim_c_context(uint32_t index);
__declspec(dllimport) void* dssdk_sim_c_offer_call(void);
__declspec(dllimport) int32_t dssdk_sim_c_queue_receive(void* call, const void* data,
                                                         uint32_t length);
__declspec(dllimport) int32_t dssdk_sim_c_fire(int32_t event, void* object, uint32_t parameter);
__declspec(dllimport) uint32_t dssdk_sim_c_violations(void);
__declspec(dllimport) uint32_t dssdk_sim_c_open_calls(void);
__declspec(dllimport) int32_t dssdk_sim_c_registered(void);
}

#endif
