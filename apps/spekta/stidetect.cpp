// Spekta's STI-PA detector: fixed-point octave decimation and complex band
// filtering, Hann-window modulation analysis and the STI with masking and
// reception thresholds.
#include "apps/spekta/stidetect.h"

#include <algorithm>
#include <cmath>

#include "measure/denormals.h"

namespace apps::spekta {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Window phase increments per channel sample: 2^32 times 7.8125e-6, 5e-6,
// 1.5625e-5, 5e-5, 3.15e-5, 1e-4, 3.2e-4 and 2e-4, truncated. A window is
// 2^32 / increment channel samples long; the 125 Hz band gets 3.125 s so
// that its modulation frequencies are 1.6 and 8 Hz like every STIPA source.
constexpr int32_t kPhaseIncrement[kStiChannels] = {33554,  21474,  67108,   214748,
                                                   135291, 429496, 1374389, 858993};

// Scales each channel's mean window intensity to a band intensity: a
// window sums its intensities over 2^32 / increment channel samples, so the
// factor is the increment relative to the 1 kHz channel's (whose factor is
// 1). Channels 0..3 keep their stated factors, which are exactly that; the
// slower channels' stated factors (0.29, 0.27, 0.095 and 8) read their bands
// 3.4, 8.7 and 16.2 dB low and the 62.5 Hz masker 3 dB high.
constexpr float kIntensityFactor[kStiChannels] = {
    0.15625f, 0.1f, 0.3125f, 1.0f,
    135291.0f / 214748.0f, 429496.0f / 214748.0f, 1374389.0f / 214748.0f, 858993.0f / 214748.0f};

// Reception thresholds 12, 8, 7.5, 6.5, 12, 27 and 46 dB as intensities.
constexpr float kReceptionThreshold[kStiBands] = {15.849f, 6.3095f, 5.6234f, 4.4668f,
                                                  15.849f, 501.19f, 39810.7f};

// Band weights by voice: column 0 is male, column 1 is female. ComputeSti reads rows 0 to
// kStiBands - 1 and multiplies each by that band's MTI.
constexpr float kAlpha[8][2] = {{0.173f, 0.194f}, {0.224f, 0.25f}, {0.309f, 0.328f},
                                {0.233f, 0.216f}, {0.23f, 0.223f}, {0.127f, 0.117f},
                                {0.085f, 0.0f},   {0.0f, 0.0f}};
// Weights between bands k and k + 1. ComputeSti subtracts each one times sqrt(mti k * mti k+1) for
// k up to kStiBands - 2.
constexpr float kBeta[7][2] = {{0.095f, 0.076f}, {0.047f, 0.025f}, {0.011f, 0.062f},
                               {0.065f, 0.066f}, {0.078f, 0.099f}, {0.085f, 0.0f},
                               {0.085f, 0.0f}};

// dB added to the analyser level in GetRtaBandLevel, by voice and band, in the same order as
// kAlpha.
constexpr float kRtaOffsetDb[2][kStiBands] = {{27.0f, 18.0f, 8.8f, 0.0f, -9.0f, -16.0f, -18.5f},
                                              {18.0f, 13.5f, 9.5f, 0.0f, -11.0f, -20.8f, 0.0f}};

// Smoothing of the real-time analyser intensity per detector call.
constexpr double kRtaSmoothing = 0.0125;

// The band detector evaluates its filter every 6th channel sample; the
// filter reads 143 samples from the read position, centred on the 72nd.
constexpr int kDetectorStep = 6;
constexpr int kDetectorSpan = 143;
// Taps reach plus or minus 69 from index 71, so they read positions 2..140 of the 143-sample span.
// Requiring Available(1) to be at least 143 keeps every read inside the stored samples.
constexpr int kDetectorCentre = 71;
constexpr int kDetectorTaps = 69;  // taps 1..69 each side of the centre
// The decimator reads 75 samples, centred on the 38th.
constexpr int kDecimatorSpan = 75;
// Pairs reach plus or minus 33 from index 37, so they read positions 4..70 of the 75-sample span.
constexpr int kDecimatorCentre = 37;
constexpr int kDecimatorPairs = 17;  // taps at distance 1, 3, ..., 33

// Zero or negative intensity reads as 0 dB rather than minus infinity, so a silent band shows 0.
float LevelDb(float intensity) {
  return intensity > 0.0f ? 10.0f * std::log10(intensity) : 0.0f;
}

}  // namespace

