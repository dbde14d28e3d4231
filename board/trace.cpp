#include "board/trace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#if defined(_WIN32)
#include <process.h>
#if !defined(WIN32_LEAN_AND_MEAN)
#define WIN32_LEAN_AND_MEAN
#endif
#if !defined(NOMINMAX)
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "board/constants.h"

#if !defined(VX_DIVA_VERSION)
#define VX_DIVA_VERSION "unknown"
#endif

namespace virelo {
namespace board {
namespace trace {

std::atomic<std::FILE*> sink{nullptr};

namespace {

std::chrono::steady_clock::time_point started;
std::atomic<bool> audio_lines{true};
std::atomic<uint32_t> threads_seen{0};

// Threads are numbered in the order they first write, t1, t2, ...
uint32_t thread_number() noexcept {
  thread_local const uint32_t number = threads_seen.fetch_add(1, std::memory_order_relaxed) + 1;
  return number;
}

// Serialises starting and redirecting; never taken by a writer.
std::mutex& start_mutex() {
  static std::mutex* const mutex = new std::mutex();  // never destroyed
  return *mutex;
}

// What the trace knows of each open call: its context, and its audio counts
// while the audio lines are off. Filled and emptied only while the trace is
// on; never destroyed (a board call may come at the end of the process).
struct call_entry {
  const void* context = nullptr;
  uint32_t received = 0;
  uint32_t sent = 0;
  uint32_t data_available = 0;
  uint32_t data_sent = 0;
  bool refused = false;  // a refusal of this call's input was written
};
struct call_book {
  std::mutex mutex;
  std::unordered_map<const void*, call_entry> by_call;
  std::unordered_map<const void*, const void*> call_of_context;  // the latest call given it
};
call_book& book() {
  static call_book* const calls = new call_book();
  return *calls;
}

// Adds one to a count of call, if the trace knows call; false if not.
bool count(const void* call, uint32_t call_entry::*field) noexcept {
  call_book& calls = book();
  std::lock_guard<std::mutex> lock(calls.mutex);
  const auto found = calls.by_call.find(call);
  if (found == calls.by_call.end()) return false;
  ++(found->second.*field);
  return true;
}

// The call that context was last given to (null if none), and, when field
// is given, one added to that count of the call, in one step: a close in
// between would lose the event.
const void* call_of(const void* context, uint32_t call_entry::*field, bool* counted) noexcept {
  call_book& calls = book();
  std::lock_guard<std::mutex> lock(calls.mutex);
  const auto linked = calls.call_of_context.find(context);
  if (linked == calls.call_of_context.end()) return nullptr;
  if (field != nullptr) {
    const auto found = calls.by_call.find(linked->second);
    if (found != calls.by_call.end()) {
      ++(found->second.*field);
      *counted = true;
    }
  }
  return linked->second;
}

// "off", "0", "no" or "false", in any case.
bool says_off(const char* value) noexcept {
  if (value == nullptr) return false;
  for (const char* word : {"off", "0", "no", "false"}) {
    std::size_t i = 0;
    while (word[i] != '\0' && value[i] != '\0' &&
           (value[i] | 0x20) == word[i]) {  // ASCII lower case; digits keep theirs
      ++i;
    }
    if (word[i] == '\0' && value[i] == '\0') return true;
  }
  return false;
}

// The board's own clock, when the board library tells it: an optional
// function of it, looked up by name when the trace starts, that any thread
// may call and that never blocks. It stores the seconds since the board
// started and returns 1 for a virtual clock, 0 for a real one, and -1
// while no board runs. A board library without it leaves the lines as
// they are.
using board_clock_fn = int (*)(double* seconds);
std::atomic<board_clock_fn> board_clock{nullptr};
std::atomic<int> board_clock_kind{-1};  // the kind last said in a "board clock=" line

board_clock_fn find_board_clock() noexcept {
#if defined(_WIN32)
  HMODULE board = GetModuleHandleA("dssdk.dll");
  if (board == nullptr) return nullptr;
  return reinterpret_cast<board_clock_fn>(
      reinterpret_cast<void*>(GetProcAddress(board, "dssdk_live_clock")));
#else
  return reinterpret_cast<board_clock_fn>(dlsym(RTLD_DEFAULT, "dssdk_live_clock"));
#endif
}

int process_id() noexcept {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// The run's first line: who writes, since when, and how.
void write_header(std::FILE* file, bool audio) noexcept {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long micros = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char when[32] = "?";
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &utc);
  std::fprintf(file, "# vx_diva trace version=%s pid=%d started=%s.%06ldZ audio=%s\n",
               VX_DIVA_VERSION, process_id(), when, micros < 0 ? 0L : micros,
               audio ? "on" : "off");
  std::fflush(file);
}

// Opens path for appending and starts the trace there; errno tells why not.
bool open(const char* path, bool audio) noexcept {
  // Binary: lines end in \n on Windows too, not \r\n.
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return false;
  std::setvbuf(file, nullptr, _IOLBF, 1024);  // a line reaches the file as it is written
  {
    call_book& calls = book();
    std::lock_guard<std::mutex> lock(calls.mutex);
    calls.by_call.clear();
    calls.call_of_context.clear();
  }
  audio_lines.store(audio, std::memory_order_relaxed);
  board_clock.store(find_board_clock(), std::memory_order_relaxed);
  board_clock_kind.store(-1, std::memory_order_relaxed);
  write_header(file, audio);
  started = std::chrono::steady_clock::now();
  sink.store(file, std::memory_order_release);
  return true;
}

const char* event_name(int32_t event) noexcept {
  switch (event) {
    case event_offered: return " offered";
    case event_connected: return " connected";
    case event_disconnected: return " disconnected";
    case event_data_available: return " data-available";
    case event_data_sent: return " data-sent";
    case event_dtmf: return " dtmf";
    default: return "";
  }
}

// quote() of length bytes, which may hold a zero byte.
const char* quote_bytes(char* buffer, std::size_t size, const char* text, std::size_t length,
                        std::size_t keep) noexcept {
  if (size == 0) return buffer;
  std::size_t used = 0;
  const auto put = [&](const char* part, std::size_t count) {
    for (std::size_t i = 0; i < count && used + 1 < size; ++i) buffer[used++] = part[i];
  };
  put("\"", 1);
  const std::size_t shown = length < keep ? length : keep;
  for (std::size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      const char escaped[2] = {'\\', static_cast<char>(c)};
      put(escaped, 2);
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
      put(escaped, 4);
    } else {
      put(reinterpret_cast<const char*>(&c), 1);
    }
  }
  if (shown < length) {
    put("\xe2\x80\xa6\"", 4);  // an ellipsis (UTF-8), then the closing quote
    char mark[40];
    const int count = std::snprintf(mark, sizeof mark, " (cut, %lu chars)",
                                    static_cast<unsigned long>(length));
    if (count > 0) put(mark, static_cast<std::size_t>(count));
  } else {
    put("\"", 1);
  }
  buffer[used] = '\0';
  return buffer;
}

}  // namespace

void start_from_environment() noexcept {
#if !defined(VX_DIVA_TRACE_COMPILED_OUT)  // else nothing would ever be written
  const char* path = std::getenv("VX_DIVA_TRACE");
  if (path == nullptr || *path == '\0' || on()) return;
  std::lock_guard<std::mutex> lock(start_mutex());
  if (on()) return;
  if (open(path, !says_off(std::getenv("VX_DIVA_TRACE_AUDIO")))) return;
  const int reason = errno;
  // Said once for each name, not at every initialize of a long run.
  static char last_refused[512] = "";
  if (std::strncmp(last_refused, path, sizeof last_refused - 1) == 0) return;
  std::strncpy(last_refused, path, sizeof last_refused - 1);
  std::fprintf(stderr, "vx_diva: no trace: cannot open %s (VX_DIVA_TRACE): %s\n", path,
               std::strerror(reason));
#endif
}

bool audio() noexcept { return audio_lines.load(std::memory_order_relaxed); }

void line(const char* format, ...) noexcept {
  std::FILE* const file = sink.load(std::memory_order_acquire);
  if (file == nullptr) return;
  char text[1024];
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const uint32_t thread = thread_number();
  // While the board tells its clock, each line carries the board's time
  // too, and a line says which kind of clock it is whenever that changes.
  double board_seconds = 0;
  const board_clock_fn clock = board_clock.load(std::memory_order_relaxed);
  const int kind = clock != nullptr ? clock(&board_seconds) : -1;
  int used;
  if (kind >= 0) {
    if (board_clock_kind.exchange(kind, std::memory_order_relaxed) != kind) {
      char said[80];
      const int length = std::snprintf(said, sizeof said, "%.6f t%u board=%.6f board clock=%s\n",
                                       seconds, thread, board_seconds,
                                       kind == 1 ? "virtual" : "real");
      if (length > 0) std::fwrite(said, 1, static_cast<std::size_t>(length), file);
    }
    used = std::snprintf(text, sizeof text, "%.6f t%u board=%.6f ", seconds, thread,
                         board_seconds);
  } else {
    used = std::snprintf(text, sizeof text, "%.6f t%u ", seconds, thread);
  }
  if (used < 0) return;
  va_list arguments;
  va_start(arguments, format);
  const int more = std::vsnprintf(text + used, sizeof text - static_cast<std::size_t>(used) - 1,
                                  format, arguments);
  va_end(arguments);
  if (more < 0) return;
  used += more;
  if (used > static_cast<int>(sizeof text) - 2) used = static_cast<int>(sizeof text) - 2;
  text[used++] = '\n';
  std::fwrite(text, 1, static_cast<std::size_t>(used), file);
  // Windows' C run-time (msvcrt) buffers _IOLBF streams fully: flushed here,
  // the line reaches the file as it is written there too.
  std::fflush(file);
}

const char* quote(char* buffer, std::size_t size, const char* text, std::size_t keep) noexcept {
  if (text == nullptr) text = "";
  return quote_bytes(buffer, size, text, std::strlen(text), keep);
}

void event(int32_t event, const void* object, uint32_t parameter, const char* outcome,
           long channel_index) noexcept {
  if (!on()) return;
  if (outcome == nullptr) outcome = "";
  const bool reached = std::strcmp(outcome, "channel") == 0;
  // With the audio lines off, events 11 and 12 that reached the channel of
  // a known call are counted for it instead of written.
  uint32_t call_entry::*field = nullptr;
  if (reached && !audio()) {
    if (event == event_data_available) field = &call_entry::data_available;
    if (event == event_data_sent) field = &call_entry::data_sent;
  }
  // Event 0 brings the call's handle; every other event the call's context.
  bool counted = false;
  const void* call = event == event_offered ? nullptr : call_of(object, field, &counted);
  if (counted) return;
  char call_part[40] = "";
  if (call != nullptr) {
    std::snprintf(call_part, sizeof call_part, " call=" VX_DIVA_TRACE_POINTER, hex(call));
  }
  char digit_part[24] = "";
  if (event == event_dtmf) {
    const char digit = static_cast<char>(parameter & 0xFFu);
    char quoted[8];
    std::snprintf(digit_part, sizeof digit_part, " digit=%s",
                  quote_bytes(quoted, sizeof quoted, &digit, 1, 1));
  }
  // "-> channel 3", or why not, and the channel concerned if any:
  // "-> ignored: not the channel's call (channel 3)".
  char where[32] = "";
  if (channel_index >= 0 && reached) {
    std::snprintf(where, sizeof where, " %ld", channel_index);
  } else if (channel_index >= 0) {
    std::snprintf(where, sizeof where, " (channel %ld)", channel_index);
  }
  line("event %d%s object=" VX_DIVA_TRACE_POINTER "%s parameter=%u%s -> %s%s", event,
       event_name(event), hex(object), call_part, parameter, digit_part, outcome, where);
}

void call_linked(const void* call, const void* context) noexcept {
  if (call == nullptr) return;
  try {
    call_book& calls = book();
    std::lock_guard<std::mutex> lock(calls.mutex);
    call_entry& entry = calls.by_call[call];
    // A call given a new context (answered again) keeps its counts and
    // leaves the old context.
    const auto old = calls.call_of_context.find(entry.context);
    if (old != calls.call_of_context.end() && old->second == call && entry.context != context) {
      calls.call_of_context.erase(old);
    }
    entry.context = context;
    calls.call_of_context[context] = call;
  } catch (...) {
    // No memory: the call's events go without its handle and counts.
  }
}

void call_closed(const void* call) noexcept {
  call_entry closed;
  bool known = false;
  {
    call_book& calls = book();
    std::lock_guard<std::mutex> lock(calls.mutex);
    const auto found = calls.by_call.find(call);
    if (found != calls.by_call.end()) {
      closed = found->second;
      known = true;
      calls.by_call.erase(found);
      const auto linked = calls.call_of_context.find(closed.context);
      if (linked != calls.call_of_context.end() && linked->second == call) {
        calls.call_of_context.erase(linked);
      }
    }
  }
  if (!known || audio()) return;
  line("counts call=" VX_DIVA_TRACE_POINTER " context=" VX_DIVA_TRACE_POINTER
       " received=%u sent=%u data-available=%u data-sent=%u",
       hex(call), hex(closed.context), closed.received, closed.sent, closed.data_available,
       closed.data_sent);
}

bool block_received(const void* call) noexcept { return count(call, &call_entry::received); }

bool block_sent(const void* call) noexcept { return count(call, &call_entry::sent); }

bool first_refusal(const void* call) noexcept {
  call_book& calls = book();
  std::lock_guard<std::mutex> lock(calls.mutex);
  const auto found = calls.by_call.find(call);
  if (found == calls.by_call.end()) return true;
  const bool first = !found->second.refused;
  found->second.refused = true;
  return first;
}

namespace testing {

void redirect(const char* path, bool audio) noexcept {
  std::lock_guard<std::mutex> lock(start_mutex());
  if (std::FILE* old = sink.exchange(nullptr)) std::fclose(old);
  if (path != nullptr) (void)open(path, audio);
}

}  // namespace testing

}  // namespace trace
}  // namespace board
}  // namespace virelo
