// A capture that cannot be allocated reports the program's error text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "apps/rm61/rt60/rt60.h"

namespace {
std::atomic<bool> failLarge{false};
std::atomic<long> allocations{0};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// While failLarge is set, any request of 65536 bytes or more throws bad_alloc, so only large
// buffers fail and small allocations still succeed.
void* operator new(std::size_t size) {
  allocations.fetch_add(1);
  if (failLarge.load() && size >= 65536) throw std::bad_alloc();
  // A zero-byte request is rounded up to one byte so malloc still returns a usable pointer.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace apps::rm61 {
namespace {

TEST(Rt60ProcessAlloc, FailedAllocationSaysErrorCreatingRt60Process) {
  std::string message;
  failLarge = true;
  auto process = Rt60Process::Create(256, message);
  // The flag is cleared before the expectations run, so gtest's own allocations are not refused.
  failLarge = false;
  EXPECT_FALSE(process);
  EXPECT_EQ(message, "Error Creating RT60 Process");
  EXPECT_STREQ(kRt60ErrorCaption, "Error!");
  message.clear();
  EXPECT_TRUE(Rt60Process::Create(256, message));
  EXPECT_TRUE(message.empty());
}

TEST(Rt60ProcessAlloc, CapturingAndEvaluatingAllocateNothing) {
  std::string message;
  auto process = Rt60Process::Create(16, message);
  ASSERT_TRUE(process);
  std::vector<float> x(6400, 0.25F);
  x[100] = 0.9F;
  // The count is read after Create and the vector are built, so only Arm through Evaluate is
  // measured.
  const long before = allocations.load();
  process->Arm();
  // With threshold 0.5 the capture starts at x[100] (0.9); every other sample is 0.25.
  process->OfferImpulse(x.data(), x.size(), 0.5);
  while (!process->Complete()) process->Append(x.data(), x.size());
  const Rt60Result octave = process->Evaluate(125, 1.0, 66, 0);
  const Rt60Result third = process->Evaluate(4000, 1.0 / 3, 66, 0);
  EXPECT_EQ(allocations.load(), before);
  EXPECT_GT(octave.t[0] + third.t[0], 0u);
}

}  // namespace
}  // namespace apps::rm61
