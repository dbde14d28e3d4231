#include "board/trace.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace virelo {
namespace board {
namespace trace {

std::atomic<std::FILE*> sink{nullptr};

namespace {

std::chrono::steady_clock::time_point started;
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

void open(const char* path) noexcept {
  // Binary: lines end in \n on Windows too, not \r\n.
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return;
  std::setvbuf(file, nullptr, _IOLBF, 1024);  // a line reaches the file as it is written
  started = std::chrono::steady_clock::now();
  sink.store(file, std::memory_order_release);
}

}  // namespace

void start_from_environment() noexcept {
  const char* path = std::getenv("VX_DIVA_TRACE");
  if (path == nullptr || *path == '\0' || on()) return;
  std::lock_guard<std::mutex> lock(start_mutex());
  if (!on()) open(path);
}

void line(const char* format, ...) noexcept {
  std::FILE* const file = sink.load(std::memory_order_acquire);
  if (file == nullptr) return;
  char text[512];
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  int used = std::snprintf(text, sizeof text, "%.6f t%u ", seconds, thread_number());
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

namespace testing {

void redirect(const char* path) noexcept {
  std::lock_guard<std::mutex> lock(start_mutex());
  if (std::FILE* old = sink.exchange(nullptr)) std::fclose(old);
  if (path != nullptr) open(path);
}

}  // namespace testing

}  // namespace trace
}  // namespace board
}  // namespace virelo
