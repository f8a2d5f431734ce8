// The band engine and its meter allocate nothing while they process and
// publish: every buffer is sized when they are built.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "apps/rm61/band_engine.h"

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace apps::rm61 {
namespace {

TEST(BandEngineAllocations, NoneWhileProcessingAndPublishing) {
  BandEngine engine;
  engine.SetTwelfthOctave(true);
  std::vector<float> chunk(BandEngine::kChunkSamples);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(0.3 * std::sin(0.1 * i));
  ResultRecord record;
  const long before = allocations.load();
  for (int c = 0; c < 500; ++c) {
    engine.ProcessChunk(chunk.data(), c % 7 == 0 ? 100 : BandEngine::kChunkSamples);
    if (c % 5 == 4) engine.Publish(record);
  }
  engine.Reset();
  engine.Publish(record);
  EXPECT_EQ(allocations.load() - before, 0);
}

}  // namespace
}  // namespace apps::rm61
