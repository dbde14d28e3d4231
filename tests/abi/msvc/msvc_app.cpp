// An application built for the MSVC C++ ABI, as Windows applications are:
// compiled by clang for x86_64-pc-windows-msvc with no C or C++ run-time and
// no Windows SDK, linked by lld-link against import libraries of
// vx_diva.dll, the stand-in board dssdk.dll and KERNEL32. It declares the
// module's interfaces itself, in the natural form (interfaces.h), and goes
// through every slot of engine, channel and channel_listener, checking each
// result: a slot the module presents out of place shows up as the wrong
// result, the wrong board call or the wrong notification.
//
// Two runs: without arguments on the scripted board (through the stand-in's
// C control interface); with the argument "live" on the stand-in's live
// board, whose scenario (DSSDK_SCENARIO, set by the test) gives dialled
// numbers a far end that is busy, does not answer or answers and hangs up,
// and one number no far end at all: there get_cause must read the board's
// cause word for each.
//
// Built a second time with VX_DIVA_SIXTEEN_SLOTS, against the declarations
// from before channel's slots 16 to 19 (sixteen_slots/interfaces.h), which
// then are neither declared nor called: an application built back then,
// run on today's module. That build has only the scripted run. And a third
// time with VX_DIVA_TWENTY_SLOTS (twenty_slots/interfaces.h), from before
// channel's slots 20 to 23 and engine's slot 5.
//
// Runs under Wine: wine64 msvc_abi_app.exe [live]. Exit code 0 when every
// check passed, else 1; every failed check is printed.
#if defined(VX_DIVA_SIXTEEN_SLOTS)
#include "sixteen_slots/interfaces.h"
#elif defined(VX_DIVA_TWENTY_SLOTS)
#include "twenty_slots/interfaces.h"
#else
#include "interfaces.h"
#define VX_DIVA_TODAYS_SLOTS
#endif

