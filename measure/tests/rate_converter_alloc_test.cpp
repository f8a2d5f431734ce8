// The rate converter allocates nothing after construction: every malloc of
// the process (the converter's engine is C and calls it directly) is
// counted around Process, Drain and Reset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <random>
#include <vector>

#include "measure/rate_converter.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RM61_COUNT_MALLOC 0
#else
#define RM61_COUNT_MALLOC 1
#endif

namespace {
std::atomic<long> mallocs{0};
}

#if RM61_COUNT_MALLOC
// glibc's own allocator under the counting wrappers.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
  mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** p, size_t alignment, size_t n) {
  mallocs.fetch_add(1, std::memory_order_relaxed);
  *p = __libc_memalign(alignment, n);
  return *p ? 0 : 12;  // ENOMEM
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

TEST(RateConverterAllocations, NoneAfterConstruction) {
#if !RM61_COUNT_MALLOC
  GTEST_SKIP() << "the sanitizer owns malloc";
#endif
  for (int rate : {8000, 44100, 48000, 96000}) {
    for (auto quality : {measure::RateConverter::Quality::kHigh, measure::RateConverter::Quality::kVeryHigh}) {
      SCOPED_TRACE(rate);
      measure::RateConverter conv(rate, 2, 64000, quality);
      ASSERT_TRUE(conv.Ok());
      // A control: the counter sees allocations at all.
      const long before = mallocs.load();
      std::vector<float>* probe = new std::vector<float>(rate * 2);
      EXPECT_GT(mallocs.load(), before);
      std::vector<float>& in = *probe;
      for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>((i * 7919 % 1000) / 1000.0 - 0.5);
      std::vector<float> out((conv.MaxOutputFrames(in.size() / 2) + conv.LatencyFrames()) * 2);
      std::mt19937 random(5);

      const long start = mallocs.load();
      for (int round = 0; round < 2; ++round) {
        size_t fed = 0;
        while (fed < in.size() / 2) {
          const size_t n = std::min<size_t>(random() % 5000, in.size() / 2 - fed);
          conv.Process(in.data() + 2 * fed, n, out.data());
          fed += n;
        }
        conv.Process(in.data(), in.size() / 2, out.data());  // one long call
        conv.Drain(out.data());
        conv.Reset();
      }
      EXPECT_EQ(mallocs.load(), start);
      delete probe;
    }
  }
}

}  // namespace
