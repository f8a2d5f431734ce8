// Floating-point control word access for flush-to-zero.
#include "measure/denormals.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#include <xmmintrin.h>
#define MEASURE_FTZ_X86 1
#elif defined(__aarch64__)
#define MEASURE_FTZ_ARM64 1
#endif

namespace measure {

namespace {
#if MEASURE_FTZ_X86
constexpr uint64_t kFlushBits = 0x8000u | 0x0040u;  // FTZ (bit 15), DAZ (bit 6)
#elif MEASURE_FTZ_ARM64
constexpr uint64_t kFlushBits = uint64_t{1} << 24;  // FZ
#else
constexpr uint64_t kFlushBits = 0;
#endif
}  // namespace

uint64_t ReadFloatControl() {
#if MEASURE_FTZ_X86
  return _mm_getcsr();
#elif MEASURE_FTZ_ARM64
  uint64_t fpcr;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
  return fpcr;
#else
  return 0;
#endif
}

void WriteFloatControl(uint64_t control) {
#if MEASURE_FTZ_X86
  _mm_setcsr(static_cast<unsigned int>(control));
#elif MEASURE_FTZ_ARM64
  __asm__ __volatile__("msr fpcr, %0" : : "r"(control));
#else
  (void)control;
#endif
}

uint64_t WithFlushToZero(uint64_t control) { return control | kFlushBits; }

void EnableFlushToZero() { WriteFloatControl(WithFlushToZero(ReadFloatControl())); }

bool FlushToZeroActive() {
  if (kFlushBits == 0) return false;
  return (ReadFloatControl() & kFlushBits) == kFlushBits;
}

}  // namespace measure
