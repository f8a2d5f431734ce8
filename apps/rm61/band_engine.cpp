// The multirate band engine: rings with mirror tails, half-band decimators,
// band filters and band powers.
#include "apps/rm61/band_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "measure/denormals.h"

namespace apps::rm61 {

namespace {
constexpr int kDecimatorWindow = 75;  // samples per decimator output, centre 37
constexpr int kDecimatorCentre = 37;
constexpr int kMaxDecimatorOutputs = 320;
constexpr float kOctaveFast = 0.07688F;
constexpr float kOctaveSlow = 0.00995F;
}  // namespace

void BandEngine::Ring::Push(const float* x, int n) {
  for (int i = 0; i < n; ++i) {
    data[writePos] = x[i];
    if (writePos < kRingTail) data[kRingSamples + writePos] = x[i];
    writePos = (writePos + 1) & (kRingSamples - 1);
  }
  decimateFill += n;
  if (decimateFill > kRingSamples) {
    decimateFill = kRingSamples;
    decimatePos = writePos;
  }
  bandFill += n;
  if (bandFill > kRingSamples) {
    bandFill = kRingSamples;
    bandPos = writePos;
  }
}

BandEngine::BandEngine(std::unique_ptr<BroadbandMeter> meter)
    : meter_(std::move(meter)), coefficients_(StageBandCoefficients()) {
  // Half-band low-pass: centre 1, odd offsets 2k+1 with
  // (-1)^k 2/((2k+1) pi) cos^4((2k+1) pi / 80); the normaliser counts two
  // more taps than the 17 applied.
  double sum = 0.0;
  for (int k = 0; k <= 18; ++k) {
    const double n = 2.0 * k + 1.0;
    const double c = std::cos(n * std::numbers::pi / 80.0);
    const double tap = ((k % 2 == 0) ? 1.0 : -1.0) * 2.0 / (n * std::numbers::pi) * c * c * c * c;
    if (k < 17) halfBand_[k] = static_cast<float>(tap);
    sum += tap;
  }
  halfBandScale_ = static_cast<float>(1.0 / (1.0 + 2.0 * sum));
  Reset();
}

void BandEngine::SetDecay(int decay) {
  static constexpr float kAlpha[3] = {0.0672F, 0.01125F, 0.0028F};
  if (decay < 1 || decay > 3) return;
  decay_ = decay;
  alpha_ = kAlpha[decay - 1];
}

void BandEngine::Reset() {
  current_.fill(0.0F);
  smoothed_.fill(kPowerFloor);
  maximum_.fill(kPowerFloor);
  octaveFast_.fill(0.0F);
  octaveSlow_.fill(0.0F);
  for (auto& st : states_) {
    st.energy = 0.0F;
    st.count = 0;
  }
  if (meter_) meter_->Reset();
}

void BandEngine::Decimate(int stage) {
  Ring& in = rings_[stage];
  const int outputs = std::min((in.decimateFill - kDecimatorWindow) / 2, kMaxDecimatorOutputs);
  if (outputs < 1) return;
  // The window of output i is centred on sample 2i + 37 (odd) of the run
  // starting at the read position; its taps sit at odd offsets, on the even
  // samples. Split into even and odd samples, output i reads odd[i + 18]
  // and even[i + 18 - k], even[i + 19 + k] for tap k: contiguous in i, so
  // four outputs go side by side in one vector, each summed in the same
  // order as alone.
  constexpr int kHalfWindow = kDecimatorCentre / 2;  // 18
  constexpr int kVector = 4;
  const int rounded = (outputs + kVector - 1) / kVector * kVector;
  alignas(16) float even[kMaxDecimatorOutputs + kDecimatorWindow / 2 + 1 + kVector];
  alignas(16) float odd[kMaxDecimatorOutputs + kDecimatorWindow / 2 + 1 + kVector];
  const float* data = in.data.data();
  const int pairs = rounded + kDecimatorWindow / 2 + 1;
  for (int j = 0; j < pairs; ++j) {
    // Past the last full window the values are only read into lanes that
    // are not stored.
    even[j] = data[(in.decimatePos + 2 * j) & (kRingSamples - 1)];
    odd[j] = data[(in.decimatePos + 2 * j + 1) & (kRingSamples - 1)];
  }
  alignas(16) float out[kMaxDecimatorOutputs + kVector];
#if defined(__GNUC__)
  typedef float Lanes4 __attribute__((vector_size(16)));
  auto load = [](const float* p) {
    Lanes4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  };
  for (int i = 0; i < rounded; i += kVector) {
    Lanes4 acc = load(odd + i + kHalfWindow);
    for (int k = 0; k < 17; ++k) {
      acc += halfBand_[k] * (load(even + i + kHalfWindow - k) + load(even + i + kHalfWindow + 1 + k));
    }
    acc *= halfBandScale_;
    __builtin_memcpy(out + i, &acc, sizeof acc);
  }
#else
  for (int i = 0; i < outputs; ++i) {
    float acc = odd[i + kHalfWindow];
    for (int k = 0; k < 17; ++k) {
      acc += halfBand_[k] * (even[i + kHalfWindow - k] + even[i + kHalfWindow + 1 + k]);
    }
    out[i] = acc * halfBandScale_;
  }
#endif
  in.decimatePos = (in.decimatePos + 2 * outputs) & (kRingSamples - 1);
  in.decimateFill -= 2 * outputs;
  rings_[stage + 1].Push(out, outputs);
}

namespace {

// Runs kLanes band filters over the same samples side by side: each band's
// recursion is serial, so interleaving independent bands keeps the
// arithmetic units busy. Every band computes exactly what it would alone.
template <int kLanes>
void FilterBandsInterleaved(const BandCoefficients* co, BandEngine::BandState* st, const float* x, int n) {
  float g[kLanes], c1[kLanes], c2[kLanes], d1[kLanes], d2[kLanes], d3[kLanes], d4[kLanes];
  float v1[kLanes], v2[kLanes], v3[kLanes], v4[kLanes], v5[kLanes], v6[kLanes];
  float w1[kLanes], w2[kLanes], y1[kLanes], y2[kLanes], y3[kLanes], y4[kLanes], energy[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    g[j] = co[j].gain;
    c1[j] = co[j].c1;
    c2[j] = co[j].c2;
    d1[j] = co[j].d[0];
    d2[j] = co[j].d[1];
    d3[j] = co[j].d[2];
    d4[j] = co[j].d[3];
    v1[j] = st[j].x[0]; v2[j] = st[j].x[1]; v3[j] = st[j].x[2];
    v4[j] = st[j].x[3]; v5[j] = st[j].x[4]; v6[j] = st[j].x[5];
    w1[j] = st[j].w[0]; w2[j] = st[j].w[1];
    y1[j] = st[j].y[0]; y2[j] = st[j].y[1]; y3[j] = st[j].y[2]; y4[j] = st[j].y[3];
    energy[j] = st[j].energy;
  }
  for (int i = 0; i < n; ++i) {
    const float xi = x[i];
    for (int j = 0; j < kLanes; ++j) {
      const float v = g[j] * xi;
      const float w = v - 3.0F * v2[j] + 3.0F * v4[j] - v6[j] - c1[j] * w1[j] - c2[j] * w2[j];
      const float y = w - d1[j] * y1[j] - d2[j] * y2[j] - d3[j] * y3[j] - d4[j] * y4[j];
      energy[j] += y * y;
      v6[j] = v5[j]; v5[j] = v4[j]; v4[j] = v3[j]; v3[j] = v2[j]; v2[j] = v1[j]; v1[j] = v;
      w2[j] = w1[j]; w1[j] = w;
      y4[j] = y3[j]; y3[j] = y2[j]; y2[j] = y1[j]; y1[j] = y;
    }
  }
  for (int j = 0; j < kLanes; ++j) {
    st[j].x[0] = v1[j]; st[j].x[1] = v2[j]; st[j].x[2] = v3[j];
    st[j].x[3] = v4[j]; st[j].x[4] = v5[j]; st[j].x[5] = v6[j];
    st[j].w[0] = w1[j]; st[j].w[1] = w2[j];
    st[j].y[0] = y1[j]; st[j].y[1] = y2[j]; st[j].y[2] = y3[j]; st[j].y[3] = y4[j];
    st[j].energy = energy[j];
    st[j].count += n;
  }
}

#if defined(__GNUC__)
// Bands in the lanes of vector registers: four in SSE2 on x86-64 and NEON
// on AArch64 (both in every build), eight in AVX and sixteen in AVX-512
// where the processor has them (chosen at run time; packages keep -march
// generic). Each lane does exactly the scalar arithmetic, in the same order
// and without fused multiply-adds, so every band's result is identical to
// the last bit whichever width runs; several vectors side by side keep the arithmetic
// units busy while each recursion waits for its previous sample.
typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));

