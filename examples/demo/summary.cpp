// The demo's summary table and last line.
#include "summary.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"

namespace demo {

namespace {

uint64_t number(const nlohmann::json& report, const char* key) {
  const auto it = report.find(key);
  return it != report.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

void row(const char* label, const std::string& board, const std::string& application = "") {
  std::printf("  %-38s %12s %14s\n", label, board.c_str(), application.c_str());
}

std::string str(uint64_t value) { return std::to_string(value); }

// Entries in one list and not the other (both sorted).
uint64_t difference(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<std::string> out;
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out.size();
}

}  // namespace

uint64_t print_summary(const nlohmann::json& report, voice_app& app, bool check_dial_plan) {
  counters& f = app.figures();
  std::vector<std::string> pressed;
  const auto calls = report.find("calls");
  if (calls != report.end() && calls->is_array()) {
    for (const auto& call : *calls) {
      const std::string digits = call.value("digits_pressed", "");
      if (!digits.empty()) pressed.push_back(digits);
    }
  }
  const std::vector<std::string> collected = app.digits();
  const uint64_t digit_mismatches = difference(pressed, collected);

  uint64_t dial_mismatches = 0;
  if (check_dial_plan) {
    const auto outcomes = app.dial_outcomes();
    auto expect = [&outcomes, &dial_mismatches](const char* dialled, const char* outcome) {
      const auto it = outcomes.find(dialled);
      const bool ok = it != outcomes.end() && it->second == outcome;
      if (!ok) ++dial_mismatches;
      std::printf("  dialled %-30s %27s%s\n", dialled, it == outcomes.end() ? "no outcome" : it->second.c_str(),
                  ok ? "" : "   (MISMATCH)");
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

  std::printf("summary:                                        board    application\n");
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
  row("  dropped, not read in time", str(number(report, "blocks_dropped")));
  row("  late (due with nothing queued)", "", str(app.totals().late.load()));
  row("write_audio refused", "", str(f.refused.load()));
  row("digits pressed / reported", str(number(report, "digits_pressed")) + " / " + str(number(report, "digits_reported")),
      str(f.digits.load()));
  row("digit strings pressed / collected", str(pressed.size()), str(collected.size()));
  row("  not matching", str(digit_mismatches));
  row("far ends hearing their echo: checked", str(number(report, "echo_checked")));
  row("  did not hear exactly what they said", str(number(report, "echo_failed")));
  row("time in notifications, ms (longest)", "",
      str(app.totals().notification_us.load() / 1000) + " (" +
          str(app.totals().longest_us.load() / 1000) + ")");
  row("voice files played", str(number(report, "voice_files")), str(f.voice_files.load()));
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
