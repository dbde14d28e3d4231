// Counts the calls of the global operator new in the benchmark program, so
// that it can report the heap allocations of one create+drop cycle. Every
// form is replaced and ends in malloc and free.
#include "heap_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
// relaxed: a statistic, read after the measured loop on the thread that ran it.
std::atomic<long> allocation_count(0);

// Shared by every operator new here. The count goes up before the memory is requested, so a failed
// request counts too. An alignment of 0 means the caller asked for none. Failure comes back as
// null, which the nothrow forms pass on unchanged.
void* allocate(std::size_t size, std::size_t alignment) noexcept {
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which allocate_or_throw() would take for exhausted memory, while
  // operator new must give a non-null pointer for size 0.
  if (size == 0) size = 1;
  // malloc already aligns for max_align_t. Only stricter requests, such as 64, go on to
  // posix_memalign, whose minimum of sizeof(void*) they then meet.
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

// Frees are not subtracted, so the cost of a stretch of code is the difference between two
// readings.
long heap_allocations() { return allocation_count.load(std::memory_order_relaxed); }

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
// The compiler picks the align_val_t forms for over-aligned types, such as a struct with an
// alignas(64) member.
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
// free() accepts memory from both malloc and posix_memalign, so every delete form can ignore the
// size and alignment it is given.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