namespace {

using namespace virelo::telephonic;

int checks = 0;
int failures = 0;

void check(bool ok, const char* what) {
  ++checks;
  if (ok) return;
  ++failures;
  rt::text line;
  line << "FAIL: " << what;
  rt::print(line.c_str());
}

void check_text(const char* got, const char* want, const char* what) {
  ++checks;
  if (rt::equal(got, want)) return;
  ++failures;
  rt::text line;
  line << "FAIL: " << what << "\r\n  got:  " << got << "\r\n  want: " << want;
  rt::print(line.c_str());
}

// --- the board's log, through the stand-in's C control interface ----------

uint32_t log_size() { return dssdk_sim_c_log_size(); }

// The line of log entry index; valid until the next call.
const char* line(uint32_t index) {
  static char buffer[256];
  if (dssdk_sim_c_describe(index, buffer, sizeof buffer) < 0) return "(no entry)";
  return buffer;
}

const char* last_line() { return log_size() == 0 ? "(empty log)" : line(log_size() - 1); }

// The first entry from index `from` on whose line starts with prefix; -1
// when there is none.
int32_t find(uint32_t from, const char* prefix) {
  for (uint32_t i = from; i < log_size(); ++i) {
    if (rt::starts_with(line(i), prefix)) return static_cast<int32_t>(i);
  }
  return -1;
}

// The context the module gave the board with the first entry from `from` on
// that starts with prefix (DivaCreateCall, DivaAnswer): the object the board
// names in the call's events.
void* context_of(uint32_t from, const char* prefix) {
  const int32_t at = find(from, prefix);
  return at < 0 ? nullptr : dssdk_sim_c_context(static_cast<uint32_t>(at));
}

void* handle_of(uint32_t from, const char* prefix) {
  const int32_t at = find(from, prefix);
  return at < 0 ? nullptr : dssdk_sim_c_handle(static_cast<uint32_t>(at));
}

uint32_t word_at(const void* record, uint32_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(record) + offset;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// --- raw table calls -----------------------------------------------------
// An MSVC caller leaves the upper bits of a narrow argument's register
// undefined. These call a slot with garbage there on purpose: the module
// must read only the argument's own bits.
void** table_of(void* object) { return *static_cast<void***>(object); }

int32_t write_audio_raw(channel* c, const void* data, uint64_t length_register) {
  typedef int32_t (*slot)(channel*, const void*, uint64_t);
  return reinterpret_cast<slot>(table_of(c)[10])(c, data, length_register);
}

uint32_t send_voice_file_raw(channel* c, const char* file, uint64_t bool_register,
                             uint32_t format) {
  typedef uint32_t (*slot)(channel*, const char*, uint64_t, uint32_t);
  return reinterpret_cast<slot>(table_of(c)[12])(c, file, bool_register, format);
}

void* destructor_raw(void* object, uint32_t flags) {
  typedef void* (*slot)(void*, uint32_t);
  return reinterpret_cast<slot>(table_of(object)[0])(object, flags);
}

// --- the application's listener ----------------------------------------------

class recorder : public channel_listener {
 public:
  void unused_0() override { heard << "unused_0;"; }
  void on_connected() override { heard << "connected;"; }
  void unused_2() override { heard << "unused_2;"; }
  void on_incoming_connected(const char* text) override {
    heard << "incoming(" << text << ");";
  }
  void on_disconnected(int32_t reason) override {
    heard << "disconnected(";
    if (reason < 0) {
      heard << '-';
      reason = -reason;
    }
    heard.number(static_cast<uint32_t>(reason)) << ");";
  }
  void on_audio(const void* data, uint32_t length) override {
    heard << "audio(";
    heard.number(length) << ':';
    const char* bytes = static_cast<const char*>(data);
    for (uint32_t i = 0; i < length && i < 16; ++i) heard << bytes[i];
    heard << ");";
  }
  void on_dtmf(char digit) override {
    heard << "dtmf(";
    heard.hex(static_cast<uint8_t>(digit)) << ");";
  }
  void on_event23_streaming() override { heard << "event23_streaming;"; }
  void on_event23() override { heard << "event23;"; }
  void on_event24() override { heard << "event24;"; }

  rt::text heard;
};

// --- engine --------------------------------------------------------------

void check_info(const engine_info* info) {
  check(info != nullptr, "engine [3] get_info after initialize: the record");
  if (info == nullptr) return;
  check(word_at(info, 0) == 2, "engine_info at 0: line_device_count 2");
  check(word_at(info, 4) == 4, "engine_info at 4: channel_count 4");
  check(word_at(info, 8) == 1, "engine_info at 8: kind 1");
  check(info->line_device_count == 2 && info->channel_count == 4 && info->kind == 1,
        "engine_info fields through the application's own declaration");
  check_text(info->name, "diva", "engine_info at 12: name");
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(info);
  bool zero = true;
  for (uint32_t i = 12 + 5; i < 76; ++i) zero = zero && raw[i] == 0;
  check(zero, "engine_info bytes 17 to 75 stay zero");
}

// --- channel: every slot but set_listener (see listener_slots) ---------------

void channel_slots(channel* c) {
  check(c->get_state() == 1, "channel [2] get_state idle: 1");
  check(c->get_flag() == false, "channel [3] get_flag: false");
  check(c->get_kind() == 2, "channel [4] get_kind: 2");
  uint32_t mark = log_size();
  c->set_tag(0xA5A5A5A5u);
  check(log_size() == mark && c->get_state() == 1, "channel [5] set_tag: no board call");
#if !defined(VX_DIVA_SIXTEEN_SLOTS)
  check(c->get_tag() == 0xA5A5A5A5u, "channel [19] get_tag: what set_tag stored");
  check(c->get_cause() == 0, "channel [16] get_cause before any call: 0");
  check(c->get_queued_audio() == 0 && c->flush_audio() == 0,
        "channel [17] [18] before any call: nothing queued, nothing flushed");
  check(log_size() == mark, "channel [16] to [19]: no board call");
#endif

  mark = log_size();
  check(c->dial("555") == 0, "channel [6] dial: 0");
  check_text(last_line(), "DivaDial(call1, \"555\")", "channel [6] dial reaches DivaDial");
  check(c->get_state() == 2, "channel [2] get_state in a call: 2");
  void* const context = context_of(mark, "DivaCreateCall(");
  void* const call = handle_of(mark, "DivaCreateCall(");
  check(context != nullptr && call != nullptr, "dial: DivaCreateCall with a context");
  check(c->get_flag() == false && c->get_kind() == 2, "channel [3] [4] in a call: false, 2");

  // Each forwarding slot returns the board's result unchanged.
  dssdk_sim_c_set_result("DivaSendDTMF", 0x7A5A0011u);
  check(c->send_dtmf("12#") == 0x7A5A0011u, "channel [11] send_dtmf: the board's result");
  check_text(last_line(), "DivaSendDTMF(call1, \"12#\")", "channel [11] send_dtmf");

  dssdk_sim_c_set_result("DivaSendVoiceFile", 0x1234u);
  check(c->send_voice_file("hello.wav", true, 7) == 0x1234u,
        "channel [12] send_voice_file: the board's result");
  check_text(last_line(), "DivaSendVoiceFile(call1, \"hello.wav\", 1, 7)",
             "channel [12] send_voice_file true");
  c->send_voice_file("b.wav", false, 0x80000001u);
  check_text(last_line(), "DivaSendVoiceFile(call1, \"b.wav\", 0, 2147483649)",
             "channel [12] send_voice_file false");
  send_voice_file_raw(c, "c.wav", 0xFFFFFF01u, 3);
  check_text(last_line(), "DivaSendVoiceFile(call1, \"c.wav\", 1, 3)",
             "channel [12] send_voice_file: a true bool with garbage above it");
  send_voice_file_raw(c, "d.wav", 0xFFFFFF00u, 3);
  check_text(last_line(), "DivaSendVoiceFile(call1, \"d.wav\", 0, 3)",
             "channel [12] send_voice_file: a false bool with garbage above it");

  dssdk_sim_c_set_result("DivaStopSendingVoiceFile", 3);
  check(c->stop_voice_file() == 3, "channel [13] stop_voice_file: the board's result");
  check_text(last_line(), "DivaStopSendingVoiceFile(call1)", "channel [13] stop_voice_file");
  dssdk_sim_c_set_result("DivaReportDTMF", 4);
  check(c->enable_dtmf_report() == 4, "channel [14] enable_dtmf_report: the board's result");
  check_text(last_line(), "DivaReportDTMF(call1, 1)", "channel [14] enable_dtmf_report");
  dssdk_sim_c_set_result("DivaReportDTMF", 5);
  check(c->disable_dtmf_report() == 5, "channel [15] disable_dtmf_report: the board's result");
  check_text(last_line(), "DivaReportDTMF(call1, 0)", "channel [15] disable_dtmf_report");

  dssdk_sim_c_set_result("DivaAnswer", 6);
  check(c->answer() == 6, "channel [8] answer: the board's result");
  check_text(last_line(), "DivaAnswer(call1, 0)", "channel [8] answer reaches DivaAnswer");
  check(c->get_state() == 2, "channel [8] a failed DivaAnswer keeps the call");

  // [10]: 16-bit lengths, then the blocks reach the board one per received
  // block, in order and unchanged.
  char block[641];
  for (uint32_t i = 0; i < sizeof block; ++i) block[i] = static_cast<char>('a' + i % 26);
  check(c->write_audio("abc", 3) == 0, "channel [10] write_audio of 3 bytes: queued");
  check(c->write_audio(block, 640) == 0, "channel [10] write_audio of 640 bytes: queued");
  check(c->write_audio(block, 641) == 1, "channel [10] write_audio of 641 bytes: refused");
  check(c->write_audio(nullptr, 1) == 1, "channel [10] write_audio of null data: refused");
  check(write_audio_raw(c, "wxyz", 0xFFFF0000u | 4u) == 0,
        "channel [10] write_audio: a 16-bit length with garbage above it");
#if !defined(VX_DIVA_SIXTEEN_SLOTS)
  check(c->get_queued_audio() == 3, "channel [18] get_queued_audio: the three blocks written");
#endif
  const void* const sent_data[] = {"abc", block, "wxyz"};
  const int32_t sent_lengths[] = {3, 640, 4};
  for (int n = 0; n < 3; ++n) {
    check(dssdk_sim_c_queue_receive(call, "r", 1) == 0, "queue a received block");
    mark = log_size();
    check(dssdk_sim_c_fire(11, context, 0) == 1, "event 11 delivered");
    const int32_t sent = find(mark, "DivaSendData(");
    check(sent >= 0, "event 11: the next queued block goes to DivaSendData");
    if (sent < 0) continue;
    char bytes[648];
    const int32_t length = dssdk_sim_c_text(static_cast<uint32_t>(sent), bytes, sizeof bytes);
    check(length == sent_lengths[n] && rt::same(bytes, sent_data[n], sent_lengths[n]),
          "DivaSendData: the block as written, in order");
  }

#if !defined(VX_DIVA_SIXTEEN_SLOTS)
  // [17] and [18]: a slot in the other's place either flushes when it should
  // only count, or counts when it should flush.
  check(c->get_queued_audio() == 0, "channel [18] get_queued_audio: all three went to the board");
  check(c->write_audio("1", 1) == 0 && c->write_audio("2", 1) == 0 && c->write_audio("3", 1) == 0,
        "channel [10] three more blocks queued");
  check(c->get_queued_audio() == 3, "channel [18] get_queued_audio: three queued");
  check(c->flush_audio() == 3, "channel [17] flush_audio: the three queued blocks dropped");
  check(c->get_queued_audio() == 0, "channel [18] get_queued_audio after the flush: 0");
  check(c->flush_audio() == 0, "channel [17] flush_audio again: nothing to drop");
  dssdk_sim_c_queue_receive(call, "r", 1);
  mark = log_size();
  dssdk_sim_c_fire(11, context, 0);
  check(find(mark, "DivaSendData(") < 0, "channel [17] a flushed block never reaches the board");
  check(c->get_tag() == 0xA5A5A5A5u, "channel [19] get_tag during the call: still what was stored");
#endif

  mark = log_size();
  c->hangup();
  check(c->get_state() == 1, "channel [7] hangup: idle");
  check_text(line(mark), "DivaReportDTMF(call1, 0)", "channel [7] hangup: DTMF reports off");
  check_text(line(mark + 1), "DivaStopSendingVoiceFile(call1)", "channel [7] hangup: voice off");
  check_text(line(mark + 2), "DivaCloseCall(call1)", "channel [7] hangup: the call closed");
  check(log_size() == mark + 3, "channel [7] hangup: nothing else");
#if !defined(VX_DIVA_SIXTEEN_SLOTS)
  check(c->get_tag() == 0, "channel [19] get_tag after hangup: 0");
#endif

  // [0]: as the application's delete and its explicit destructor call reach
  // it. The channel stays the engine's.
  mark = log_size();
  check(destructor_raw(c, 1) == c, "channel [0] destructor entry returns the channel");
  c->~channel();
  check(log_size() == mark && c->get_state() == 1 && c->get_kind() == 2,
        "channel [0] destructor entry leaves the channel alone");
}

// --- channel [1] and every listener slot ---------------------------------------

void listener_slots(channel* in, channel* out) {
  recorder dialled;
  recorder offered;
  out->set_listener(&dialled);
  in->set_listener(&offered);

  uint32_t mark = log_size();
  check(out->dial("1") == 0, "dial for the listener");
  void* const out_context = context_of(mark, "DivaCreateCall(");
  void* const out_call = handle_of(mark, "DivaCreateCall(");

  mark = log_size();
  void* const offered_call = dssdk_sim_c_offer_call();
  check(dssdk_sim_c_fire(0, offered_call, 0) == 1, "event 0 delivered");
  check(in->get_state() == 2, "the offered call goes to the first idle channel");
  void* const in_context = context_of(mark, "DivaAnswer(");
  check(in_context != nullptr, "the offered call is answered");

  dssdk_sim_c_fire(4, out_context, 0);
  check(rt::starts_with(last_line(), "DivaEnableEchoCanceller("),
        "after on_connected: the echo canceller");
  dssdk_sim_c_fire(4, in_context, 0);
  dssdk_sim_c_fire(13, out_context, 0x137);  // the low byte is the digit
  dssdk_sim_c_fire(13, out_context, 0xB7);   // a char with its top bit set
  dssdk_sim_c_fire(23, out_context, 0);
  dssdk_sim_c_fire(24, out_context, 0);
  out->enable_streaming();
  dssdk_sim_c_queue_receive(out_call, "hi", 2);
  dssdk_sim_c_fire(11, out_context, 0);
  dssdk_sim_c_fire(23, out_context, 0);
  dssdk_sim_c_fire(5, out_context, 0);
  check(out->get_state() == 1, "after on_disconnected: hung up");
  dssdk_sim_c_fire(5, in_context, 0);

  // Reason 2: a dialled call without streaming and without a cause.
  mark = log_size();
  out->dial("2");
  dssdk_sim_c_fire(5, context_of(mark, "DivaCreateCall("), 0);

  // Detached: nothing more is heard.
  out->set_listener(nullptr);
  mark = log_size();
  out->dial("3");
  void* const quiet = context_of(mark, "DivaCreateCall(");
  dssdk_sim_c_fire(4, quiet, 0);
  dssdk_sim_c_fire(5, quiet, 0);

  check_text(dialled.heard.c_str(),
             "connected;dtmf(0x37);dtmf(0xb7);event23;event24;audio(2:hi);"
             "event23_streaming;disconnected(1);disconnected(2);",
             "listener slots 1 and 4 to 9, in order, with their arguments");
  check_text(offered.heard.c_str(), "incoming();disconnected(1);",
             "listener slots 3 and 4 for an offered call");
  in->set_listener(nullptr);
}

#if defined(VX_DIVA_TODAYS_SLOTS)
// --- channel [20] to [23], engine [5], and an observer of one slot ----------

// An application's observer built when call_observer had slot 0 alone: it
// says so with a slot count of 1, and its slot 1 (declared here only to
// catch the module calling it) must never run.
class one_slot_observer : public call_observer {
 public:
  void on_call_ended(const call_report* report) override {
    ++ended;
    last = *report;
  }
  void on_board_event(int32_t, uint32_t) override { ++slot_1_calls; }
  uint32_t ended = 0;
  uint32_t slot_1_calls = 0;
  call_report last{};
};

class two_slot_observer : public call_observer {
 public:
  void on_call_ended(const call_report*) override { ++ended; }
  void on_board_event(int32_t event, uint32_t parameter) override {
    last_event = event;
    last_parameter = parameter;
  }
  uint32_t ended = 0;
  int32_t last_event = 0;
  uint32_t last_parameter = 0;
};

void later_slots(engine* e, channel* in, channel* out) {
  check_text(e->get_version(), VX_DIVA_EXPECTED_VERSION, "engine [5] get_version");

  recorder heard_in;
  recorder heard_out;
  in->set_listener(&heard_in);
  out->set_listener(&heard_out);
  in->set_accept_offers(false);
  void* const offered = dssdk_sim_c_offer_call();
  dssdk_sim_c_fire(0, offered, 0);
  check(in->get_state() == 1, "channel [20] set_accept_offers(false): the offer passes it by");
  check(out->get_state() == 2, "channel [20] the next channel with a listener takes it");
  out->hangup();
  in->set_accept_offers(true);

  one_slot_observer one;
  out->set_call_observer(&one, 1);
  uint32_t mark = log_size();
  check(out->dial("42") == 0, "dial for the observer");
  void* const context = context_of(mark, "DivaCreateCall(");
  out->set_audio_queue_limit(1);
  check(out->write_audio("a", 1) == 0, "channel [21] a block within the limit: queued");
  check(out->write_audio("b", 1) == 1, "channel [21] a block beyond the limit: refused");
  out->set_audio_queue_limit(0);
  dssdk_sim_c_fire(30, context, 5);
  check(one.slot_1_calls == 0, "an observer of one slot: slot 1 never called");

  call_report report;
  for (uint32_t i = 0; i < sizeof report; ++i) reinterpret_cast<uint8_t*>(&report)[i] = 0xEE;
  report.size = sizeof report;
  out->get_call_report(&report);
  check(report.size == 84 && report.kind == 1 && report.end == 0 && report.written == 1 &&
            report.refused == 1 && report.ended_ms == 0xFFFFFFFFu,
        "channel [22] get_call_report: the dialled call so far");
  uint8_t shorter[12];
  for (uint8_t& b : shorter) b = 0xEE;
  shorter[0] = 8;
  shorter[1] = shorter[2] = shorter[3] = 0;
  out->get_call_report(reinterpret_cast<call_report*>(shorter));
  check(word_at(shorter, 0) == 8 && word_at(shorter, 4) == 1 && word_at(shorter, 8) == 0xEEEEEEEEu,
        "channel [22] get_call_report: a shorter record filled to its size only");

  out->hangup();
  check(one.ended == 1 && one.last.end == 2 && one.last.size == 84,
        "channel [23] call_observer [0] on_call_ended: once, the application's hangup");

  two_slot_observer two;
  out->set_call_observer(&two, 2);
  mark = log_size();
  out->dial("43");
  dssdk_sim_c_fire(31, context_of(mark, "DivaCreateCall("), 9);
  check(two.last_event == 31 && two.last_parameter == 9,
        "channel [23] call_observer [1] on_board_event: the event passed on");
  out->hangup();
  check(two.ended == 1 && one.ended == 1, "channel [23] the observer replaced hears no more");
  out->set_call_observer(nullptr, 0);
  in->set_listener(nullptr);
  out->set_listener(nullptr);
}
#endif

#if !defined(VX_DIVA_SIXTEEN_SLOTS)
// --- live: slot 16 reads the board's cause word --------------------------------

// One dialled call. Its notifications run on the board's event thread; the
// main thread reads the fields once `ended` is set (release and acquire).
class dialled_call : public channel_listener {
 public:
  void unused_0() override {}
  void on_connected() override { connected = true; }
  void unused_2() override {}
  void on_incoming_connected(const char*) override {}
  void on_disconnected(int32_t) override {
    cause = line->get_cause();
    __atomic_store_n(&ended, 1, __ATOMIC_RELEASE);
  }
  void on_audio(const void*, uint32_t) override {}
  void on_dtmf(char) override {}
  void on_event23_streaming() override {}
  void on_event23() override {}
  void on_event24() override {}

  channel* line = nullptr;
  bool connected = false;
  uint32_t cause = 0xFFFFFFFFu;
  int32_t ended = 0;
};

// The numbers the test's scenario knows, and what its board does with each.
struct dial_case {
  const char* number;
  const char* what;
  bool connects;
  uint32_t cause;
};
const dial_case dial_cases[] = {
    {"0301", "busy", false, 17},
    {"0302", "no answer", false, 19},
    {"0309", "unknown number", false, 1},
    {"0303", "answered, far end hung up", true, 0},
};
constexpr uint32_t dial_case_count = sizeof dial_cases / sizeof dial_cases[0];

void live_causes() {
  engine* const e = vx_telephonic_engine_create();
  check(e != nullptr && e->initialize() == 0, "live board: the engine starts");
  if (e == nullptr) return;
  const engine_info* const info = e->get_info();
  if (info == nullptr || info->channel_count < dial_case_count) {
    check(false, "live board: a channel for every number (the scenario from DSSDK_SCENARIO)");
    vx_telephonic_engine_erase(e);
    return;
  }

  dialled_call calls[dial_case_count];
  for (uint32_t i = 0; i < dial_case_count; ++i) {
    calls[i].line = e->get_channel(i);
    calls[i].line->set_listener(&calls[i]);
    check(calls[i].line->dial(dial_cases[i].number) == 0, "live board: dial");
  }
  // Virtual time: the board runs as fast as it can. 30 s of real time is
  // only the limit for a board that never answers.
  bool all_ended = false;
  for (int waited = 0; waited < 3000 && !all_ended; ++waited) {
    Sleep(10);
    all_ended = true;
    for (const dialled_call& call : calls) all_ended = all_ended && __atomic_load_n(&call.ended, __ATOMIC_ACQUIRE) != 0;
  }
  check(all_ended, "live board: every dialled call ended");

  for (uint32_t i = 0; i < dial_case_count; ++i) {
    if (__atomic_load_n(&calls[i].ended, __ATOMIC_ACQUIRE) == 0) continue;
    rt::text what;
    what << "channel [16] get_cause inside on_disconnected, " << dial_cases[i].what << ": ";
    what.number(dial_cases[i].cause) << ", got ";
    what.number(calls[i].cause);
    check(calls[i].cause == dial_cases[i].cause, what.c_str());
    check(calls[i].connected == dial_cases[i].connects, dial_cases[i].connects
                                                             ? "live board: on_connected came"
                                                             : "live board: no on_connected");
  }
  for (dialled_call& call : calls) call.line->set_listener(nullptr);
  vx_telephonic_engine_erase(e);
}

// Whether the program's last argument is "live".
bool live_run() {
  const char* line = GetCommandLineA();
  size_t n = rt::length(line);
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '"')) --n;
  return n >= 4 && rt::starts_with(line + n - 4, "live");
}
#endif

