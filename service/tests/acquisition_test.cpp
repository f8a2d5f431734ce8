// Decoding of the module's sample blocks: record layout, sample scaling,
// counter continuity and the wrap bit.
#include <gtest/gtest.h>

#include <cstring>

#include "service/acquisition.h"

namespace service {
namespace {

// Writes record r: header, channel 1 and channel 2 as signed 24-bit values.
void PutRecord(RawBlock& raw, size_t r, uint16_t header, int32_t ch1, int32_t ch2) {
  uint8_t* p = raw.data() + r * kRecordBytes;
  p[0] = static_cast<uint8_t>(header >> 8);
  p[4] = static_cast<uint8_t>(header);
  for (int i = 0; i < 3; ++i) {
    p[1 + i] = static_cast<uint8_t>(static_cast<uint32_t>(ch1) >> (8 * i));
    p[5 + i] = static_cast<uint8_t>(static_cast<uint32_t>(ch2) >> (8 * i));
  }
}

// A block whose counters run on from first (wrapping 1023 -> 0).
RawBlock CountingBlock(uint16_t first, uint16_t statusBits = 0) {
  RawBlock raw{};
  for (size_t r = 0; r < kBlockRecords; ++r) {
    PutRecord(raw, r, static_cast<uint16_t>(((first + r) & 0x3FF) | statusBits), static_cast<int32_t>(r),
              -static_cast<int32_t>(r));
  }
  return raw;
}

TEST(DecodeBlock, SamplesAreSigned24BitScaledToFullScale) {
  struct Case {
    int32_t raw;
    float value;
  };
  const Case cases[] = {
      {0, 0.0f}, {1, 1.0f / 8388608.0f}, {-1, -1.0f / 8388608.0f}, {0x7FFFFF, 1.0f - 1.0f / 8388608.0f},
      {-0x800000, -1.0f}, {0x400000, 0.5f},
  };
  for (const Case& c : cases) {
    RawBlock raw = CountingBlock(1, 0xA800);
    PutRecord(raw, 7, 8 | 0xA800, c.raw, -c.raw - 1);
    FrameBlock frames;
    uint16_t last = 0;
    ASSERT_EQ(DecodeBlock(raw, last, frames).kind, DecodeResult::kFrames);
    EXPECT_EQ(frames[7].ch1, c.value) << c.raw;
    EXPECT_EQ(frames[7].ch2, static_cast<float>(-c.raw - 1) / 8388608.0f) << c.raw;
    EXPECT_EQ(frames[7].status, 0xA800);  // the header's status bits, not its counter
  }
}

TEST(DecodeBlock, CountersRunOnAcrossBlocksAndWrapAt1023) {
  FrameBlock frames;
  uint16_t last = 0;
  // 1000 .. 1023, 0 .. 999: the wrap to 0 is never a jump.
  ASSERT_EQ(DecodeBlock(CountingBlock(1000), last, frames).kind, DecodeResult::kFrames);
  EXPECT_EQ(last, 999);
  // The next block's first record is the successor of the last one.
  ASSERT_EQ(DecodeBlock(CountingBlock(1000), last, frames).kind, DecodeResult::kFrames);
  // A record with counter 0 is not compared, nor is the one after it.
  RawBlock raw = CountingBlock(1000);
  PutRecord(raw, 0, 0, 0, 0);
  PutRecord(raw, 1, 500, 0, 0);
  for (size_t r = 2; r < kBlockRecords; ++r) PutRecord(raw, r, static_cast<uint16_t>((499 + r) & 0x3FF), 0, 0);
  ASSERT_EQ(DecodeBlock(raw, last, frames).kind, DecodeResult::kFrames);
}

TEST(DecodeBlock, ACounterJumpStopsAtTheRecordAndReportsWhatFollows) {
  RawBlock raw = CountingBlock(1);
  for (size_t r = 500; r < kBlockRecords; ++r) PutRecord(raw, r, static_cast<uint16_t>((r + 10) & 0x3FF), 0, 0);
  PutRecord(raw, 500, 510 | kRecordWrapBit, 0, 0);
  FrameBlock frames;
  uint16_t last = 0;
  const DecodeResult result = DecodeBlock(raw, last, frames);
  ASSERT_EQ(result.kind, DecodeResult::kCounterJump);
  EXPECT_EQ(result.counter, 510);
  EXPECT_EQ(result.lastCounter, 500);
  EXPECT_EQ(result.record, 500);
  EXPECT_EQ(result.wrapFlag, 1);
  EXPECT_EQ(result.next, (std::array<int, 5>{511, 512, 513, 514, 515}));
  // Past the block's end the counters come from the rest of the buffer.
  RawBlock tail = CountingBlock(1);
  PutRecord(tail, 1023, 5, 0, 0);
  last = 0;
  const DecodeResult atEnd = DecodeBlock(tail, last, frames);
  ASSERT_EQ(atEnd.kind, DecodeResult::kCounterJump);
  EXPECT_EQ(atEnd.record, 1023);
  EXPECT_EQ(atEnd.next, (std::array<int, 5>{0, 0, 0, 0, 0}));
}

TEST(DecodeBlock, TheWrapBitStopsDecoding) {
  RawBlock raw = CountingBlock(1);
  PutRecord(raw, 300, 301 | kRecordWrapBit, 0, 0);
  FrameBlock frames;
  uint16_t last = 0;
  const DecodeResult result = DecodeBlock(raw, last, frames);
  EXPECT_EQ(result.kind, DecodeResult::kWrap);
  EXPECT_EQ(result.record, 300);
  // A zeroed block (what a jump leaves) decodes to silence and resets the
  // comparison.
  RawBlock zero{};
  last = 77;
  EXPECT_EQ(DecodeBlock(zero, last, frames).kind, DecodeResult::kFrames);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(frames[1023].ch1, 0.0f);
  EXPECT_EQ(frames[0].status, 0);
}

}  // namespace
}  // namespace service
