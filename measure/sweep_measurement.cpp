// A sweep measurement from its recording.
#include "measure/sweep_measurement.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "measure/roomir.h"

namespace measure {

namespace {
constexpr double kRate = 64000.0;
constexpr double kLatencyS = 0.5;  // the longest the player's output may take to arrive
constexpr double kLeadS = 0.05;    // segments start this long before the sweep
}  // namespace

double SweepPlan::PeriodS() const {
  const ExpSweep s(sweep);
  return std::ceil((s.LengthS() + tailS) * 100.0 - 1e-9) / 100.0;
}

SweepResult AnalyzeSweepRecording(const float* ch1, const float* ch2, size_t frames, size_t playStartFrame,
                                  const SweepPlan& plan, double irLengthS) {
  SweepResult r;
  const ExpSweep sweep(plan.sweep);
  const double amplitude = std::pow(10.0, plan.levelDbfs / 20.0);
  const size_t lead = static_cast<size_t>(kLeadS * kRate);
  const size_t segment = static_cast<size_t>(std::ceil((sweep.LengthS() + plan.tailS) * kRate)) + lead;
  const double period = plan.PeriodS() * kRate;
  const float* reference = ch2 ? ch2 : ch1;

  // Where the first sweep arrives: the peak of the reference's response
  // to a sweep assumed to start with the player.
  const size_t coarseFrames =
      std::min(segment + static_cast<size_t>(kLatencyS * kRate), frames > playStartFrame ? frames - playStartFrame : 0);
  if (coarseFrames < segment) {
    r.error = "the recording is shorter than the sweep and its tail";
    return r;
  }
  {
    SweepDeconvolver coarse(sweep, kRate, coarseFrames);
    std::vector<std::complex<double>> h(coarse.Bins(), 0.0);
    coarse.Accumulate(reference + playStartFrame, 1, coarseFrames, h);
    std::vector<double> ir;
    coarse.ImpulseResponse(h, 0.0, ir);
    size_t peak = 0;
    const size_t search = std::min(ir.size(), static_cast<size_t>((kLatencyS + 0.1) * kRate));
    for (size_t i = 0; i < search; ++i) {
      if (std::fabs(ir[i]) > std::fabs(ir[peak])) peak = i;
    }
    r.startFrame = static_cast<double>(playStartFrame + peak);
  }

  SweepDeconvolver d(sweep, kRate, segment);
  std::vector<std::complex<double>> h1, h2;
  // Deconvolves every sweep with the reference placed where it sounds on a
  // player clock of 1 + drift; sums into h1 and h2.
  auto pass = [&](double drift, int sweeps) -> bool {
    h1.assign(d.Bins(), 0.0);
    h2.assign(d.Bins(), 0.0);
    for (int k = 0; k < sweeps; ++k) {
      const double start = r.startFrame + static_cast<double>(k) * period / (1.0 + drift) - static_cast<double>(lead);
      if (start < 0) return false;
      const size_t first = static_cast<size_t>(std::floor(start));
      if (first + segment > frames) return false;
      d.SetReference((static_cast<double>(lead) + (start - static_cast<double>(first))) / kRate, 1.0 + drift);
      d.Accumulate(ch1 + first, 1, segment, h1);
      if (ch2) d.Accumulate(ch2 + first, 1, segment, h2);
    }
    const double scale = 1.0 / (amplitude * sweeps);
    for (auto& v : h1) v *= scale;
    for (auto& v : h2) v *= scale;
    return true;
  };
  // The first sweep alone first: sweeps averaged on a wrong clock would
  // smear the reference's phase.
  if (!pass(0.0, ch2 ? 1 : plan.sweeps)) {
    r.error = "the recording does not hold every sweep and its tail";
    return r;
  }
  double advanceS = -static_cast<double>(kIrTimeZeroFrame) / kRate;  // without a reference: time zero at the sweep's found start
  const double low = std::max(sweep.StartHz() * std::pow(2.0, 1.0 / 3.0), 40.0);
  const double high = std::min(sweep.EndHz() / std::pow(2.0, 1.0 / 6.0), 0.45 * kRate);
  if (ch2) {
    ReferenceFit fit = FitReference(h2, d.Size(), kRate, sweep, low, high);
    if (!fit.ok) {
      r.error = "the electrical reference on channel 2 holds no sweep";
      return r;
    }
    r.driftPpm = fit.driftPpm;
    // All sweeps with the drift out, its remainder taken out too; the last
    // residual shows how well it went.
    for (int round = 0; round < 2; ++round) {
      if (!pass(r.driftPpm * 1e-6, plan.sweeps)) {
        r.error = "the recording does not hold every sweep and its tail";
        return r;
      }
      fit = FitReference(h2, d.Size(), kRate, sweep, low, high);
      if (round == 0) r.driftPpm += fit.driftPpm;
    }
    r.residualDriftPpm = fit.driftPpm;
    r.referenceResidualRad = fit.residualRad;
    r.referenced = true;
    advanceS = fit.delayS - static_cast<double>(kIrTimeZeroFrame) / kRate;
    {
      // Above 1 kHz (a Hann taper from 500 Hz) the reference's response is
      // a pulse of well under 5 ms.
      std::vector<std::complex<double>> high(h2);
      for (size_t k = 0; k < high.size(); ++k) {
        const double f = static_cast<double>(k) * kRate / static_cast<double>(d.Size());
        high[k] *= f >= 1000.0 ? 1.0 : f <= 500.0 ? 0.0 : 0.5 * (1.0 - std::cos(std::numbers::pi * (f - 500.0) / 500.0));
      }
      std::vector<double> ref;
      d.ImpulseResponse(high, fit.delayS, ref);
      const size_t near = static_cast<size_t>(0.005 * kRate);
      double inside = 0.0, outside = 0.0;
      for (size_t i = 0; i < ref.size(); ++i) {
        const bool close = i < near || i + near > ref.size();
        (close ? inside : outside) += ref[i] * ref[i];
      }
      r.referenceSpreadDb = outside > 0 ? 10.0 * std::log10(outside / (inside + outside)) : -300.0;
    }
    const size_t k1 = static_cast<size_t>(1000.0 * static_cast<double>(d.Size()) / kRate);
    r.referenceGain = std::abs(h2[std::min(k1, h2.size() - 1)]);
  }
  std::vector<double> circular;
  d.ImpulseResponse(h1, advanceS + static_cast<double>(kIrTimeZeroFrame) / kRate, circular);  // time zero at index 0
  r.harmonics = SeparateHarmonics(circular, kRate, sweep);
  const size_t length = std::min(static_cast<size_t>(irLengthS * kRate), circular.size() / 2);
  r.timeZeroFrame = kIrTimeZeroFrame;
  r.ir.resize(length);
  for (size_t i = 0; i < length; ++i) {
    r.ir[i] = circular[(i + circular.size() - kIrTimeZeroFrame) % circular.size()];
  }
  // Peak-to-noise of the broadband response by its noise floor.
  const size_t onset = FindOnset(r.ir);
  std::vector<double> e(r.ir.size() - onset);
  for (size_t i = 0; i < e.size(); ++i) e[i] = r.ir[onset + i] * r.ir[onset + i];
  const NoiseFloor nf = FindNoiseFloor(e.data(), e.size(), kRate);
  double peak = 0.0;
  for (double v : e) peak = std::max(peak, v);
  const double noise = nf.ok ? nf.noise : e.empty() ? 0.0 : e.back();
  r.peakToNoiseDb = noise > 0 && peak > 0 ? 10.0 * std::log10(peak / noise) : 200.0;
  r.ok = true;
  return r;
}

}  // namespace measure
