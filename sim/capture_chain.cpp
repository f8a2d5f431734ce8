// The sound card's samples on their way to the module's FIFO.
#include "sim/capture_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <stdexcept>

#include "sim/paths.h"

namespace sim {

namespace {

int32_t Read24(const uint8_t* p) {
  const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
  return static_cast<int32_t>(u << 8) >> 8;
}

int32_t Read32(const uint8_t* p) {
  uint32_t u;
  std::memcpy(&u, p, 4);
  return static_cast<int32_t>(u);
}

// One sample as full scale, and whether it sits at the format's full scale.
inline float Sample(const uint8_t* p, SampleFormat format, bool& clip) {
  switch (format) {
    case SampleFormat::kS16: {
      const int16_t v = static_cast<int16_t>(p[0] | p[1] << 8);
      clip = v == 32767 || v == -32768;
      return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    case SampleFormat::kS24: {
      // The low three bytes carry the sample; the top byte is ignored.
      const int32_t v = Read24(p);
      clip = v == 8388607 || v == -8388608;
      return static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    case SampleFormat::kS24_3: {
      const int32_t v = Read24(p);
      clip = v == 8388607 || v == -8388608;
      return static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    case SampleFormat::kS32: {
      const int32_t v = Read32(p);
      // A 24-bit converter behind a 32-bit format tops out at 0x7FFFFF00.
      clip = v >= 0x7FFFFF00 || v == INT32_MIN;
      return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
    }
    case SampleFormat::kFloat: {
      float v;
      std::memcpy(&v, p, 4);
      if (std::isnan(v)) v = 0.0f;
      clip = std::fabs(v) >= 1.0f;
      return v;
    }
  }
  clip = false;
  return 0.0f;
}
}  // namespace

const char* SampleFormatName(SampleFormat format) {
  switch (format) {
    case SampleFormat::kS16: return "S16";
    case SampleFormat::kS24: return "S24";
    case SampleFormat::kS24_3: return "S24_3";
    case SampleFormat::kS32: return "S32";
    case SampleFormat::kFloat: return "FLOAT";
  }
  return "?";
}

bool ParseSampleFormat(const std::string& text, SampleFormat& format) {
  for (SampleFormat f : kAllSampleFormats) {
    if (text == SampleFormatName(f)) {
      format = f;
      return true;
    }
  }
  return false;
}

size_t BytesPerSample(SampleFormat format) {
  switch (format) {
    case SampleFormat::kS16: return 2;
    case SampleFormat::kS24_3: return 3;
    default: return 4;
  }
}

void TakeChannels(const uint8_t* data, SampleFormat format, int channels, size_t frames,
                  const std::array<int, 2>& pick, float* out1, float* out2, std::array<bool, 2>& clipped) {
  const size_t bytes = BytesPerSample(format);
  const size_t stride = bytes * static_cast<size_t>(channels);
  const size_t offset1 = bytes * static_cast<size_t>(pick[0]);
  const size_t offset2 = bytes * static_cast<size_t>(pick[1]);
  bool clip1 = false;
  bool clip2 = false;
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* frame = data + i * stride;
    bool c1;
    bool c2;
    out1[i] = Sample(frame + offset1, format, c1);
    out2[i] = Sample(frame + offset2, format, c2);
    clip1 |= c1;
    clip2 |= c2;
  }
  if (clip1) clipped[0] = true;
  if (clip2) clipped[1] = true;
}

// --- correction filter ----------------------------------------------------------

CorrectionFilter::CorrectionFilter(const std::vector<float>& taps)
    : convolver_(std::make_unique<Convolver>(taps, kBlockFrames)),
      input_(kBlockFrames, 0.0f),
      output_(kBlockFrames, 0.0f) {}

CorrectionFilter::~CorrectionFilter() = default;

void CorrectionFilter::Reset() {
  convolver_->Reset();
  std::fill(input_.begin(), input_.end(), 0.0f);
  std::fill(output_.begin(), output_.end(), 0.0f);
  fill_ = 0;
}

void CorrectionFilter::Process(float* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    input_[fill_] = data[i];
    data[i] = output_[fill_];
    if (++fill_ == kBlockFrames) {
      convolver_->ProcessBlock(input_.data(), output_.data());
      fill_ = 0;
    }
  }
}

// --- the chain ----------------------------------------------------------------------

CaptureChain::CaptureChain(const CaptureChainOptions& options)
    : converter_(options.inputRateHz, 2),
      maxInputFrames_(options.maxInputFrames),
      maxOutputFrames_(converter_.MaxOutputFrames(options.maxInputFrames)),
      scale_(options.scale) {
  if (!converter_.Ok()) throw std::runtime_error(converter_.Error());
  for (size_t c = 0; c < 2; ++c) {
    if (!options.correction[c].empty()) filters_[c] = std::make_unique<CorrectionFilter>(options.correction[c]);
  }
  interleavedIn_.assign(2 * options.maxInputFrames, 0.0f);
  interleavedOut_.assign(2 * maxOutputFrames_, 0.0f);
}

double CaptureChain::LatencyFrames() const {
  const bool filtered = filters_[0] || filters_[1];
  return static_cast<double>(converter_.LatencyFrames()) +
         (filtered ? static_cast<double>(CorrectionFilter::kBlockFrames) : 0.0);
}

void CaptureChain::Reset() {
  converter_.Reset();
  for (auto& f : filters_) {
    if (f) f->Reset();
  }
  clipHold_ = {0, 0};
}

size_t CaptureChain::Process(const float* in1, const float* in2, size_t frames, const std::array<bool, 2>& clipped,
                             float* out1, float* out2, uint8_t* flags1, uint8_t* flags2) {
  frames = std::min(frames, maxInputFrames_);
  for (size_t i = 0; i < frames; ++i) {
    interleavedIn_[2 * i] = in1[i];
    interleavedIn_[2 * i + 1] = in2[i];
  }
  const size_t n = converter_.Process(interleavedIn_.data(), frames, interleavedOut_.data());
  const float s1 = static_cast<float>(scale_[0]);
  const float s2 = static_cast<float>(scale_[1]);
  for (size_t i = 0; i < n; ++i) {
    out1[i] = interleavedOut_[2 * i] * s1;
    out2[i] = interleavedOut_[2 * i + 1] * s2;
  }
  if (filters_[0]) filters_[0]->Process(out1, n);
  if (filters_[1]) filters_[1]->Process(out2, n);
  // A clip inside this input block reaches the output somewhere between
  // the start of this call's output and the chain's delay after its end:
  // all of that is flagged, so that no clipped stretch goes unflagged.
  const int64_t hold = static_cast<int64_t>(n) + static_cast<int64_t>(std::ceil(LatencyFrames())) + 1;
  uint8_t* flags[2] = {flags1, flags2};
  for (size_t c = 0; c < 2; ++c) {
    if (clipped[c]) clipHold_[c] = std::max(clipHold_[c], hold);
    for (size_t i = 0; i < n; ++i) {
      flags[c][i] = clipHold_[c] > 0 ? 1 : 0;
      if (clipHold_[c] > 0) --clipHold_[c];
    }
  }
  return n;
}

}  // namespace sim
