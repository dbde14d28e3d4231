// Whether the processor has PREFETCHW (see prefetch.h).
#include "prefetch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace virelo {
namespace prefetch_detail {

namespace {
bool ask_the_processor() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Extended leaf 0x80000001, ECX bit 8: PREFETCHW (named 3DNowPrefetch).
  if (__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & (1u << 8)) != 0;
#else
  return false;
#endif
}
}  // namespace

bool has_prefetchw = ask_the_processor();

}  // namespace prefetch_detail
}  // namespace virelo
