// What this processor, and the operating system on it, let the kernels use.
//
// AVX2 needs three answers: the processor has it (CPUID leaf 7), the
// processor lets the system save the wide registers (CPUID leaf 1: OSXSAVE),
// and the system does save both the XMM and the YMM halves on a thread switch
// (XGETBV: bits 1 and 2 of XCR0). A 32-bit process on a 64-bit system gets
// the same answers as a 64-bit one.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tovrel {

struct cpufeatures {
  bool avx2;
};

inline cpufeatures cpu_features() {
  cpufeatures c{false};
#if defined(__i386__) || defined(__x86_64__)
  unsigned a, b, cx, d;
  if (!__get_cpuid(1, &a, &b, &cx, &d)) return c;
  const bool osxsave = cx & (1u << 27), avx = cx & (1u << 28);
  if (!osxsave || !avx) return c;
  // xgetbv with ecx = 0 reads XCR0; spelt as bytes so that no -mxsave is needed.
  unsigned lo, hi;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
  (void)hi;
  if ((lo & 0x6u) != 0x6u) return c;
  if (!__get_cpuid_count(7, 0, &a, &b, &cx, &d)) return c;
  c.avx2 = b & (1u << 5);
#endif
  return c;
}

}  // namespace tovrel
