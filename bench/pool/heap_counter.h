// Calls of the global operator new so far, in the whole benchmark program.
#ifndef VX_DIVA_BENCH_POOL_HEAP_COUNTER_H
#define VX_DIVA_BENCH_POOL_HEAP_COUNTER_H

long heap_allocations();

#endif