// Thresholds just under 95, 85, 75, 65, 55 and 45 dB, compared strictly.
float StiMaskingFactor(float maskerIntensity) {
  // Example: a masker of 1e7 is above 3162200 but not above 31622000, so it gets 0.0031622. A
  // masker of 31622 or less gets 0, meaning no masking.
  if (maskerIntensity > 3162200064.0f) return 0.1f;
  if (maskerIntensity > 316220000.0f) return 0.031622f;
  if (maskerIntensity > 31622000.0f) return 0.01f;
  if (maskerIntensity > 3162200.0f) return 0.0031622f;
  if (maskerIntensity > 316220.0f) return 0.00031622f;
  if (maskerIntensity > 31622.0f) return 0.0001f;
  return 0.0f;
}

// Channel k runs at the full rate halved k times, so each step of k halves the band centre.
double StiBandCentreHz(int k) { return kStiSampleRateHz / 8.0 / (1 << k); }

double StiModulationFrequencyHz(int k, int j) {
  const double rateHz = static_cast<double>(kStiSampleRateHz) / (1 << k);
  const double windowS = 4294967296.0 / kPhaseIncrement[k] / rateHz;
  return (j == 0 ? 5.0 : 25.0) / windowS;
}

// Builds a Hann (sin squared) window and that window multiplied by a sine and a cosine of 3, 5, 7,
// 23, 25 and 27 cycles per window. Cycles 5 and 25 measure the modulation. Their neighbours 3, 7
// and 23, 27 are the noise that DetectBand and ModulationMagnitude subtract.
RxTables::RxTables() : window(kLength) {
  struct Table {
    std::vector<float>* sin;
    std::vector<float>* cos;
    int cycles;
  };
  const Table tables[] = {{&sin5, &cos5, 5},     {&sin25, &cos25, 25}, {&sin3, &cos3, 3},
                          {&sin7, &cos7, 7},     {&sin23, &cos23, 23}, {&sin27, &cos27, 27}};
  for (const Table& t : tables) {
    t.sin->resize(kLength);
    t.cos->resize(kLength);
  }
  for (int i = 0; i < kLength; ++i) {
    const double s = std::sin(kPi * i / kLength);
    const double w = s * s;
    window[i] = static_cast<float>(w);
    for (const Table& t : tables) {
      (*t.sin)[i] = static_cast<float>(w * std::sin(2.0 * t.cycles * kPi * i / kLength));
      (*t.cos)[i] = static_cast<float>(w * std::cos(2.0 * t.cycles * kPi * i / kLength));
    }
    windowSum += window[i];
  }
  halfWindowSum = windowSum * 0.5;
}

// The ring carries kGuardSamples extra slots. Write mirrors the first samples into them, so a
// filter reading forward from a position near the end sees the wrapped samples without taking a
// modulo.
CBufShort::CBufShort() : ring_(kRingSamples + kGuardSamples, 0) {
  // Half-band low-pass: c0 = 1 and the odd taps of 2 sin(pi n / 2) / (pi n)
  // under a cos^4 window that closes at n = 40; even taps are zero.
  float c[38] = {};
  c[0] = 1.0f;
  float sum = c[0];
  float sign = 1.0f;
  for (int n = 1; n <= 37; n += 2) {
    const double w = std::cos(kPi * n / 80.0);
    c[n] = static_cast<float>(w * w * w * w * 2.0 * sign / (kPi * n));
    sum += 2.0f * c[n];
    sign = -sign;
  }
  // gain_ is the sum of the whole symmetric filter (centre plus both sides of every odd tap) at
  // 16-bit scale. Dividing by it gives the decimator about unity gain at DC.
  gain_ = sum * 32767.0f;
  coef_[0] = static_cast<int16_t>(c[0] * 32767.0f);
  // coef_[m] holds the odd tap at distance 2 m - 1, matching the pairs Decimate forms at distances
  // 1, 3, ... 33.
  for (int m = 1; m < kDecimatorTaps; ++m) {
    coef_[m] = static_cast<int16_t>(c[2 * m - 1] * 32767.0f);
  }
}

