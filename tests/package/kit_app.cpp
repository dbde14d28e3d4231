// An application's own test on the installed test kit (vx_diva::testkit, or
// pkg-config's vx_diva-testkit), with no test framework: an answering line
// that hangs up at '#', a caller that presses "1#", the board stepped until
// the call is closed, and no finding of the kit's checks.
#include <cstdio>
#include <exception>

#include "vx_diva/testkit/board.h"

namespace {

// Notifications run on the board's event thread.
class answering_line final : public virelo::telephonic::channel_listener {
 public:
  explicit answering_line(virelo::telephonic::channel& ch) : channel_(ch) { channel_.set_listener(this); }
  ~answering_line() { channel_.set_listener(nullptr); }
  void on_incoming_connected(const char*) override { channel_.enable_dtmf_report(); }
  void on_dtmf(char digit) override {
    if (digit == '#') channel_.hangup();
  }

 private:
  virelo::telephonic::channel& channel_;
};

}  // namespace

int main() {
  try {
    virelo::testkit::board board(R"({"line_devices": [{"channels": 1}]})");
    virelo::testkit::far_end caller;
    double closed_at = 0;
    {
      answering_line line(board.channel(0));
      caller = board.offer("0301", virelo::testkit::far_end_script().presses(200, "1#"));
      if (!board.run_until([&] { return caller.exists() && caller.record().closed(); }, 2000)) {
        std::fprintf(stderr, "testkit: the call was not closed after '#'\n");
        return 1;
      }
      closed_at = board.now_ms();
    }
    const auto found = board.stop();
    if (!found.empty()) {
      std::fprintf(stderr, "testkit: %s", virelo::testkit::describe(found).c_str());
      return 1;
    }
    std::printf("testkit: the caller pressed \"%s\", the line hung up at %.0f ms, no finding\n",
                caller.record().digits_reported.c_str(), closed_at);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "testkit: %s\n", e.what());
    return 1;
  }
}
