#include "measure/resample.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace measure {

namespace {
constexpr long kBlockFrames = 4096;
}

ResampledWavReader::ResampledWavReader(int targetRateHz) : targetRateHz_(targetRateHz) {}

ResampledWavReader::~ResampledWavReader() {
  if (state_) src_delete(static_cast<SRC_STATE*>(state_));
}

bool ResampledWavReader::Open(const std::string& path) {
  if (state_) {
    src_delete(static_cast<SRC_STATE*>(state_));
    state_ = nullptr;
  }
  resampled_ = failed_ = false;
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
  const double ratio = static_cast<double>(targetRateHz_) / info_.sampleRateHz;
  if (src_is_valid_ratio(ratio) == 0) {
    error_ = path + ": " + std::to_string(info_.sampleRateHz) + " Hz cannot be converted to " +
             std::to_string(targetRateHz_) + " Hz";
    return false;
  }
  int err = 0;
  state_ = src_callback_new(&ResampledWavReader::Supply, SRC_SINC_BEST_QUALITY, info_.channels, &err, this);
  if (!state_) {
    error_ = std::string("the resampler could not start: ") + src_strerror(err);
    return false;
  }
  input_.assign(static_cast<size_t>(kBlockFrames) * info_.channels, 0.0f);
  info_.sampleRateHz = targetRateHz_;
  // The length the same signal would have had, recorded at the target rate.
  info_.frames = static_cast<int64_t>(std::floor(static_cast<double>(source_.Info().frames) * ratio));
  resampled_ = true;
  return true;
}

long ResampledWavReader::Supply(void* self, float** data) {
  auto* r = static_cast<ResampledWavReader*>(self);
  *data = r->input_.data();
  if (r->failed_) return 0;
  const int64_t n = r->source_.ReadFrames(r->input_.data(), kBlockFrames);
  if (n < 0) {
    r->failed_ = true;
    r->error_ = r->source_.Error();
    return 0;
  }
  return static_cast<long>(n);
}

int64_t ResampledWavReader::ReadFrames(float* out, int64_t frames) {
  if (!resampled_) {
    const int64_t n = source_.ReadFrames(out, frames);
    if (n < 0) error_ = source_.Error();
    return n;
  }
  if (failed_) return -1;
  const int64_t wanted = std::min(frames, info_.frames - delivered_);
  if (wanted <= 0) return 0;
  auto* state = static_cast<SRC_STATE*>(state_);
  const double ratio = static_cast<double>(targetRateHz_) / source_.Info().sampleRateHz;
  int64_t got = 0;
  while (got < wanted) {
    const long ask = static_cast<long>(std::min<int64_t>(wanted - got, kBlockFrames));
    const long n = src_callback_read(state, ratio, ask, out + got * info_.channels);
    if (failed_) return -1;
    if (n < 0 || src_error(state) != 0) {
      failed_ = true;
      error_ = std::string("resampling failed: ") + src_strerror(src_error(state));
      return -1;
    }
    if (n == 0) {
      // The converter has given all it had: the rest of the length stated
      // in Info() is the tail of the filter, silent.
      std::fill(out + got * info_.channels, out + wanted * info_.channels, 0.0f);
      got = wanted;
      break;
    }
    got += n;
  }
  delivered_ += got;
  return got;
}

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