// Only pointers into the tables are kept, so the RxTables must stay alive and unresized while the
// buffer uses them.
void CBufShort::Configure(const RxTables* tables, int32_t increment) {
  window = tables->window.data();
  // In the order of BandAccumulator::Component.
  const std::vector<float>* sines[6] = {&tables->sin5, &tables->sin25, &tables->sin3,
                                        &tables->sin7, &tables->sin23, &tables->sin27};
  const std::vector<float>* cosines[6] = {&tables->cos5, &tables->cos25, &tables->cos3,
                                          &tables->cos7, &tables->cos23, &tables->cos27};
  for (int c = 0; c < BandAccumulator::kComponents; ++c) {
    sinTable[c] = sines[c]->data();
    cosTable[c] = cosines[c]->data();
  }
  tableLength = RxTables::kLength;
  phaseIncrement = increment;
}

void CBufShort::Reset() {
  std::fill(ring_.begin(), ring_.end(), int16_t{0});
  writePos_ = 0;
  readPos_[0] = readPos_[1] = 0;
  available_[0] = available_[1] = 0;
  phase = 0;
}

// Takes at most kMaxWrite samples and returns how many, so the caller loops over the rest. If a
// reader would have more than a ring's worth unread, its position jumps to the write position and
// the oldest unread samples are lost.
int CBufShort::Write(const int16_t* samples, int count) {
  const int n = std::min(count, kMaxWrite);
  for (int i = 0; i < n; ++i) {
    ring_[writePos_] = samples[i];
    if (writePos_ < kGuardSamples) ring_[kRingSamples + writePos_] = samples[i];
    if (++writePos_ == kRingSamples) writePos_ = 0;
  }
  for (int r = 0; r < 2; ++r) {
    available_[r] += n;
    if (available_[r] > kRingSamples) {
      available_[r] = kRingSamples;
      readPos_[r] = writePos_;
    }
  }
  return n;
}

// Callers size count from Available. The position wraps by one ring length.
void CBufShort::Advance(int reader, int count) {
  readPos_[reader] += count;
  if (readPos_[reader] >= kRingSamples) readPos_[reader] -= kRingSamples;
  available_[reader] -= count;
}

// Each output needs kDecimatorSpan samples from the read position and consumes two, which halves
// the rate. Example: 100 available gives (100 - 75) / 2 = 12 outputs. With fewer than 75 the count
// is negative, the loop is skipped and 0 is returned.
int CBufShort::Decimate(int16_t* out, int limit) {
  const int outputs = std::min({(available_[0] - kDecimatorSpan) / 2, limit / 2, kMaxWrite});
  for (int o = 0; o < outputs; ++o) {
    const int16_t* x = ring_.data() + readPos_[0] + kDecimatorCentre;
    int64_t acc = int64_t{coef_[0]} * x[0];
    for (int m = 1; m <= kDecimatorPairs; ++m) {
      const int d = 2 * m - 1;
      acc += int64_t{coef_[m]} * (int32_t{x[-d]} + int32_t{x[d]});
    }
    // The filter's ripple can overshoot full scale by a little: saturate.
    const double y = std::trunc(static_cast<double>(acc) / gain_);
    out[o] = static_cast<int16_t>(std::clamp(y, -32768.0, 32767.0));
    Advance(0, 2);
  }
  return std::max(outputs, 0);
}

