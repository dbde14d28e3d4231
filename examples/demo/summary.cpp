// The demo's summary table and last line.
#include "summary.h"

#include <map>
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"

namespace demo {

namespace {

// A key that is missing, or holds anything but a non-negative integer, reads as 0. A statistic the
// report lacks therefore shows as 0 and adds nothing to the mismatches.
uint64_t number(const nlohmann::json& report, const char* key) {
  const auto it = report.find(key);
  return it != report.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

// The label column is as wide as the longest label, "  never handed to the
// board (call ended first)", so that every figure stands in its column.
constexpr int label_width = 46;

void row(const char* label, const std::string& board, const std::string& application = "") {
  std::printf("  %-*s %12s %14s\n", label_width, label, board.c_str(), application.c_str());
}

std::string str(uint64_t value) { return std::to_string(value); }

using tally = std::map<std::string, uint64_t>;

uint64_t total(const tally& t) {
  uint64_t n = 0;
  for (const auto& item : t) n += item.second;
  return n;
}

// Strings counted in one tally and not the other, each time they differ.
uint64_t difference(const tally& a, const tally& b) {
  tally all = a;
  for (const auto& item : b) all.emplace(item.first, 0);
  uint64_t out = 0;
  for (const auto& item : all) {
    const auto in_b = b.find(item.first);
    const uint64_t x = item.second, y = in_b == b.end() ? 0 : in_b->second;
    out += x > y ? x - y : y - x;
  }
  return out;
}

}  // namespace

uint64_t print_summary(const nlohmann::json& report, voice_app& app, bool check_dial_plan) {
  counters& f = app.figures();
  // The digit strings every closed call pressed, counted by the board (not
  // its per-call records, which keep only the latest report_calls calls).
  // A board that does not count them leaves the check undone: unchecked,
  // which is not a mismatch.
  tally pressed;
  const auto strings = report.find("digit_strings");
  const bool digits_checked = strings != report.end() && strings->is_object();
  if (digits_checked) {
    for (const auto& item : strings->items()) pressed[item.key()] = item.value().get<uint64_t>();
  }
  const tally collected = app.digits();
  const uint64_t digit_mismatches = digits_checked ? difference(pressed, collected) : 0;
  const uint64_t records = report.contains("calls") ? report["calls"].size() : 0;

  uint64_t dial_mismatches = 0;
  if (check_dial_plan) {
    const auto outcomes = app.dial_outcomes();
    auto expect = [&outcomes, &dial_mismatches](const char* dialled, const char* outcome) {
      const auto it = outcomes.find(dialled);
      const bool ok = it != outcomes.end() && it->second == outcome;
      if (!ok) ++dial_mismatches;
      std::printf("  dialled %-*s %27s%s\n", label_width - 8, dialled,
                  it == outcomes.end() ? "no outcome" : it->second.c_str(), ok ? "" : "   (MISMATCH)");
    };
    std::printf("dialled calls:\n");
    expect(dial_plan::talker_1, "connected");
    expect(dial_plan::talker_2, "connected");
    expect(dial_plan::busy, "not connected, busy");
    expect(dial_plan::no_answer, "not connected, no answer");
    expect(dial_plan::listener, "connected");
  }

  const uint64_t open = number(report, "open_calls") + (report.value("registered", false) ? 1 : 0);
  const uint64_t violations = report.contains("violations") ? report["violations"].size() : 0;
  const uint64_t sent = number(report, "blocks_sent");
  const uint64_t written = f.written.load();
  // The module's pool is not visible to an application; what it can check
  // is that the board holds none of its blocks any more: every block given
  // to DivaSendData was read and confirmed, or went with its closed call.
  const uint64_t lent = number(report, "blocks_at_board");
  const uint64_t handed = number(report, "blocks_out");
  const uint64_t voice_mismatch = number(report, "voice_files") != f.voice_files.load() ? 1 : 0;
  const uint64_t mismatches = number(report, "echo_failed") + number(report, "blocks_corrupted") +
                              digit_mismatches + dial_mismatches + violations + open + voice_mismatch +
                              lent;

  std::printf("summary:%*s%s\n", label_width + 2 + 1 + 12 - 8, "board", "    application");
  row("calls offered", str(number(report, "offered")));
  row("  answered", str(number(report, "answered")), str(f.incoming.load()));
  row("  rejected (no idle channel)", str(number(report, "rejected")));
  row("calls dialled", str(number(report, "dialled")));
  row("  connected", "", str(f.connected.load()));
  row("calls connected", str(number(report, "connected")), str(f.incoming.load() + f.connected.load()));
  if (report.contains("endings")) {
    for (const auto& item : report["endings"].items())
      row(("  ended: " + item.key()).c_str(), str(item.value().get<uint64_t>()));
  }
  row("disconnect reasons 1 / 2", "", str(f.reason_1.load()) + " / " + str(f.reason_2.load()));
  row("hung up after '#'", "", str(f.hung_up.load()));
  row("audio blocks to the application", str(number(report, "blocks_in")), str(f.audio.load()));
  row("audio blocks from the application", str(number(report, "blocks_out")), str(written));
  row("  sent and confirmed", str(sent));
  row("  at the board when their call closed", str(handed > sent + lent ? handed - sent - lent : 0));
  row("  never handed to the board (call ended first)", "",
      str(written > handed ? written - handed : 0));
  row("  corrupted", str(number(report, "blocks_corrupted")));
  row("  late", str(number(report, "blocks_late")));
  row("  dropped, not read in time or missed", str(number(report, "blocks_dropped")));
  row("  periods late, behind real time", str(number(report, "ticks_late")));
  row("  late (due with nothing queued)", "", str(app.totals().late.load()));
  row("write_audio refused", "", str(f.refused.load()));
  row("digits pressed / reported", str(number(report, "digits_pressed")) + " / " + str(number(report, "digits_reported")),
      str(f.digits.load()));
  row("digit strings pressed / collected", digits_checked ? str(total(pressed)) : "unchecked", str(total(collected)));
  row("  not matching", digits_checked ? str(digit_mismatches) : "unchecked");
  row("far ends hearing their echo: checked", str(number(report, "echo_checked")));
  row("  did not hear exactly what they said", str(number(report, "echo_failed")));
  row("time in notifications, ms (longest)", "",
      str(app.totals().notification_us.load() / 1000) + " (" +
          str(app.totals().longest_us.load() / 1000) + ")");
  row("voice files played", str(number(report, "voice_files")), str(f.voice_files.load()));
  row("calls closed / with a record in the report", str(number(report, "calls_closed")) + " / " + str(records));
  row("blocks still lent to the board", str(lent));
  row("handles still open", str(open));
  row("board contract violations", str(violations));
  if (violations != 0) {
    for (const auto& v : report["violations"]) std::printf("    %s\n", v.get<std::string>().c_str());
  }
  // Files the board could not write (said on standard error at the time).
  if (number(report, "diagnostics_failed") != 0) {
    row("board files not written", str(number(report, "diagnostics_failed")));
    for (const auto& d : report["diagnostics"]) std::printf("    %s\n", d.get<std::string>().c_str());
  }
  row("mismatches", str(mismatches));
  std::printf("demo: calls=%llu answered=%llu rejected=%llu dialled=%llu blocks_in=%llu blocks_out=%llu "
              "mismatches=%llu lent=%llu open=%llu\n",
              static_cast<unsigned long long>(number(report, "offered")),
              static_cast<unsigned long long>(number(report, "answered")),
              static_cast<unsigned long long>(number(report, "rejected")),
              static_cast<unsigned long long>(number(report, "dialled")),
              static_cast<unsigned long long>(number(report, "blocks_in")),
              static_cast<unsigned long long>(number(report, "blocks_out")),
              static_cast<unsigned long long>(mismatches), static_cast<unsigned long long>(lent),
              static_cast<unsigned long long>(open));
  return mismatches;
}

}  // namespace demo
