// Small helpers shared by the pool tests.
#ifndef VX_DIVA_TESTS_POOL_TEST_SUPPORT_H
#define VX_DIVA_TESTS_POOL_TEST_SUPPORT_H

#include <atomic>
#include <cstdint>
#include <thread>

// Makes the compiler assume the memory behind p is read and written here.
// Without it, stores into an element that is destroyed before anything reads
// them may be dropped, and reads of memory that a constructor left alone may
// be folded away, both of which the tests below look at on purpose.
inline void escape(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

// The length field of an element after its destructor has run, read the way
// the destructor wrote it.
inline uint16_t length_after_end(const volatile uint16_t* length) { return *length; }

// Holds threads back until all of them are there, so that they hit the code
// under test at the same moment.
class start_gate {
 public:
  explicit start_gate(int threads) : expected_(threads), arrived_(0) {}
  void arrive_and_wait() {
    arrived_.fetch_add(1);
    while (arrived_.load() < expected_) std::this_thread::yield();
  }

 private:
  const int expected_;
  std::atomic<int> arrived_;
};

#endif
