// Counts the calls of the global operator new and delete in the test
// program (heap_counter.cpp replaces them all), and can make one of the next
// operator new calls fail. Counting is process-wide and atomic; failing is
// meant for single-threaded tests.
#ifndef VX_DIVA_TESTS_POOL_HEAP_COUNTER_H
#define VX_DIVA_TESTS_POOL_HEAP_COUNTER_H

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

}  // namespace heap_counter

#endif
