/*
 * Reads a WAV file at a target rate. When the file's rate matches, ReadFrames passes straight
 * through to WavReader. Otherwise Open sets up a RateConverter, and ReadFrames feeds it 4096-frame
 * blocks and hands out converted frames from a pending buffer. Open must come first and resets all
 * reading state. The length in info_ is fixed at Open, ReadFrames never delivers more, and it pads
 * with zeros if the converter runs dry first. ReadWholeWavAtRate reads a whole file this way into
 * one vector.
 */
#include "measure/resample.h"

#include <algorithm>
#include <cstring>

namespace measure {

namespace {
constexpr int64_t kBlockFrames = 4096;
}

ResampledWavReader::ResampledWavReader(int targetRateHz) : targetRateHz_(targetRateHz) {}

ResampledWavReader::~ResampledWavReader() = default;

bool ResampledWavReader::Open(const std::string& path) {
  converter_.reset();
  resampled_ = failed_ = ended_ = false;
  pendingStart_ = pendingCount_ = 0;
  delivered_ = 0;
  error_.clear();
  if (!source_.Open(path)) {
    error_ = source_.Error();
    return false;
  }
  info_ = source_.Info();
  if (info_.sampleRateHz == targetRateHz_) return true;
  if (info_.sampleRateHz <= 0 || info_.channels <= 0) {
    error_ = path + ": the file gives no usable sample rate or channel count";
    return false;
  }
  converter_ = std::make_unique<RateConverter>(info_.sampleRateHz, info_.channels, targetRateHz_);
  if (!converter_->Ok()) {
    error_ = path + ": " + std::to_string(info_.sampleRateHz) + " Hz cannot be converted to " +
             std::to_string(targetRateHz_) + " Hz (" + converter_->Error() + ")";
    converter_.reset();
    return false;
  }
  const size_t ch = static_cast<size_t>(info_.channels);
  input_.assign(static_cast<size_t>(kBlockFrames) * ch, 0.0f);
  // pending_ holds the larger of one block's converted output and the converter's latency, in
  // frames times channels.
  pending_.assign(std::max<size_t>(converter_->MaxOutputFrames(kBlockFrames),
                                   static_cast<size_t>(converter_->LatencyFrames())) * ch,
                  0.0f);
  info_.sampleRateHz = targetRateHz_;
  // The length the same signal would have had, recorded at the target rate.
  info_.frames = source_.Info().frames / source_.Info().sampleRateHz * targetRateHz_ +
                 source_.Info().frames % source_.Info().sampleRateHz * targetRateHz_ / source_.Info().sampleRateHz;
  resampled_ = true;
  return true;
}

int64_t ResampledWavReader::ReadFrames(float* out, int64_t frames) {
  if (!resampled_) {
    const int64_t n = source_.ReadFrames(out, frames);
    if (n < 0) error_ = source_.Error();
    return n;
  }
  if (failed_) return -1;
  // Capping by the remaining stated length means extra converter output is never delivered.
  const int64_t wanted = std::min(frames, info_.frames - delivered_);
  if (wanted <= 0) return 0;
  const size_t ch = static_cast<size_t>(info_.channels);
  int64_t got = 0;
  while (got < wanted) {
    if (pendingCount_ == 0) {
      if (ended_) {
        // Shorter than stated (a file that ends early): the rest is silent.
        std::fill(out + got * info_.channels, out + wanted * info_.channels, 0.0f);
        got = wanted;
        break;
      }
      // Pending is empty, so refill from the next file block, or at end of file drain the
      // converter once and set ended_.
      const int64_t n = source_.ReadFrames(input_.data(), kBlockFrames);
      if (n < 0) {
        // failed_ persists, so every later call returns -1.
        failed_ = true;
        error_ = source_.Error();
        return -1;
      }
      pendingStart_ = 0;
      if (n == 0) {
        ended_ = true;
        pendingCount_ = converter_->Drain(pending_.data());
      } else {
        pendingCount_ = converter_->Process(input_.data(), static_cast<size_t>(n), pending_.data());
      }
      continue;
    }
    // Copy what fits of the pending frames; pendingStart_ keeps the position for the next call.
    const size_t n = static_cast<size_t>(std::min<int64_t>(wanted - got, static_cast<int64_t>(pendingCount_)));
    std::memcpy(out + got * info_.channels, pending_.data() + pendingStart_ * ch, n * ch * sizeof(float));
    pendingStart_ += n;
    pendingCount_ -= n;
    got += static_cast<int64_t>(n);
  }
  delivered_ += got;
  return got;
}

// frames is sized to the stated length, then shrunk to what was actually read, and info.frames is
// updated to match; a 0 from ReadFrames ends the loop early.
bool ReadWholeWavAtRate(const std::string& path, int targetRateHz, WavInfo& info, std::vector<float>& frames,
                        std::string& error, bool* resampled) {
  ResampledWavReader reader(targetRateHz);
  if (!reader.Open(path)) {
    error = reader.Error();
    return false;
  }
  info = reader.Info();
  frames.assign(static_cast<size_t>(info.frames) * info.channels, 0.0f);
  int64_t got = 0;
  while (got < info.frames) {
    const int64_t n = reader.ReadFrames(frames.data() + got * info.channels, info.frames - got);
    if (n < 0) {
      error = path + ": " + reader.Error();
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  frames.resize(static_cast<size_t>(got) * info.channels);
  info.frames = got;
  if (resampled) *resampled = reader.Resampled();
  return true;
}

}  // namespace measure
