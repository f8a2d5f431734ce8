// The sample FIFO on its own: capacity, dropping the oldest samples, order
// across the wrap, the block-ready event, widths, and the ways a blocked
// Read ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <numeric>
#include <vector>

#include "client/jacket/sample_fifo.h"

namespace client::jacket {
namespace {

std::vector<int16_t> Counting(int first, int count) {
  std::vector<int16_t> v(static_cast<size_t>(count));
  std::iota(v.begin(), v.end(), static_cast<int16_t>(first));
  return v;
}

TEST(SampleFifo, KeepsTheNewestTwiceThresholdInOrderAcrossTheWrap) {
  SampleFifo fifo;
  Event blockReady;
  fifo.Configure(false, true, false, 6400, &blockReady, 0);
  EXPECT_EQ(fifo.Capacity(), 12801);
  EXPECT_EQ(fifo.Width(), 2);
  for (int n = 0; n < 20000; n += 1000) {
    const auto chunk = Counting(n, 1000);
    fifo.Push(chunk.data(), nullptr, 2000);
  }
  EXPECT_EQ(fifo.Fill(), 12800);
  EXPECT_EQ(fifo.Overwrites(), 8u);  // the 13th to 20th pushes each lost the oldest
  EXPECT_TRUE(blockReady.IsSet());

  std::vector<int16_t> got(6400);
  ASSERT_EQ(fifo.Read(got.data(), nullptr, 12800, -1, nullptr), 12800);
  EXPECT_EQ(got, Counting(7200, 6400));  // the oldest survivors first
  EXPECT_TRUE(blockReady.IsSet());       // 6400 still wait
  ASSERT_EQ(fifo.Read(got.data(), nullptr, 12800, -1, nullptr), 12800);
  EXPECT_EQ(got, Counting(13600, 6400));  // read across the buffer's end
  EXPECT_FALSE(blockReady.IsSet());
  EXPECT_EQ(fifo.Fill(), 0);
}

TEST(SampleFifo, WriterWrappingOntoAReaderAtZeroLosesOneSample) {
  SampleFifo fifo;
  fifo.Configure(false, true, false, 2, nullptr, 0);  // capacity 5, holds 4
  const auto five = Counting(1, 5);
  EXPECT_EQ(fifo.Overwrites(), 0u);
  fifo.Push(five.data(), nullptr, 10);
  EXPECT_EQ(fifo.Fill(), 4);
  EXPECT_EQ(fifo.Overwrites(), 1u);
  std::vector<int16_t> got(4);
  ASSERT_EQ(fifo.Read(got.data(), nullptr, 8, 0, nullptr), 8);
  EXPECT_EQ(got, Counting(2, 4));
}

TEST(SampleFifo, FourByteSamplesOfBothChannels) {
  SampleFifo fifo;
  fifo.Configure(true, true, true, 4, nullptr, 0);
  EXPECT_EQ(fifo.Width(), 4);
  const int32_t a[3] = {8388607, -8388607, 5};
  const int32_t b[3] = {-1, 2, -3};
  fifo.Push(a, nullptr, 12);  // channel B has no source: nothing is stored
  EXPECT_EQ(fifo.Fill(), 0);
  fifo.Push(a, b, 12);
  int32_t gotA[3] = {}, gotB[3] = {};
  // A byte count that is no multiple of the width is cut down to one.
  EXPECT_EQ(fifo.Read(gotA, gotB, 14, 0, nullptr), 12);
  EXPECT_EQ(std::vector<int32_t>(gotA, gotA + 3), std::vector<int32_t>(a, a + 3));
  EXPECT_EQ(std::vector<int32_t>(gotB, gotB + 3), std::vector<int32_t>(b, b + 3));
  // Wide samples alone also make the width 4.
  fifo.Configure(false, true, false, 4, nullptr, 1);
  EXPECT_EQ(fifo.Width(), 4);
  // No channel: no buffers, nothing stored.
  fifo.Configure(false, false, false, 4, nullptr, 0);
  EXPECT_EQ(fifo.Capacity(), 0);
  fifo.Push(a, b, 12);
  EXPECT_EQ(fifo.Fill(), 0);
}

TEST(SampleFifo, BlockedReadEndsWithZero) {
  SampleFifo fifo;
  fifo.Configure(false, true, false, 100, nullptr, 0);
  std::vector<int16_t> got(100);
  EXPECT_EQ(fifo.Read(nullptr, nullptr, 200, -1, nullptr), 0);  // no destination
  EXPECT_EQ(fifo.Read(got.data(), nullptr, 200, 20, nullptr), 0);  // time-out

  // Ended by a reconfiguration, with part of the block delivered.
  auto reading = std::async(std::launch::async, [&] { return fifo.Read(got.data(), nullptr, 200, -1, nullptr); });
  const auto half = Counting(0, 50);
  fifo.Push(half.data(), nullptr, 100);
  EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  fifo.Configure(false, true, false, 100, nullptr, 0);
  EXPECT_EQ(reading.get(), 0);

  // Ended by a stop flag and Wake.
  std::atomic<bool> stop{false};
  reading = std::async(std::launch::async, [&] { return fifo.Read(got.data(), nullptr, 200, -1, &stop); });
  EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  stop = true;
  fifo.Wake();
  EXPECT_EQ(reading.get(), 0);
}

}  // namespace
}  // namespace client::jacket
