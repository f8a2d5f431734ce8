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
  uint16_t last = kCounterUnknown;
  // 1000 .. 1023, 0 .. 999: the wrap to 0 is never a jump.
  ASSERT_EQ(DecodeBlock(CountingBlock(1000), last, frames).kind, DecodeResult::kFrames);
  EXPECT_EQ(last, 999);
  // The next block's first record is the successor of the last one.
  ASSERT_EQ(DecodeBlock(CountingBlock(1000), last, frames).kind, DecodeResult::kFrames);
  // After an initialisation or a lost block the first record is taken as
  // it comes, whatever its counter.
  last = kCounterUnknown;
  ASSERT_EQ(DecodeBlock(CountingBlock(77), last, frames).kind, DecodeResult::kFrames);
  EXPECT_EQ(last, (77 + 1023) & 0x3FF);
}

// Counter 0 is a counter like any other: a jump onto it or from it is found.
TEST(DecodeBlock, AJumpOntoOrFromCounterZeroIsAJump) {
  struct Case {
    uint16_t last;        // counter before the block
    uint16_t firstCounter;  // of the block's record 0
    uint16_t at;          // record where the counters jump
    uint16_t to;          // counter after the jump
  };
  const Case cases[] = {
      {999, 1000, 0, 0},   // the block starts at 0 where 1000 was due
      {1023, 0, 0, 500},   // 0 is due and the counter jumps to 500 at once
      {0, 1, 400, 0},      // onto 0 in the middle of a block
      {0, 1, 1022, 0},     // onto 0 where 1023 was due
  };
  for (const Case& c : cases) {
    RawBlock raw = CountingBlock(c.firstCounter);
    for (size_t r = c.at; r < kBlockRecords; ++r) {
      PutRecord(raw, r, static_cast<uint16_t>((c.to + r - c.at) & 0x3FF), 0, 0);
    }
    FrameBlock frames;
    uint16_t last = c.last;
    const DecodeResult result = DecodeBlock(raw, last, frames);
    EXPECT_EQ(result.kind, DecodeResult::kCounterJump) << c.last << " " << c.firstCounter << " " << c.at;
    EXPECT_EQ(result.record, c.at);
    EXPECT_EQ(result.counter, c.to);
  }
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
}

// A short block: the records that came are decoded, the rest is silence,
// and the next record is not compared (what lies between was lost).
TEST(DecodeBlock, AShortBlockEndsInSilenceAndForgetsTheCounter) {
  FrameBlock frames;
  for (Frame& frame : frames) frame = Frame{0.25f, 0.25f, 0x2000};
  for (size_t records : {size_t{0}, size_t{512}, size_t{1023}}) {
    uint16_t last = 0;
    ASSERT_EQ(DecodeBlock(CountingBlock(1, 0x2000), last, frames, records).kind, DecodeResult::kFrames);
    EXPECT_EQ(last, kCounterUnknown);
    if (records > 0) {
      EXPECT_EQ(frames[records - 1].status, 0x2000);
    }
    EXPECT_EQ(frames[records].ch1, 0.0f);
    EXPECT_EQ(frames[records].status, 0);
    EXPECT_EQ(frames[1023].ch2, 0.0f);
  }
}

}  // namespace
}  // namespace service
