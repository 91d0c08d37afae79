// The host's floating-point settings and flags as a host can see them, for
// the tests that call the library under a hostile environment.
#pragma once

#include <cfenv>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define TT_X86 1
#endif

namespace tt {

// On x86 the x87 control, status and tag words (from fegetenv) and MXCSR.
// The x87 last-instruction and operand pointers that fegetenv also stores
// are left out: any x87 instruction and the kernel's context switches change
// them, whoever runs; they are no setting of the host's.
struct hostfp {
  unsigned char bytes[sizeof(fenv_t) + sizeof(unsigned)];
  bool operator==(const hostfp &o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }
  bool operator!=(const hostfp &o) const { return !(*this == o); }
};

inline hostfp hostnow() {
  fenv_t env;
  fegetenv(&env);
  hostfp h;
  std::memset(&h, 0, sizeof h);
#ifdef TT_X86
  // fnstenv's layout: control word at byte 0, status at 4, tags at 8.
  const unsigned char *e = reinterpret_cast<const unsigned char *>(&env);
  for (int at : {0, 1, 4, 5, 8, 9}) h.bytes[at] = e[at];
  const unsigned mxcsr = _mm_getcsr();
  std::memcpy(h.bytes + sizeof(fenv_t), &mxcsr, sizeof mxcsr);
#else
  std::memcpy(h.bytes, &env, sizeof env);
#endif
  return h;
}

}  // namespace tt
