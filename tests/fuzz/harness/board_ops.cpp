/*
 * Joins the harness to the scripted board: player::programme picks an operation from the name
 * table to script its results, and the forwarders let the harness hold, confirm and check sent
 * blocks.
 */
#include "harness/board_ops.h"

#include "sim/dssdk_sim.h"

namespace vx_fuzz {

// Reordering these names changes which operation a given fail record hits.
const char* const board_op_names[board_op_count] = {
    "DivaInitialize",     "DivaRegister",          "DivaUnregister",   "DivaGetNumLineDevices",
    "DivaGetLineDeviceInfo", "DivaListen",         "DivaTerminate",    "DivaCreateCall",
    "DivaSetCallProperties", "DivaDial",           "DivaAnswer",       "DivaCloseCall",
    "DivaEnableEchoCanceller", "DivaGetCallInfo",  "DivaReceiveData",  "DivaSendData",
    "DivaClearDTMFBuffer", "DivaSendDTMF",         "DivaSendVoiceFile", "DivaStopSendingVoiceFile",
    "DivaReportDTMF"};

void hold_blocks_at_board() { dssdk_sim::set_hold_sent(true); }
bool confirm_block(void* call) { return dssdk_sim::confirm_sent(call); }
void check_blocks_at_board() { dssdk_sim::check_in_flight(); }

}  // namespace vx_fuzz
