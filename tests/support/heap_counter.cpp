// Replaces every form of the global operator new and delete, so that tests
// and benchmarks can count the heap allocations of the code under test (all
// of which go through operator new) and make one fail. Everything ends in malloc and
// free, so the sanitizers still see every allocation.
#include "heap_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>  // _aligned_malloc, _aligned_free: Windows has no posix_memalign
#endif

namespace {
std::atomic<long> allocation_count(0);
std::atomic<long> deallocation_count(0);
std::atomic<long> countdown(0);
std::atomic<long> counted_count(0);

// Initialised without dynamic initialisation, so operator new may read it on
// any thread at any time, also before main.
thread_local bool counting = false;
thread_local void (*pause_here)() = nullptr;

// relaxed throughout: plain statistics and a test-armed trigger; the tests
// read them on the thread that did the work, or after joining the threads.
bool next_fails() {
  if (countdown.load(std::memory_order_relaxed) == 0) return false;
  return countdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

void* allocate(std::size_t size, std::size_t alignment) {
  if (pause_here != nullptr) {
    void (*pause)() = pause_here;
    pause_here = nullptr;
    pause();
  }
  if (next_fails()) return nullptr;
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else {
#if defined(_WIN32)
    p = _aligned_malloc(size, alignment);  // returned by release_aligned
#else
    if (posix_memalign(&p, alignment, size) != 0) p = nullptr;
#endif
  }
  if (p != nullptr) {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (counting) counted_count.fetch_add(1, std::memory_order_relaxed);
  }
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  deallocation_count.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

// What allocate(size, alignment) returned; on Windows over-aligned memory
// comes from _aligned_malloc and must not go to free.
void release_aligned(void* p, std::size_t alignment) {
#if defined(_WIN32)
  if (p != nullptr && alignment > alignof(std::max_align_t)) {
    deallocation_count.fetch_add(1, std::memory_order_relaxed);
    _aligned_free(p);
    return;
  }
#else
  (void)alignment;
#endif
  release(p);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

namespace heap_counter {
long allocations() { return allocation_count.load(std::memory_order_relaxed); }
long deallocations() { return deallocation_count.load(std::memory_order_relaxed); }
void fail_nth(long n) { countdown.store(n, std::memory_order_relaxed); }
void count_here(bool on) noexcept { counting = on; }
void pause_in_next_new(void (*pause)()) noexcept { pause_here = pause; }
long counted() noexcept { return counted_count.load(std::memory_order_relaxed); }
void reset_counted() noexcept { counted_count.store(0, std::memory_order_relaxed); }
}  // namespace heap_counter

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t a) noexcept {
  release_aligned(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a) noexcept {
  release_aligned(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept {
  release_aligned(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept {
  release_aligned(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  release_aligned(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  release_aligned(p, static_cast<std::size_t>(a));
}
