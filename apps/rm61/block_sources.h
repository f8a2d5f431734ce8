// Where the acquisition loop gets its 50 ms blocks: the module through the
// queue manager (with the channel-1 range rule and the conditioning
// filter), or a 16-bit 64 kHz WAV file played in a loop in real time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/rm61/clock.h"
#include "apps/rm61/conditioning_filter.h"
#include "measure/wavfile.h"

namespace apps::rm61 {

constexpr int kBlockFrames = 3200;  // frames per block, 50 ms at 64000 Hz

// One source of blocks.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Fills ch1 and ch2 (kBlockFrames values each) and the status word;
  // returns false when no block could be read.
  virtual bool ReadBlock(float* ch1, float* ch2, uint16_t& status) = 0;
};

// The sample request of the connection to the queue manager.
class SampleConnection {
 public:
  virtual ~SampleConnection() = default;
  // Reads frames frames of both channels and the reply's status word.
  virtual bool GetSamples(float* ch1, float* ch2, int frames, uint16_t& status) = 0;
};

// Blocks from the module: channel-1 values outside -1..+1 become 0 (channel
// 2 is taken as it comes, except that NaN and infinities become 0), then
// both channels pass the conditioning filter.
class ModuleSource : public BlockSource {
 public:
  explicit ModuleSource(SampleConnection& connection) : connection_(connection) {}
  bool ReadBlock(float* ch1, float* ch2, uint16_t& status) override;

 private:
  SampleConnection& connection_;
  ConditioningFilter filter1_;
  ConditioningFilter filter2_;
};

// Blocks from a WAV file: 16-bit, 64000 Hz, at least 4096 frames; stereo
// left to channel 1 and right to channel 2, mono to both; samples / 32767;
// wraps to the start at the end; blocks at least 50 ms apart by the clock.
class WavFileSource : public BlockSource {
 public:
  static constexpr int kMinimumFrames = 4096;
  static constexpr int kBlockIntervalMs = 50;

  explicit WavFileSource(Clock& clock) : clock_(clock) {}

  // Opens and checks path (not while the acquisition loop reads from this
  // source: take it away with Acquisition::SetSource(nullptr) first); on
  // failure returns false with one of "Cannot
  // open WAV file", "WAV file sample rate is not 64,000", "WAV file samples
  // are not 16 bit", "Insufficient samples in WAV file" in error.
  bool Open(const std::string& path, std::string& error);
  int Channels() const { return reader_.Info().channels; }
  int64_t Frames() const { return reader_.Info().frames; }
  // Frames read since the start of the current pass through the file.
  int64_t Position() const { return position_; }

  bool ReadBlock(float* ch1, float* ch2, uint16_t& status) override;

 private:
  Clock& clock_;
  measure::WavReader reader_;
  std::vector<float> frames_;  // interleaved block
  int64_t position_ = 0;
  int64_t lastBlockMs_ = 0;
  bool haveLast_ = false;
};

}  // namespace apps::rm61
