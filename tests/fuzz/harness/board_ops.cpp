#include "harness/board_ops.h"

#include "sim/dssdk_sim.h"

namespace vx_fuzz {

const char* const board_op_names[board_op_count] = {
    "DivaInitialize",     "DivaRegister",          "DivaUnregister",   "DivaGetNumLineDevices",
    "DivaGetLineDeviceInfo", "DivaListen",         "DivaTerminate",    "DivaCreateCall",
    "DivaSetCallProperties", "DivaDial",           "DivaAnswer",       "DivaCloseCall",
    "DivaEnableEchoCanceller", "DivaGetCallInfo",  "DivaReceiveData",  "DivaSendData",
    "DivaClearDTMFBuffer", "DivaSendDTMF",         "DivaSendVoiceFile", "DivaStopSendingVoiceFile",
    "DivaReportDTMF"};

void hold_blocks_at_board() {}
void confirm_block(void* call) { (void)call; }
void check_blocks_at_board() {}

}  // namespace vx_fuzz
