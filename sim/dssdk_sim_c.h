/*
 * The simulator's control interface for programs that cannot call its C++
 * one (dssdk_sim.h): programs built for another C++ ABI, such as an
 * MSVC-built application on Windows, which shares no C++ run-time with the
 * simulator. Plain C functions over the scripted mode of dssdk_sim.h; none
 * lets an exception out.
 *
 * Every function is thread-safe, as in dssdk_sim.h.
 */
#ifndef VX_DIVA_SIM_DSSDK_SIM_C_H
#define VX_DIVA_SIM_DSSDK_SIM_C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets everything (dssdk_sim::reset), then gives the board `devices`
 * usable line devices of `channels` channels each. */
void dssdk_sim_c_reset(uint32_t devices, uint32_t channels);

/* The next call of the operation named op (e.g. "DivaSendDTMF") returns
 * result. 0 done, 1 no operation of that name. */
int32_t dssdk_sim_c_set_result(const char* op, uint32_t result);

/* The log. For entry index (from 0): its line as dssdk_sim::describe gives
 * it, or its text (the number, digits or file name; for DivaSendData the
 * bytes sent), copied into out (size bytes, zero-terminated, cut short when
 * it does not fit). Each returns the full length, or -1 when there is no
 * such entry. */
uint32_t dssdk_sim_c_log_size(void);
int32_t dssdk_sim_c_describe(uint32_t index, char* out, uint32_t size);
int32_t dssdk_sim_c_text(uint32_t index, char* out, uint32_t size);
/* The handle and the context of entry index; null when there is none. */
void* dssdk_sim_c_handle(uint32_t index);
void* dssdk_sim_c_context(uint32_t index);

/* A new open call, as the board brings one with event 0. */
void* dssdk_sim_c_offer_call(void);
/* One block waiting at the board for DivaReceiveData on call. 0 done,
 * 1 refused (more than 640 bytes, or not a call of the simulator). */
int32_t dssdk_sim_c_queue_receive(void* call, const void* data, uint32_t length);

/* Delivers an event through the registered callback on this thread and
 * returns once it has returned: 1, or 0 when no callback is registered. */
int32_t dssdk_sim_c_fire(int32_t event, void* object, uint32_t parameter);

/* The board contract: breaches seen since the reset, calls not closed, and
 * whether an application is registered now (1) or not (0). */
uint32_t dssdk_sim_c_violations(void);
uint32_t dssdk_sim_c_open_calls(void);
int32_t dssdk_sim_c_registered(void);

#ifdef __cplusplus
}
#endif

#endif
