// Warming memory that is about to be written: asks the processor to bring
// the cache lines of a piece of memory into this core's cache, owned for
// writing, while the core goes on with other work. A writer that will fill
// a whole buffer soon (write_audio's copy) then finds the lines ready,
// instead of fetching them one after the other from the core that used the
// buffer last (the event thread, which gave it back).
//
// On x86-64 this is PREFETCHW where the processor has it (CPUID says so;
// looked up once, when the benchmark is loaded), else nothing: a read prefetch
// would fetch the lines shared and the writes would then have to fetch them
// again, owned. Elsewhere the compiler's write prefetch. A hint only: it
// changes no memory and cannot fault, so any address may be given.
//
// Measured (pool_bench handover, audio_bench's forecast): prefetching a
// buffer just before its copy is within the noise on the machines tried,
// and prefetching the buffer that the next make returns is slower, so the
// buffer cache does neither by itself (buffer_cache.h).
//
// Concurrency: none; prefetch_for_writing touches no state but one flag
// written once, before the benchmark starts a thread.
#ifndef VX_DIVA_POOL_PREFETCH_H
#define VX_DIVA_POOL_PREFETCH_H

#include <cstddef>

namespace virelo {

namespace prefetch_detail {
// Whether the processor has PREFETCHW: false until the module's static
// initialisation has asked CPUID (so a call before that prefetches nothing).
extern bool has_prefetchw;

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("prfchw"))) inline void lines_for_writing(const char* p,
                                                                const char* end) noexcept {
  for (; p < end; p += 64) __builtin_prefetch(p, 1, 3);
}
#endif
}  // namespace prefetch_detail

// Every 64-byte line of [p, p + bytes), for writing.
inline void prefetch_for_writing(const void* p, std::size_t bytes) noexcept {
  const char* first = static_cast<const char*>(p);
#if defined(__x86_64__) || defined(__i386__)
  if (prefetch_detail::has_prefetchw) prefetch_detail::lines_for_writing(first, first + bytes);
#elif defined(__GNUC__)
  for (const char* line = first; line < first + bytes; line += 64) __builtin_prefetch(line, 1, 3);
#else
  (void)first;
  (void)bytes;
#endif
}

}  // namespace virelo

#endif
