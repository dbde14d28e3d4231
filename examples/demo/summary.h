// The demo's closing summary: the board's statistics beside the
// application's own figures, the checks, and the machine-readable last line.
#ifndef VX_DIVA_EXAMPLES_DEMO_SUMMARY_H
#define VX_DIVA_EXAMPLES_DEMO_SUMMARY_H

#include <cstdint>

#include <nlohmann/json.hpp>

#include "voice_app.h"

namespace demo {

// Prints the summary of a finished run to standard output and returns the
// number of mismatches. check_dial_plan: the default scenario ran, so the
// dialled numbers' outcomes are known.
uint64_t print_summary(const nlohmann::json& report, voice_app& app, bool check_dial_plan);

}  // namespace demo

#endif