void run() {
#if !defined(VX_DIVA_SIXTEEN_SLOTS)
  if (live_run()) {
    live_causes();
    return;
  }
#endif
  dssdk_sim_c_reset(2, 2);

  engine* const e = vx_telephonic_engine_create();
  check(e != nullptr, "vx_telephonic_engine_create: an engine");
  if (e == nullptr) return;
  check(vx_telephonic_engine_create() == e, "vx_telephonic_engine_create again: the same engine");
  check_text(vx_telephonic_get_error_string(), "", "vx_telephonic_get_error_string: empty");
  check(e->get_info() == nullptr, "engine [3] get_info before initialize: null");
  check(e->get_channel(0) == nullptr, "engine [4] get_channel before initialize: null");

  check(e->initialize() == 0, "engine [1] initialize: 0");
  check_text(line(0), "DivaInitialize()", "engine [1] initialize starts the board");
  check_text(line(1), "DivaRegister(app1, 4, 0, 0, 640)", "engine [1] initialize registers");
  check_text(last_line(), "DivaListen(app1, 4294967295, 0, 0)", "engine [1] initialize listens");
  uint32_t mark = log_size();
  check(e->initialize() == 0 && log_size() == mark, "engine [1] initialize again: 0, no board call");

  const engine_info* const info = e->get_info();
  check_info(info);

  channel* const c0 = e->get_channel(0);
  channel* const c1 = e->get_channel(1);
  check(c0 != nullptr && c1 != nullptr && c0 != c1 && e->get_channel(3) != nullptr,
        "engine [4] get_channel 0, 1, 3: channels");
  check(e->get_channel(4) == nullptr && e->get_channel(0xFFFFFFFFu) == nullptr,
        "engine [4] get_channel 4 and 0xFFFFFFFF: null");

  mark = log_size();
  check(destructor_raw(e, 1) == e, "engine [0] destructor entry returns the engine");
  e->~engine();
  check(log_size() == mark && e->get_info() == info && e->get_channel(0) == c0,
        "engine [0] destructor entry leaves the engine alone");

  if (c0 != nullptr && c1 != nullptr) {
    channel_slots(c1);
    listener_slots(c0, c1);
#if defined(VX_DIVA_TODAYS_SLOTS)
    later_slots(e, c0, c1);
#endif
  }

  mark = log_size();
  e->terminate();
  check(e->get_info() == nullptr && e->get_channel(0) == nullptr,
        "engine [2] terminate: no record, no channels");
  check(find(mark, "DivaUnregister(app1)") >= 0, "engine [2] terminate unregisters");
  check_text(last_line(), "DivaTerminate()", "engine [2] terminate stops the board last");

  vx_telephonic_engine_erase(e);
  check(dssdk_sim_c_violations() == 0, "the board contract is kept");
  check(dssdk_sim_c_open_calls() == 0, "every call is closed");
  check(dssdk_sim_c_registered() == 0, "nothing is registered at the end");
}

}  // namespace

extern "C" void __stdcall app_main() {
  run();
  rt::text summary;
  summary << "msvc_abi_app: ";
  summary.number(static_cast<uint32_t>(checks)) << " checks, ";
  summary.number(static_cast<uint32_t>(failures)) << " failed";
  rt::print(summary.c_str());
  ExitProcess(failures == 0 ? 0 : 1);
}
