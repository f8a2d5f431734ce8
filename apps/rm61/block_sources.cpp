// The module and WAV-file block sources and the steady clock.
#include "apps/rm61/block_sources.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace apps::rm61 {

int64_t SteadyClock::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadyClock::SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool ModuleSource::ReadBlock(float* ch1, float* ch2, uint16_t& status) {
  if (!connection_.GetSamples(ch1, ch2, kBlockFrames, status)) return false;
  for (int i = 0; i < kBlockFrames; ++i) {
    // NaN fails both comparisons and is cleared as well.
    if (!(ch1[i] >= -1.0F && ch1[i] <= 1.0F)) ch1[i] = 0.0F;
    // Channel 2 is taken as it comes, out of range or not; only a value that
    // is no number at all is cleared, since it would stay in the filter's
    // state for good.
    if (!std::isfinite(ch2[i])) ch2[i] = 0.0F;
  }
  filter1_.Process(ch1, kBlockFrames);
  filter2_.Process(ch2, kBlockFrames);
  return true;
}

bool WavFileSource::Open(const std::string& path, std::string& error) {
  reader_.Close();
  position_ = 0;
  haveLast_ = false;
  if (!reader_.Open(path)) {
    error = "Cannot open WAV file";
    return false;
  }
  const measure::WavInfo& info = reader_.Info();
  if (info.sampleRateHz != 64000) {
    error = "WAV file sample rate is not 64,000";
  } else if (info.isFloat || info.bitsPerSample != 16) {
    error = "WAV file samples are not 16 bit";
  } else if (info.frames < kMinimumFrames) {
    error = "Insufficient samples in WAV file";
  } else {
    frames_.assign(static_cast<size_t>(kBlockFrames) * info.channels, 0.0F);
    return true;
  }
  reader_.Close();
  return false;
}

bool WavFileSource::ReadBlock(float* ch1, float* ch2, uint16_t& status) {
  status = 0;
  const int channels = reader_.Info().channels;
  if (channels < 1 || frames_.empty()) return false;
  int got = 0;
  int emptyReads = 0;
  while (got < kBlockFrames) {
    const int64_t n = reader_.ReadFrames(frames_.data() + static_cast<size_t>(got) * channels, kBlockFrames - got);
    if (n < 0) return false;
    if (n == 0) {
      // End of the file: start over (twice in a row means it went empty).
      if (++emptyReads > 1 || !reader_.Rewind()) return false;
      position_ = 0;
      continue;
    }
    emptyReads = 0;
    got += static_cast<int>(n);
    position_ += n;
  }
  // The reader scales 16-bit samples by 1/32768; the analyser uses 1/32767.
  constexpr float kScale = 32768.0F / 32767.0F;
  for (int i = 0; i < kBlockFrames; ++i) {
    const float* frame = frames_.data() + static_cast<size_t>(i) * channels;
    ch1[i] = frame[0] * kScale;
    ch2[i] = (channels >= 2 ? frame[1] : frame[0]) * kScale;
  }
  // Real-time pace: consecutive blocks at least 50 ms apart.
  const int64_t now = clock_.NowMs();
  if (haveLast_ && now - lastBlockMs_ < kBlockIntervalMs) {
    clock_.SleepMs(static_cast<int>(kBlockIntervalMs - (now - lastBlockMs_)));
  }
  lastBlockMs_ = clock_.NowMs();
  haveLast_ = true;
  return true;
}

}  // namespace apps::rm61
