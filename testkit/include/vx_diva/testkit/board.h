// The test kit's board: the simulated board on a clock the test steps, with
// the vx_diva module loaded by name and its engine initialized through the
// normal entry points, for an application's own tests.
//
//   virelo::testkit::board b(R"({"line_devices": [{"channels": 2}]})");
//   my_application app(b.engine());            // attaches its listeners
//   auto caller = b.offer("0301234567");       // rings at the next step
//   b.advance(100);                            // offered, answered, connected
//   caller.press("1#");
//   ASSERT_TRUE(b.run_until([&] { return app.done(); }, 5000));
//   EXPECT_EQ(b.stop(), std::vector<virelo::testkit::finding>{});
//
// Nothing happens at the board until the test advances its clock: no call
// rings, no block goes out, no digit is pressed. advance() and run_until()
// return once every event due by then has been delivered and its
// notification has returned, so what the application's own threads do
// between two steps cannot change what happened before; it takes effect
// from the board's current time on. (While the test advances, they race the
// steps as they would race a real board.) Two runs of the same scenario and
// steps give the same audio and the same report.
//
// Threads: a board is used from the test's thread. Its readers (calls,
// report, findings, a far end's heard audio) may be called at any time;
// advance, run_until, offer and the far ends' actions not from inside a
// notification (they throw there). One board at a time in a process.
#ifndef VX_DIVA_TESTKIT_BOARD_H
#define VX_DIVA_TESTKIT_BOARD_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vx_diva/exports/vx_telephonic.h"
#include "vx_diva/testkit/far_end.h"

namespace virelo {
namespace testkit {

// The checks of the application's use of the module. A bound of 0, or
// false, turns its check off.
struct checks {
  // A notification that held the board's event thread longer than this,
  // in real time (a real board loses audio meanwhile).
  uint32_t notification_ms = 20;
  // Audio queued on a channel and not yet at the board (get_queued_audio),
  // seen after any moment of the board's time: more blocks than this.
  uint32_t ahead_blocks = 25;
  bool offers_taken = true;   // an offered call found no listening channel
  bool calls_closed = true;   // a call still open when the test stops the board
  bool contract = true;       // a breach of the board's contract (violations)
};

enum class check { slow_notification, offer_not_taken, audio_ahead, call_not_closed, contract_breach };

struct finding {
  check kind;
  std::string message;  // says what, where and when, in board time
  bool operator==(const finding& other) const { return kind == other.kind && message == other.message; }
};

// One line per finding, for a test's failure message.
std::string describe(const std::vector<finding>& findings);

struct options {
  std::string module;  // the module's file; "" its own name (vx_diva_module::file_name)
  checks bounds;
};

// A scenario file's path (a scenario given as text is a std::string).
struct scenario_file {
  std::string path;
};

class board {
 public:
  // Starts a board from the scenario (JSON text, sim/dssdk_live.h; its
  // clock is the stepped one whatever it says), loads the module and
  // initializes the engine. Throws std::runtime_error when the module does
  // not load or the engine does not start (the board says why on standard
  // error), or when another board of the kit runs.
  explicit board(const std::string& scenario_json = "{}", const options& how = {});
  explicit board(const scenario_file& file, const options& how = {});
  ~board();  // stop(), if the test did not
  board(const board&) = delete;
  board& operator=(const board&) = delete;

  virelo::telephonic::engine& engine();
  // The channel at index; throws std::out_of_range past the last one.
  virelo::telephonic::channel& channel(uint32_t index);
  uint32_t channels();

  // The board's time in ms from its start.
  double now_ms() const;
  // Runs the board ms of its time on.
  void advance(uint32_t ms);
  // Runs the board until done() holds, looked at before the first step and
  // after every moment at which anything happened; at most limit_ms of
  // board time. Whether done() held.
  bool run_until(const std::function<bool()>& done, uint32_t limit_ms);

  // A call from caller, ringing at the start of the next step (the module
  // answers it on the first idle channel with a listener).
  far_end offer(const std::string& caller, const far_end_script& script = far_end_script());
  // Numbers the application dials from now on that start with prefix
  // ("*": any) reach this far end (the longest prefix wins, before the
  // scenario's own "dialled" rules).
  void route(const std::string& prefix, const far_end_script& script);
  // The far end of the latest call dialled to number; throws
  // std::runtime_error when there is none.
  far_end dialled(const std::string& number) const;
  far_end call(uint64_t id) const;

  std::vector<call_record> calls() const;
  std::string report() const;  // the board's report, JSON (sim/dssdk_live.h)

  // What the checks found so far.
  std::vector<finding> findings() const;
  // Checks that every call was closed, erases the engine (every call ends,
  // the board stops), checks the board's contract after it, and returns
  // everything found. Once; the readers still work afterwards.
  std::vector<finding> stop();

 private:
  struct state;
  void step(int64_t until_us);
  bool step_until(int64_t until_us, const std::function<bool()>* done);
  void check_ahead();
  std::unique_ptr<state> s_;
};

}  // namespace testkit
}  // namespace virelo

#endif