StiDetect::StiDetect() {
  // Complex band-pass: a windowed sinc of cut-off 0.2874 rad per sample,
  // shifted up to 3 pi / (8 sqrt 2) rad per sample, which spans the octave
  // around one eighth of the channel's rate.
  float s = 1.0f;
  bandCoef_[0] = 32767;
  bandCoef_[1] = 0;
  // The real taps are even and the imaginary taps odd about the centre, so only one side is
  // stored. DetectBand adds x[j] and x[-j] for the real part and subtracts them for the imaginary
  // part.
  for (int i = 1; i < 72; ++i) {
    const double l = 0.287401314474485 * i;
    const float w = static_cast<float>(std::cos(kPi * i / 144.0));
    const float m = static_cast<float>(static_cast<float>(std::sin(l) / l) * w * w);
    const float re = static_cast<float>(std::cos(0.833037470854797 * i) * m);
    const float im = static_cast<float>(std::sin(0.833037470854797 * i) * m);
    bandCoef_[2 * i] = static_cast<int16_t>(re * 32767.0f);
    bandCoef_[2 * i + 1] = static_cast<int16_t>(im * 32767.0f);
    s += 2.0f * m;
  }
  // Half the prototype low-pass's DC sum at 16-bit scale. DetectBand divides by it to bring the
  // complex output to sample scale.
  bandNormaliser_ = static_cast<float>(s * 0.5 * 32767.0);

  for (int k = 0; k < 8; ++k) {
    alpha_[k][0] = kAlpha[k][0];
    alpha_[k][1] = kAlpha[k][1];
  }
  for (int k = 0; k < 7; ++k) {
    beta_[k][0] = kBeta[k][0];
    beta_[k][1] = kBeta[k][1];
  }
  for (int k = 0; k < kStiBands; ++k) {
    receptionThreshold_[k] = kReceptionThreshold[k];
    rtaOffsetDb_[0][k] = kRtaOffsetDb[0][k];
    rtaOffsetDb_[1][k] = kRtaOffsetDb[1][k];
  }
  // Every channel's buffer points at this object's tables_ and gets its own window phase
  // increment.
  for (int k = 0; k < kStiChannels; ++k) {
    intensityFactor_[k] = kIntensityFactor[k];
    buffers_[k].Configure(&tables_, kPhaseIncrement[k]);
  }
  Reset();
}

// The members are default-constructed first and then overwritten by the assignment.
StiDetect::StiDetect(const StiDetect& other) { *this = other; }

StiDetect& StiDetect::operator=(const StiDetect& other) {
  if (this == &other) return *this;
  tables_ = other.tables_;
  bandCoef_ = other.bandCoef_;
  bandNormaliser_ = other.bandNormaliser_;
  std::copy(&other.alpha_[0][0], &other.alpha_[0][0] + 16, &alpha_[0][0]);
  std::copy(&other.beta_[0][0], &other.beta_[0][0] + 14, &beta_[0][0]);
  std::copy(other.receptionThreshold_, other.receptionThreshold_ + kStiBands,
            receptionThreshold_);
  std::copy(other.bandIntensity_, other.bandIntensity_ + kStiChannels, bandIntensity_);
  std::copy(other.intensityFactor_, other.intensityFactor_ + kStiChannels, intensityFactor_);
  totalIntensity_ = other.totalIntensity_;
  calibration_ = other.calibration_;
  levelCorrections_ = other.levelCorrections_;
  estimate_ = other.estimate_;
  discontinuous_ = other.discontinuous_;
  for (int k = 0; k < kStiBands; ++k) {
    for (int j = 0; j < 2; ++j) {
      rawIndex_[k][j] = other.rawIndex_[k][j];
      correctedIndex_[k][j] = other.correctedIndex_[k][j];
      snrDb_[k][j] = other.snrDb_[k][j];
      transmissionIndex_[k][j] = other.transmissionIndex_[k][j];
    }
    mti_[k] = other.mti_[k];
    rtaOffsetDb_[0][k] = other.rtaOffsetDb_[0][k];
    rtaOffsetDb_[1][k] = other.rtaOffsetDb_[1][k];
  }
  // Copying brings along the ring contents, read positions and phase. Configure below only resets
  // the table pointers and the increment.
  buffers_ = other.buffers_;
  accumulators_ = other.accumulators_;
  // The copy's stores look up its own tables.
  for (int k = 0; k < kStiChannels; ++k) buffers_[k].Configure(&tables_, buffers_[k].phaseIncrement);
  return *this;
}