// Inlined into the kernel of each width, so that it is compiled for the
// instructions that kernel may use.
template <class Lanes, int kVectors>
__attribute__((always_inline)) inline void FilterBandsVectors(const BandCoefficients* co, BandEngine::BandState* st,
                                                              int bands, const float* x, int n) {
  constexpr int kWidth = static_cast<int>(sizeof(Lanes) / sizeof(float));
  Lanes g[kVectors], c1[kVectors], c2[kVectors], d1[kVectors], d2[kVectors], d3[kVectors], d4[kVectors];
  Lanes v1[kVectors], v2[kVectors], v3[kVectors], v4[kVectors], v5[kVectors], v6[kVectors];
  Lanes w1[kVectors], w2[kVectors], y1[kVectors], y2[kVectors], y3[kVectors], y4[kVectors], energy[kVectors];
  for (int j = 0; j < kWidth * kVectors; ++j) {
    // Lanes past the last band run on zeros and are not stored.
    const bool real = j < bands;
    const BandCoefficients none{};
    const BandEngine::BandState rest{};
    const BandCoefficients& c = real ? co[j] : none;
    const BandEngine::BandState& b = real ? st[j] : rest;
    const int v = j / kWidth;
    const int l = j % kWidth;
    g[v][l] = c.gain;
    c1[v][l] = c.c1;
    c2[v][l] = c.c2;
    d1[v][l] = c.d[0];
    d2[v][l] = c.d[1];
    d3[v][l] = c.d[2];
    d4[v][l] = c.d[3];
    v1[v][l] = b.x[0]; v2[v][l] = b.x[1]; v3[v][l] = b.x[2];
    v4[v][l] = b.x[3]; v5[v][l] = b.x[4]; v6[v][l] = b.x[5];
    w1[v][l] = b.w[0]; w2[v][l] = b.w[1];
    y1[v][l] = b.y[0]; y2[v][l] = b.y[1]; y3[v][l] = b.y[2]; y4[v][l] = b.y[3];
    energy[v][l] = b.energy;
  }
  const Lanes three = Lanes{} + 3.0F;
  for (int i = 0; i < n; ++i) {
    const Lanes xi = Lanes{} + x[i];
    for (int k = 0; k < kVectors; ++k) {
      const Lanes v = g[k] * xi;
      const Lanes w = v - three * v2[k] + three * v4[k] - v6[k] - c1[k] * w1[k] - c2[k] * w2[k];
      const Lanes y = w - d1[k] * y1[k] - d2[k] * y2[k] - d3[k] * y3[k] - d4[k] * y4[k];
      energy[k] += y * y;
      v6[k] = v5[k]; v5[k] = v4[k]; v4[k] = v3[k]; v3[k] = v2[k]; v2[k] = v1[k]; v1[k] = v;
      w2[k] = w1[k]; w1[k] = w;
      y4[k] = y3[k]; y3[k] = y2[k]; y2[k] = y1[k]; y1[k] = y;
    }
  }
  for (int j = 0; j < bands && j < kWidth * kVectors; ++j) {
    const int v = j / kWidth;
    const int l = j % kWidth;
    BandEngine::BandState& b = st[j];
    b.x[0] = v1[v][l]; b.x[1] = v2[v][l]; b.x[2] = v3[v][l];
    b.x[3] = v4[v][l]; b.x[4] = v5[v][l]; b.x[5] = v6[v][l];
    b.w[0] = w1[v][l]; b.w[1] = w2[v][l];
    b.y[0] = y1[v][l]; b.y[1] = y2[v][l]; b.y[2] = y3[v][l]; b.y[3] = y4[v][l];
    b.energy = energy[v][l];
    b.count += n;
  }
}

