// Counts the calls of the global operator new that a thread makes while it
// has counting switched on, so that the benchmark can report the heap
// allocations of the module's own calls and of nothing else (the simulator's
// bookkeeping, the harness, the references).
#ifndef VX_DIVA_BENCH_AUDIO_HEAP_COUNTER_H
#define VX_DIVA_BENCH_AUDIO_HEAP_COUNTER_H

namespace audio_bench {

// Switches counting on or off for the calling thread.
void count_allocations_here(bool on) noexcept;

// Allocations counted on every thread since the last reset.
long counted_allocations() noexcept;
void reset_counted_allocations() noexcept;

// Counting on for the calling thread while it lives.
class counting_scope {
 public:
  counting_scope() noexcept { count_allocations_here(true); }
  ~counting_scope() { count_allocations_here(false); }
  counting_scope(const counting_scope&) = delete;
  counting_scope& operator=(const counting_scope&) = delete;
};

}  // namespace audio_bench

#endif