// Clears signal state only. Calibration, level corrections, estimate choice and coefficients are
// kept.
void StiDetect::Reset() {
  for (auto& buffer : buffers_) buffer.Reset();
  for (auto& accumulator : accumulators_) accumulator = BandAccumulator{};
  for (int k = 0; k < kStiBands; ++k) {
    for (int j = 0; j < 2; ++j) {
      rawIndex_[k][j] = correctedIndex_[k][j] = snrDb_[k][j] = transmissionIndex_[k][j] = 0.0f;
    }
    mti_[k] = 0.0f;
  }
  std::fill(bandIntensity_, bandIntensity_ + kStiChannels, 0.0f);
  totalIntensity_ = 0.0f;
  discontinuous_ = false;
}

// Each pass feeds channel 0 up to kMaxWrite samples. Every channel then decimates into the next,
// and all channels are analysed. Every pass consumes what it wrote, so count runs down to zero and
// the return is 0.
int StiDetect::Process(const int16_t* samples, int count) {
  const measure::ScopedFlushToZero flush;
  while (count > 0) {
    const int written = buffers_[0].Write(samples, count);
    for (int k = 0; k + 1 < kStiChannels; ++k) {
      const int outputs = buffers_[k].Decimate(scratch_.data(), CBufShort::kMaxWrite);
      if (outputs > 0) buffers_[k + 1].Write(scratch_.data(), outputs);
    }
    for (int k = 0; k < kStiChannels; ++k) DetectBand(k);
    samples += written;
    count -= written;
  }
  return count;
}

void StiDetect::DetectBand(int k) {
  CBufShort& buffer = buffers_[k];
  BandAccumulator& acc = accumulators_[k];
  // Everything available is analysed. Holding back to 512 samples per call
  // would let the full-rate channel fall 2 samples behind every 512-sample
  // chunk until its ring overflowed and dropped input.
  const int outputs = (buffer.Available(1) - kDetectorSpan) / kDetectorStep;
  if (outputs <= 0) return;
  // The filter runs every 6th sample, so the phase advances 6 increments per output. The uint32
  // wrap marks one window period.
  const uint32_t step = static_cast<uint32_t>(kDetectorStep) * static_cast<uint32_t>(buffer.phaseIncrement);
  const double scale = 1.0 / bandNormaliser_ / 32767.0;
  float e = 0.0f;
  for (int o = 0; o < outputs; ++o) {
    const int16_t* x = buffer.ReadPointer(1) + kDetectorCentre;
    int64_t re = int64_t{bandCoef_[0]} * x[0];
    int64_t im = 0;
    for (int j = 1; j <= kDetectorTaps; ++j) {
      re += int64_t{bandCoef_[2 * j]} * (int32_t{x[j]} + int32_t{x[-j]});
      im += int64_t{bandCoef_[2 * j + 1]} * (int32_t{x[j]} - int32_t{x[-j]});
    }
    const float reN = static_cast<float>(static_cast<double>(re) * scale);
    const float imN = static_cast<float>(static_cast<double>(im) * scale);
    e = reN * reN + imN * imN;

    // A shift by 19 leaves 13 bits, an index of 0..8191. ib is half a window ahead, so windows a
    // and b overlap by half.
    const uint32_t i = buffer.phase >> 19;
    const uint32_t ib = i ^ 4096u;
    acc.a.intensity += buffer.window[i] * e;
    acc.b.intensity += buffer.window[ib] * e;
    for (int c = 0; c < BandAccumulator::kComponents; ++c) {
      acc.a.sin[c] += buffer.sinTable[c][i] * e;
      acc.a.cos[c] += buffer.cosTable[c][i] * e;
      acc.b.sin[c] += buffer.sinTable[c][ib] * e;
      acc.b.cos[c] += buffer.cosTable[c][ib] * e;
    }

    buffer.phase += step;
    const uint32_t next = buffer.phase >> 19;
    // A change in bit 4096 means one window has just wrapped. a wraps when the index falls back to
    // the lower half, and b when it enters the upper half. The first b window began half way
    // through, so it is discarded until bStarted is set.
    if (((next ^ i) & 4096u) != 0) {
      const bool endsA = (next & 4096u) == 0;
      BandAccumulator::Window& w = endsA ? acc.a : acc.b;
      if (endsA || acc.bStarted != 0) {
        acc.windowCount += 1.0;
        acc.intensityTotal += w.intensity;
        acc.lowMagnitudeTotal += std::hypot(w.sin[BandAccumulator::kLow], w.cos[BandAccumulator::kLow]);
        acc.highMagnitudeTotal += std::hypot(w.sin[BandAccumulator::kHigh], w.cos[BandAccumulator::kHigh]);
        const auto power = [&w](int c) { return w.sin[c] * w.sin[c] + w.cos[c] * w.cos[c]; };
        acc.lowPowerTotal += power(BandAccumulator::kLow) -
                             0.5 * (power(BandAccumulator::kBelowLow) + power(BandAccumulator::kAboveLow));
        acc.highPowerTotal += power(BandAccumulator::kHigh) -
                              0.5 * (power(BandAccumulator::kBelowHigh) + power(BandAccumulator::kAboveHigh));
        // Every component has an odd number of cycles per window.
        const double sign = endsA ? 1.0 : -1.0;
        for (int c = 0; c < BandAccumulator::kComponents; ++c) {
          acc.sinTotal[c] += sign * w.sin[c];
          acc.cosTotal[c] += sign * w.cos[c];
        }
      }
      w = BandAccumulator::Window{};
      if (!endsA) acc.bStarted = 1;
    }
    buffer.Advance(1, kDetectorStep);
  }
  acc.rtaIntensity += (e / outputs - acc.rtaIntensity) * kRtaSmoothing;
}

