// The band engine as of commit 8bec38d (scalar), frozen: oracle of the bit-identity tests.
#include "apps/rm61/reference/band_engine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace apps::rm61::reference {

namespace {
// The decimator reads 75 input samples per output, centred on sample 37; its 17 taps sit at odd
// offsets 1 to 33 on each side.
constexpr int kDecimatorWindow = 75;  // samples per decimator output, centre 37
constexpr int kDecimatorCentre = 37;
// Caps the outputs per call so that the output buffer fits on the stack.
constexpr int kMaxDecimatorOutputs = 320;
constexpr float kOctaveFast = 0.07688F;
constexpr float kOctaveSlow = 0.00995F;
}  // namespace

// Besides the ring proper, the first kRingTail slots are copied past its end, so a window that
// starts near the wrap point reads contiguously. The position mask needs kRingSamples to be a
// power of two.
void BandEngine::Ring::Push(const float* x, int n) {
  for (int i = 0; i < n; ++i) {
    data[writePos] = x[i];
    if (writePos < kRingTail) data[kRingSamples + writePos] = x[i];
    writePos = (writePos + 1) & (kRingSamples - 1);
  }
  // The decimator and the band filters each read the ring with their own fill and position. When
  // more arrives than the ring holds, the fill is capped and the reader jumps to the write
  // position, dropping what was overwritten.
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
  double sum = 0.0;
  // Half-band taps for odd offsets n = 2k + 1 are ±2/(nπ)·cos⁴(nπ/80) with alternating sign; the
  // even offsets are zero in a half-band filter and are skipped.
  for (int k = 0; k <= 18; ++k) {
    const double n = 2.0 * k + 1.0;
    const double c = std::cos(n * std::numbers::pi / 80.0);
    const double tap = ((k % 2 == 0) ? 1.0 : -1.0) * 2.0 / (n * std::numbers::pi) * c * c * c * c;
    if (k < 17) halfBand_[k] = static_cast<float>(tap);
    sum += tap;
  }
  // The scale is 1 / (1 + 2·sum): the centre sample weighs 1 and each tap counts on both sides.
  // The sum runs over k = 0 to 18, while 17 taps are stored.
  halfBandScale_ = static_cast<float>(1.0 / (1.0 + 2.0 * sum));
  Reset();
}

void BandEngine::SetDecay(int decay) {
  static constexpr float kAlpha[3] = {0.0672F, 0.01125F, 0.0028F};
  // Values outside 1 to 3 are ignored and the previous decay is kept.
  if (decay < 1 || decay > 3) return;
  decay_ = decay;
  alpha_ = kAlpha[decay - 1];
}

// Clears the levels and accumulators; the rings and the filter histories keep their contents.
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
  // Each output uses one 75-sample window and then advances two samples. A fill of 200 gives (200
  // − 75) / 2 = 62 outputs and leaves 76, too few for another.
  const int outputs = std::min((in.decimateFill - kDecimatorWindow) / 2, kMaxDecimatorOutputs);
  if (outputs < 1) return;
  float out[kMaxDecimatorOutputs];
  for (int i = 0; i < outputs; ++i) {
    const float* centre = in.data.data() + in.decimatePos + kDecimatorCentre;
    float acc = centre[0];
    for (int k = 0; k < 17; ++k) {
      const int offset = 2 * k + 1;
      acc += halfBand_[k] * (centre[-offset] + centre[offset]);
    }
    out[i] = acc * halfBandScale_;
    in.decimatePos = (in.decimatePos + 2) & (kRingSamples - 1);
    in.decimateFill -= 2;
  }
  // The half-rate output feeds the next stage's ring.
  rings_[stage + 1].Push(out, outputs);
}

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
      // The numerator applies (1 − z⁻²)³ to the gained input, with two feedback terms; the next
      // line adds four more poles. The square of each output is summed toward the band's mean
      // power.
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

void BandEngine::FilterBands(const BandCoefficients* co, BandState* st, int bands, const float* x, int n) {
  int k = 0;
  // Bands run in groups of four, then two, then one, so 13 bands run as 4 + 4 + 4 + 1.
  for (; k + 4 <= bands; k += 4) FilterBandsInterleaved<4>(co + k, st + k, x, n);
  for (; k + 2 <= bands; k += 2) FilterBandsInterleaved<2>(co + k, st + k, x, n);
  for (; k < bands; ++k) FilterBandsInterleaved<1>(co + k, st + k, x, n);
}

void BandEngine::FilterStage(int stage, int bandCount) {
  Ring& ring = rings_[stage];
  // Takes at most one chunk's worth. The band reader does not use the mirrored tail, so each run
  // stops at the ring end and the loop wraps.
  const int total = std::min(ring.bandFill, kChunkSamples);
  stageSamples_[stage] = total;
  int done = 0;
  while (done < total) {
    const int run = std::min(total - done, kRingSamples - ring.bandPos);
    const float* x = ring.data.data() + ring.bandPos;
    // All stages share one coefficient set and differ only in their state block, offset by stage;
    // each stage runs at half the previous rate.
    BandState* states = states_.data() + stage * kBandsPerStage;
    FilterBands(coefficients_.data(), states, bandCount, x, run);
    ring.bandPos = (ring.bandPos + run) & (kRingSamples - 1);
    done += run;
  }
  ring.bandFill -= total;
}

void BandEngine::ProcessChunk(const float* samples, int count) {
  count = std::clamp(count, 0, kChunkSamples);
  if (count == 0) return;
  rings_[0].Push(samples, count);
  if (meter_) meter_->ProcessChunk(samples, count);
  // Stages decimate in ascending order, so samples new to stage s reach stage s + 1 within the
  // same call.
  for (int s = 0; s + 1 < kStages; ++s) Decimate(s);
  const int bandCount = twelfthOctave_ ? kBandsPerStage : kFirstTwelfth;
  for (int s = 0; s < kStages; ++s) FilterStage(s, bandCount);

  const float alpha = alpha_;
  for (int b = 0; b < kBands; ++b) {
    BandState& st = states_[b];
    // A band whose stage filtered nothing in this chunk keeps its previous power.
    if (st.count > 0) {
      current_[b] = st.energy / static_cast<float>(st.count);
      st.energy = 0.0F;
      st.count = 0;
    }
    // One-pole smoothing with the decay's alpha; the maximum holds the largest smoothed value
    // since Reset.
    smoothed_[b] += (current_[b] - smoothed_[b]) * alpha;
    maximum_[b] = std::max(maximum_[b], smoothed_[b]);
  }
  for (int s = 0; s < kStages; ++s) {
    // Each stage's octave level is taken from its band at kOctaveBand and smoothed both fast and
    // slow.
    const float p = current_[s * kBandsPerStage + kOctaveBand];
    octaveFast_[s] += (p - octaveFast_[s]) * kOctaveFast;
    octaveSlow_[s] += (p - octaveSlow_[s]) * kOctaveSlow;
  }
}

void BandEngine::Publish(ResultRecord& record) {
  if (meter_) meter_->Publish(record);
  for (int s = 0; s < kStages; ++s) {
    // The 1e-20 keeps the log finite at zero power, which reads −140 dB; a power of 1 reads 60 dB.
    record.octaveFastDb[s] = static_cast<float>(10.0 * std::log10(octaveFast_[s] + 1.0e-20) + 60.0);
    record.octaveSlowDb[s] = static_cast<float>(10.0 * std::log10(octaveSlow_[s] + 1.0e-20) + 60.0);
  }
  record.smoothedPower = smoothed_;
  record.maximumPower = maximum_;
}

}  // namespace apps::rm61::reference
