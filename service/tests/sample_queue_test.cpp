// Tests of the sample queue: block storage and wrap, reset, backlog rule.
#include "service/sample_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "service/tests/test_support.h"

namespace service {
namespace {

using test::RampFrames;
using test::RampValue;

TEST(SampleQueueTest, StartsEmptyAndDisconnected) {
  SampleQueue queue;
  EXPECT_EQ(queue.WritePosition(), 0);
  EXPECT_FALSE(queue.ModuleConnected());
  for (int32_t position : {0, 1, 65536, 131071}) {
    Frame f = queue.ReadFrame(position);
    EXPECT_EQ(f.ch1, 0.0f);
    EXPECT_EQ(f.ch2, 0.0f);
    EXPECT_EQ(f.status, 0);
  }
  IdentityBytes identity = queue.Identity();
  for (uint8_t b : identity) EXPECT_EQ(b, 0);
}

TEST(SampleQueueTest, HoldsExactly128BlocksAndTheLastEndsAtTheTop) {
  SampleQueue queue;
  for (int block = 0; block < 127; ++block) queue.StoreBlock(RampFrames(block * 1024, 1024));
  ASSERT_EQ(queue.WritePosition(), 130048);
  queue.StoreBlock(RampFrames(130048, 1024, 0x2000));
  EXPECT_EQ(queue.WritePosition(), 0);
  EXPECT_EQ(queue.ReadFrame(130048).ch1, RampValue(130048));
  EXPECT_EQ(queue.ReadFrame(131071).ch2, -RampValue(131071));
  EXPECT_EQ(queue.ReadFrame(131071).status, 0x2000);
  // The next block overwrites the oldest frames.
  queue.StoreBlock(RampFrames(500000, 1024));
  EXPECT_EQ(queue.ReadFrame(0).ch1, RampValue(500000));
  EXPECT_EQ(queue.WritePosition(), 1024);
}

TEST(SampleQueueTest, ReadFramesWrapsAndOrsStatus) {
  SampleQueue queue;
  for (int block = 0; block < 127; ++block) queue.StoreBlock(RampFrames(0, 1024));
  queue.StoreBlock(RampFrames(130048, 1024, 0x0800));
  std::vector<Frame> first = RampFrames(0, 1024, 0);
  first[0].status = 0x0240;
  queue.StoreBlock(first);
  std::vector<Frame> out(4);
  uint16_t status = queue.ReadFrames(131070, out);
  EXPECT_EQ(status, 0x0A40);
  EXPECT_EQ(out[0].ch1, RampValue(131070));
  EXPECT_EQ(out[1].ch1, RampValue(131071));
  EXPECT_EQ(out[2].ch1, RampValue(0));
  EXPECT_EQ(out[3].ch2, -RampValue(1));
}

TEST(SampleQueueTest, ResetZeroesEverything) {
  SampleQueue queue;
  queue.StoreBlock(RampFrames(1, 4096, 0xE000));
  queue.ResetQueue();
  EXPECT_EQ(queue.WritePosition(), 0);
  std::vector<Frame> out(4096);
  EXPECT_EQ(queue.ReadFrames(0, out), 0);
  for (const Frame& f : out) EXPECT_EQ(f.ch1, 0.0f);
}

TEST(SampleQueueTest, IdentityAndConnectedFlag) {
  SampleQueue queue;
  IdentityBytes identity{};
  identity[4] = 'A';
  queue.SetIdentity(identity);
  queue.SetModuleConnected(true);
  EXPECT_TRUE(queue.ModuleConnected());
  EXPECT_EQ(queue.Identity()[4], 'A');
}

// A reader never sees part of a stored block: every block written here has
// one value throughout, and every run read under one lock hold that lies
// within one block must be uniform.
TEST(SampleQueueTest, ReaderNeverSeesHalfABlock) {
  SampleQueue queue;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<Frame> block(1024);
    for (int i = 1; i <= 3000; ++i) {
      for (Frame& f : block) f = Frame{static_cast<float>(i), static_cast<float>(-i), 0};
      queue.StoreBlock(block);
      if (i % 128 == 0) queue.ResetQueue();
    }
    done.store(true);
  });
  std::vector<Frame> out(1024);
  int checked = 0;
  // At least one read, even when the writer is done before this thread
  // gets to run.
  bool last = false;
  while (!last) {
    last = done.load();
    int32_t write = queue.WritePosition();
    int32_t start = (write & ~1023) & SampleQueue::kPositionMask;
    queue.ReadFrames(start, out);
    for (const Frame& f : out) {
      ASSERT_EQ(f.ch1, out[0].ch1);
      ASSERT_EQ(f.ch2, -f.ch1);
    }
    ++checked;
  }
  writer.join();
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace service