// A channel with no completed window gets intensity 0.001. The total covers only the kStiBands
// bands, so the last channel enters only as band 6's masker.
float StiDetect::ComputeSti(int voice) {
  const int v = voice == 1 ? 1 : 0;
  for (int k = 0; k < kStiChannels; ++k) {
    const BandAccumulator& acc = accumulators_[k];
    if (acc.windowCount == 0.0) {
      bandIntensity_[k] = 0.001f;
    } else {
      bandIntensity_[k] = static_cast<float>(acc.intensityTotal / acc.windowCount) *
                          intensityFactor_[k] * calibration_;
    }
  }
  totalIntensity_ = 0.0f;
  for (int k = 0; k < kStiBands; ++k) totalIntensity_ += bandIntensity_[k];

  for (int k = 0; k < kStiBands; ++k) {
    const BandAccumulator& acc = accumulators_[k];
    // The band below (k + 1) masks band k; its own level picks the factor.
    const float masker = bandIntensity_[k + 1];
    // With corrections off, g is 1. Otherwise the index shrinks by the band's share of band plus
    // masking plus threshold. Example: band 100, no masking, threshold 4.4668 gives g of about
    // 0.957.
    const float g = !levelCorrections_
                        ? 1.0f
                        : bandIntensity_[k] /
                              (bandIntensity_[k] + StiMaskingFactor(masker) * masker + receptionThreshold_[k]);
    const float intensity = static_cast<float>(acc.intensityTotal);
    float magnitude[2];
    for (int j = 0; j < 2; ++j) magnitude[j] = static_cast<float>(ModulationMagnitude(acc, j));
    for (int j = 0; j < 2; ++j) {
      float r = 0.0f;
      // This uses the raw intensity total, not bandIntensity_, so the calibration and factor do
      // not affect the index. Zero intensity gives an index of 0.
      if (intensity != 0.0f) r = (2.0f * magnitude[j] / intensity) / kStipaModulationDepth;
      const float m = r * g;
      rawIndex_[k][j] = r;
      correctedIndex_[k][j] = m;
      // An m of 0.9999 or more is taken as 40 dB. Example: m of 0.5 gives 0 dB and a transmission
      // index of 0.5. An m of 0 gives minus infinity, which falls to an index of 0.
      const float snr = m < 0.9999f ? 10.0f * std::log10(m / (1.0f - m)) : 40.0f;
      snrDb_[k][j] = snr;
      float ti = 0.0f;
      if (snr > 15.0f) {
        ti = 1.0f;
      } else if (snr > -15.0f) {
        ti = (snr + 15.0f) / 30.0f;
      }
      transmissionIndex_[k][j] = ti;
    }
    mti_[k] = (transmissionIndex_[k][0] + transmissionIndex_[k][1]) * 0.5f;
  }

  float sti = 0.0f;
  for (int k = 0; k < kStiBands; ++k) sti += alpha_[k][v] * mti_[k];
  for (int k = 0; k + 1 < kStiBands; ++k) sti -= beta_[k][v] * std::sqrt(mti_[k] * mti_[k + 1]);
  return sti;
}

