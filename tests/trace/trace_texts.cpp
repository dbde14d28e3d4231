// Drives the module on the scripted board as the trace reader's tests ask,
// so that every kind of text the module's trace writes goes through the
// module's own trace (VX_DIVA_TRACE) and the reader can be checked against
// the bytes that went in. Commands, one a line on standard input, texts in
// hex (so that any byte but zero can be given):
//   dial HEX          a new call on channel 0 dialling that number, connected
//   dtmf HEX          DivaSendDTMF of those digits on the call
//   voice HEX         DivaSendVoiceFile of that file name on the call
//   heard HEX         event 13 for each byte, as the far end's digits
//   hangup            the call is hung up
//   clock KIND S      from now on the board tells its clock: virtual or real,
//                     at S seconds (none: it tells none)
// Exit status 0 when every command was understood and the board's contract
// held, else 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "exports/vx_telephonic.h"
#include "sim/dssdk_sim.h"

namespace {

int clock_kind = -1;  // what dssdk_live_clock returns
double clock_seconds = 0;

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

// The context the module gave the board with its latest DivaCreateCall.
void* last_context() {
  void* context = nullptr;
  for (const dssdk_sim::board_call& entry : dssdk_sim::log())
    if (entry.op == "DivaCreateCall" && entry.result == 0) context = entry.context;
  return context;
}

}  // namespace

// The board's clock as the trace looks it up by name in the process: a
// board library may offer it; here the test program does.
extern "C" __attribute__((visibility("default"))) int dssdk_live_clock(double* seconds) {
  *seconds = clock_seconds;
  return clock_kind;
}

int main() {
  dssdk_sim::reset();
  dssdk_sim::set_line_devices({{1, 1, 0}});
  virelo::telephonic::engine* engine = vx_telephonic_engine_create();
  if (engine->initialize() != 0) return 1;
  virelo::telephonic::channel* line = engine->get_channel(0);
  bool understood = true;
  for (std::string command; std::getline(std::cin, command);) {
    std::istringstream words(command);
    std::string what, argument;
    words >> what >> argument;
    const std::string text = from_hex(argument);
    // What the board answers does not matter here (it refuses a number or
    // digit that is no DTMF): the module traces the text either way.
    if (what == "dial") {
      (void)line->dial(text.c_str());
      dssdk_sim::fire(4, last_context());
    } else if (what == "dtmf") {
      (void)line->send_dtmf(text.c_str());
    } else if (what == "voice") {
      (void)line->send_voice_file(text.c_str(), false, 0);
    } else if (what == "heard") {
      for (const char digit : text)
        dssdk_sim::fire(13, last_context(), static_cast<unsigned char>(digit));
    } else if (what == "hangup") {
      line->hangup();
    } else if (what == "clock") {
      clock_kind = argument == "virtual" ? 1 : argument == "real" ? 0 : -1;
      words >> clock_seconds;
    } else {
      std::fprintf(stderr, "trace_texts: what is \"%s\"?\n", command.c_str());
      understood = false;
    }
  }
  vx_telephonic_engine_erase(engine);
  // The texts are chosen for the trace, not for the board: a digit that is
  // no DTMF or an empty number is a breach the board refuses and lists, and
  // is fine here. Any other breach, or a call left open, is not.
  bool sound = dssdk_sim::open_calls() == 0;
  for (const std::string& breach : dssdk_sim::violations()) {
    const bool about_the_text = breach.find("DTMF") != std::string::npos ||
                                breach.find("digit") != std::string::npos ||
                                breach.find("number") != std::string::npos;
    if (!about_the_text) {
      std::fprintf(stderr, "trace_texts: board: %s\n", breach.c_str());
      sound = false;
    }
  }
  return understood && sound ? 0 : 1;
}
