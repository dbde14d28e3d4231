// The module's interfaces as an MSVC-built application declares them, in the
// natural form and written down independently of the module's own headers:
// a virtual destructor in slot 0 of engine and channel, the operations in
// slot order after it (channel's twenty, the last four added after the
// first sixteen: sixteen_slots/interfaces.h keeps the declarations from
// before), the listener's ten slots, and the 76-byte information record.
// Compiled for the MSVC C++ ABI, this gives the table layout that vx_diva.dll
// has to present.
#ifndef VX_DIVA_TESTS_ABI_MSVC_INTERFACES_H
#define VX_DIVA_TESTS_ABI_MSVC_INTERFACES_H

#include "../runtime.h"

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
};

class engine {
 public:
  virtual ~engine() {}                                            // [0]
  virtual int32_t initialize() = 0;                               // [1]
  virtual void terminate() = 0;                                   // [2]
  virtual const engine_info* get_info() = 0;                      // [3]
  virtual channel* get_channel(uint32_t index) = 0;               // [4]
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