void FilterBandsFourLanes(const BandCoefficients* co, BandEngine::BandState* st, int bands, const float* x, int n) {
  int k = 0;
  for (; bands - k > 8; k += 12) FilterBandsVectors<Lanes4, 3>(co + k, st + k, bands - k, x, n);
  if (bands - k > 4) FilterBandsVectors<Lanes4, 2>(co + k, st + k, bands - k, x, n);
  else if (bands - k > 0) FilterBandsVectors<Lanes4, 1>(co + k, st + k, bands - k, x, n);
}

#if defined(__x86_64__) || defined(__i386__)
#define RM61_BAND_ENGINE_WIDE 1
typedef float Lanes16 __attribute__((vector_size(64)));

// This file is compiled with -ffp-contract=off: AVX-512 brings fused
// multiply-adds with it, which would round differently.
__attribute__((target("avx"))) void FilterBandsEightLanes(const BandCoefficients* co, BandEngine::BandState* st,
                                                          int bands, const float* x, int n) {
  // 22 bands: three vectors of eight (two lanes idle); 10 bands: two.
  int k = 0;
  for (; bands - k > 16; k += 24) FilterBandsVectors<Lanes8, 3>(co + k, st + k, bands - k, x, n);
  if (bands - k > 8) FilterBandsVectors<Lanes8, 2>(co + k, st + k, bands - k, x, n);
  else if (bands - k > 0) FilterBandsVectors<Lanes8, 1>(co + k, st + k, bands - k, x, n);
}

__attribute__((target("avx512f"))) void FilterBandsSixteenLanes(const BandCoefficients* co,
                                                                BandEngine::BandState* st, int bands,
                                                                const float* x, int n) {
  // 22 bands: two vectors of sixteen (ten lanes idle, still fewer
  // instructions than three of eight); 10 bands: one.
  int k = 0;
  for (; bands - k > 16; k += 32) FilterBandsVectors<Lanes16, 2>(co + k, st + k, bands - k, x, n);
  if (bands - k > 0) FilterBandsVectors<Lanes16, 1>(co + k, st + k, bands - k, x, n);
}

