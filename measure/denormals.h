// Flush-to-zero and denormals-are-zero for measuring code.
//
// The meters' one-pole and IIR states decay towards zero on a silent input
// and would otherwise sit in subnormal floats, which most processors handle
// one to two orders of magnitude more slowly. Levels of 1e-38 and below are
// far under any level the meters show (the display floor is 1e-20), so
// flushing them to zero changes no reading.
//
// On x86-64 this sets the FTZ and DAZ bits of the MXCSR; on AArch64 the FZ
// bit of the FPCR (which flushes both inputs and results); elsewhere it does
// nothing. The setting belongs to the calling thread.
#pragma once

#include <cstdint>

namespace measure {

// The calling thread's floating-point control word.
uint64_t ReadFloatControl();
void WriteFloatControl(uint64_t control);
// The control word with flush-to-zero and denormals-are-zero set.
uint64_t WithFlushToZero(uint64_t control);

// Sets flush-to-zero and denormals-are-zero on the calling thread for good:
// called first thing by every measuring thread.
void EnableFlushToZero();

// True when subnormal results are flushed to zero on the calling thread
// (false on processors where this helper does nothing).
bool FlushToZeroActive();

// Sets flush-to-zero and denormals-are-zero for its lifetime and restores
// the caller's setting after: each engine's process call holds one, so the
// engines also run flushed when used offline on a caller's thread. Costs a
// few cycles when the mode is already set.
class ScopedFlushToZero {
 public:
  ScopedFlushToZero() : saved_(ReadFloatControl()) {
    const uint64_t flushed = WithFlushToZero(saved_);
    if (flushed != saved_) WriteFloatControl(flushed);
  }
  ~ScopedFlushToZero() {
    if (ReadFloatControl() != saved_) WriteFloatControl(saved_);
  }
  ScopedFlushToZero(const ScopedFlushToZero&) = delete;
  ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

 private:
  uint64_t saved_;
};

}  // namespace measure
