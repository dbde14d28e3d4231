// Counts the calls of the global operator new and delete in a test or
// benchmark program (heap_counter.cpp replaces them all), and can make one of
// the next operator new calls fail. Counting is process-wide and atomic;
// failing is meant for single-threaded tests. Beside the process-wide
// counts, a thread can count only its own allocations while it has counting
// switched on, so that a benchmark reports the allocations of the module's
// own calls and of nothing else.
#ifndef VX_DIVA_TESTS_SUPPORT_HEAP_COUNTER_H
#define VX_DIVA_TESTS_SUPPORT_HEAP_COUNTER_H

namespace heap_counter {

// Successful calls of any operator new, and calls of operator delete with
// a non-null pointer, so far.
long allocations();
long deallocations();

// The nth operator new call from now (1: the next) fails: the throwing forms
// throw std::bad_alloc, the nothrow forms return null. 0 disarms.
void fail_nth(long n);

// Allocations and deallocations between construction and the call of
// allocated() / balance().
class scope {
 public:
  scope() : allocations_(allocations()), deallocations_(deallocations()) {}
  long allocated() const { return allocations() - allocations_; }
  long balance() const { return allocated() - (deallocations() - deallocations_); }

 private:
  long allocations_;
  long deallocations_;
};

// Runs pause() inside the calling thread's next operator new, once, before
// it allocates: a test holds the thread there (in the middle of whatever
// called operator new) while another thread acts. pause must not allocate.
void pause_in_next_new(void (*pause)()) noexcept;

// Allocations made by threads while their counting was switched on, since
// the last reset.
void count_here(bool on) noexcept;
long counted() noexcept;
void reset_counted() noexcept;

// Counting switched on for the calling thread while it lives.
class counting_scope {
 public:
  counting_scope() noexcept { count_here(true); }
  ~counting_scope() { count_here(false); }
  counting_scope(const counting_scope&) = delete;
  counting_scope& operator=(const counting_scope&) = delete;
};

}  // namespace heap_counter

#endif