int ProcessorLanes() {
  static const int lanes = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 16;
    if (__builtin_cpu_supports("avx")) return 8;
    return 4;
  }();
  return lanes;
}
#endif

std::atomic<int> laneLimit{0};
#endif

}  // namespace

void BandEngine::LimitLanes(int lanes) {
#if defined(__GNUC__)
  laneLimit.store(lanes);
#else
  (void)lanes;
#endif
}

int BandEngine::Lanes() {
#if defined(RM61_BAND_ENGINE_WIDE)
  const int limit = laneLimit.load(std::memory_order_relaxed);
  const int lanes = ProcessorLanes();
  if (limit >= 16 || limit <= 0) return lanes;
  return limit >= 8 ? std::min(lanes, 8) : 4;
#elif defined(__GNUC__)
  return 4;
#else
  return 1;
#endif
}

void BandEngine::FilterBands(const BandCoefficients* co, BandState* st, int bands, const float* x, int n) {
#if defined(RM61_BAND_ENGINE_WIDE)
  switch (Lanes()) {
    case 16:
      FilterBandsSixteenLanes(co, st, bands, x, n);
      return;
    case 8:
      FilterBandsEightLanes(co, st, bands, x, n);
      return;
    default:
      break;
  }
#endif
#if defined(__GNUC__)
  FilterBandsFourLanes(co, st, bands, x, n);
#else
  int k = 0;
  for (; k + 4 <= bands; k += 4) FilterBandsInterleaved<4>(co + k, st + k, x, n);
  for (; k + 2 <= bands; k += 2) FilterBandsInterleaved<2>(co + k, st + k, x, n);
  for (; k < bands; ++k) FilterBandsInterleaved<1>(co + k, st + k, x, n);
#endif
}

void BandEngine::FilterStage(int stage, int bandCount) {
  Ring& ring = rings_[stage];
  const int total = std::min(ring.bandFill, kChunkSamples);
  stageSamples_[stage] = total;
  int done = 0;
  while (done < total) {
    // Up to the ring's end in one run; the next run starts at the ring start.
    const int run = std::min(total - done, kRingSamples - ring.bandPos);
    const float* x = ring.data.data() + ring.bandPos;
    BandState* states = states_.data() + stage * kBandsPerStage;
    FilterBands(coefficients_.data(), states, bandCount, x, run);
    ring.bandPos = (ring.bandPos + run) & (kRingSamples - 1);
    done += run;
  }
  ring.bandFill -= total;
}

void BandEngine::ProcessChunk(const float* samples, int count) {
  // The rings and the decimators' buffers hold one chunk's work.
  while (count > kChunkSamples) {
    ProcessChunk(samples, kChunkSamples);
    samples += kChunkSamples;
    count -= kChunkSamples;
  }
  const measure::ScopedFlushToZero flush;
  if (count <= 0) return;
  rings_[0].Push(samples, count);
  if (meter_) meter_->ProcessChunk(samples, count);
  for (int s = 0; s + 1 < kStages; ++s) Decimate(s);
  const int bandCount = twelfthOctave_ ? kBandsPerStage : kFirstTwelfth;
  for (int s = 0; s < kStages; ++s) FilterStage(s, bandCount);

  const float alpha = alpha_;
  for (int b = 0; b < kBands; ++b) {
    BandState& st = states_[b];
    if (st.count > 0) {
      current_[b] = st.energy / static_cast<float>(st.count);
      st.energy = 0.0F;
      st.count = 0;
    }
    smoothed_[b] += (current_[b] - smoothed_[b]) * alpha;
    maximum_[b] = std::max(maximum_[b], smoothed_[b]);
  }
  for (int s = 0; s < kStages; ++s) {
    const float p = current_[s * kBandsPerStage + kOctaveBand];
    octaveFast_[s] += (p - octaveFast_[s]) * kOctaveFast;
    octaveSlow_[s] += (p - octaveSlow_[s]) * kOctaveSlow;
  }
}

void BandEngine::Publish(ResultRecord& record) {
  if (meter_) meter_->Publish(record);
  for (int s = 0; s < kStages; ++s) {
    record.octaveFastDb[s] = static_cast<float>(10.0 * std::log10(octaveFast_[s] + 1.0e-20) + 60.0);
    record.octaveSlowDb[s] = static_cast<float>(10.0 * std::log10(octaveSlow_[s] + 1.0e-20) + 60.0);
  }
  record.smoothedPower = smoothed_;
  record.maximumPower = maximum_;
}

}  // namespace apps::rm61