double StiDetect::ModulationMagnitude(const BandAccumulator& acc, int j) const {
  using A = BandAccumulator;
  const auto power = [&acc](int c) {
    return acc.sinTotal[c] * acc.sinTotal[c] + acc.cosTotal[c] * acc.cosTotal[c];
  };
  // Whole-test sums add windows coherently, which relies on the phase running on across them. When
  // discontinuous_ is set, the subtracted estimate is formed per window instead.
  const Estimate estimate =
      estimate_ == Estimate::kWholeTestLessNoise && discontinuous_ ? Estimate::kPerWindowLessNoise : estimate_;
  switch (estimate) {
    case Estimate::kPerWindow:
      return j == 0 ? acc.lowMagnitudeTotal : acc.highMagnitudeTotal;
    case Estimate::kPerWindowLessNoise:
      // The noise-subtracted power is summed per window. Multiplying by the count and taking the
      // root puts it on the scale of a sum of magnitudes: N windows of magnitude M give sqrt(N M^2
      // N) = N M, comparable with intensityTotal.
      return std::sqrt(std::max(0.0, (j == 0 ? acc.lowPowerTotal : acc.highPowerTotal) * acc.windowCount));
    case Estimate::kWholeTest:
      return std::sqrt(power(j == 0 ? A::kLow : A::kHigh));
    case Estimate::kWholeTestLessNoise:
      break;
  }
  // Noise is the mean power of the two neighbouring frequencies. A negative difference is floored
  // at zero.
  const double noise = j == 0 ? 0.5 * (power(A::kBelowLow) + power(A::kAboveLow))
                              : 0.5 * (power(A::kBelowHigh) + power(A::kAboveHigh));
  return std::sqrt(std::max(0.0, power(j == 0 ? A::kLow : A::kHigh) - noise));
}

float StiDetect::GetBandLevel(int k) const {
  // Accepts every channel, including the last one that serves as a masker, while the index getters
  // accept only bands.
  if (k < 0 || k >= kStiChannels) return 0.0f;
  return LevelDb(bandIntensity_[k]);
}

float StiDetect::GetTotalLevel() const { return LevelDb(totalIntensity_); }

float StiDetect::GetModulationIndex(int k, int j) const {
  if (k < 0 || k >= kStiBands || j < 0 || j > 1) return 0.0f;
  return correctedIndex_[k][j];
}

float StiDetect::GetRawModulationIndex(int k, int j) const {
  if (k < 0 || k >= kStiBands || j < 0 || j > 1) return 0.0f;
  return rawIndex_[k][j];
}

float StiDetect::GetMti(int k) const {
  if (k < 0 || k >= kStiBands) return 0.0f;
  return mti_[k];
}

// An out-of-range k reads indices of 0 and therefore counts as valid.
bool StiDetect::IsBandValid(int k) const {
  return GetModulationIndex(k, 0) <= kMaxValidModulationIndex &&
         GetModulationIndex(k, 1) <= kMaxValidModulationIndex;
}

int StiDetect::GetWindowCount(int k) const {
  if (k < 0 || k >= kStiChannels) return 0;
  return static_cast<int>(accumulators_[k].windowCount);
}

float StiDetect::GetRtaBandLevel(int k, int voice) const {
  if (k < 0 || k >= kStiBands) return 0.0f;
  const float s = static_cast<float>(accumulators_[k].rtaIntensity);
  if (!(s > 0.0f)) return 0.0f;
  // Any voice other than 1 uses the male offsets. The calibration is applied here, not to the
  // accumulated intensity.
  return 10.0f * std::log10(s * calibration_) + rtaOffsetDb_[voice == 1 ? 1 : 0][k];
}

void StiDetect::SetCalibration(float levelDb) {
  // Converts dB to an intensity factor, for example 20 dB to 100. It takes effect at the next
  // ComputeSti or analyser read.
  calibration_ = static_cast<float>(std::pow(10.0, levelDb / 10.0));
}

}  // namespace apps::spekta
