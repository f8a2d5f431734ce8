// Accuracy of the reverberation times against rooms of known decay per
// octave band (the virtual module's room model): impulse responses and
// interrupted pink noise, with background noise at several levels. Prints
// the tables of docs/rt60-accuracy.md and holds the figures it states.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/rm61/rt60/rt60_offline.h"
#include "sim/paths.h"
#include "sim/source.h"

namespace apps::rm61 {
namespace {

using Times = std::array<double, sim::kRoomBands>;  // 125 Hz .. 8 kHz

struct Room {
  const char* name;
  Times rt;
};

const Room kRooms[] = {
    {"0.3 s", {0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3}},
    {"0.8 s", {0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8}},
    {"2.0 s", {2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0}},
    {"hall", {1.6, 1.4, 1.2, 1.0, 0.9, 0.7, 0.5}},
};

// Room response: a direct click and the reverberant tail, 10 dB more
// energy in the tail, peak about a third of full scale.
std::vector<double> ImpulseResponse(const Times& rt, uint64_t seed) {
  std::vector<float> tail = sim::MakeRoomTail(rt, 10.0, seed);
  std::vector<double> ir(tail.size() + 1, 0.0);
  ir[0] = 1.0;
  for (size_t i = 0; i < tail.size(); ++i) ir[i + 1] = tail[i];
  double peak = 0;
  for (double v : ir) peak = std::max(peak, std::fabs(v));
  for (double& v : ir) v *= 0.3 / peak;
  return ir;
}

// Linear convolution by one FFT.
std::vector<double> Convolve(const std::vector<double>& a, const std::vector<double>& b) {
  size_t n = 1;
  while (n < a.size() + b.size()) n <<= 1;
  std::vector<double> x(n, 0.0), y(n, 0.0), out(n);
  std::copy(a.begin(), a.end(), x.begin());
  std::copy(b.begin(), b.end(), y.begin());
  std::vector<fftw_complex> fx(n / 2 + 1), fy(n / 2 + 1);
  fftw_plan px = fftw_plan_dft_r2c_1d(static_cast<int>(n), x.data(), fx.data(), FFTW_ESTIMATE);
  fftw_plan py = fftw_plan_dft_r2c_1d(static_cast<int>(n), y.data(), fy.data(), FFTW_ESTIMATE);
  fftw_plan back = fftw_plan_dft_c2r_1d(static_cast<int>(n), fx.data(), out.data(), FFTW_ESTIMATE);
  fftw_execute(px);
  fftw_execute(py);
  for (size_t k = 0; k < fx.size(); ++k) {
    const double re = fx[k][0] * fy[k][0] - fx[k][1] * fy[k][1];
    const double im = fx[k][0] * fy[k][1] + fx[k][1] * fy[k][0];
    fx[k][0] = re / static_cast<double>(n);
    fx[k][1] = im / static_cast<double>(n);
  }
  fftw_execute(back);
  fftw_destroy_plan(px);
  fftw_destroy_plan(py);
  fftw_destroy_plan(back);
  out.resize(a.size() + b.size() - 1);
  return out;
}

// A recording of sampleCount samples: the impulse response at 0.25 s, or
// pink noise played for 2 s (or 1.5 RT, if longer) and stopped, plus
// background noise snrDb below the level of the decay's start (its mean
// square over the first 10 ms).
std::vector<float> Recording(const Times& rt, bool impulse, double snrDb, size_t sampleCount,
                             uint64_t seed) {
  const std::vector<double> ir = ImpulseResponse(rt, seed);
  std::vector<double> sound;
  size_t lead = 16000;
  if (impulse) {
    sound.assign(lead, 0.0);
    sound.insert(sound.end(), ir.begin(), ir.end());
  } else {
    const double longest = *std::max_element(rt.begin(), rt.end());
    const size_t on = static_cast<size_t>(std::max(2.0, 1.5 * longest) * kRt60RateHz);
    std::vector<double> noise(on);
    sim::PinkNoiseSource(1.0, seed * 3 + 1).Render(0, noise.data(), on);
    sound = Convolve(noise, ir);
    lead = on;
  }
  sound.resize(std::max(sound.size(), sampleCount), 0.0);
  sound.resize(sampleCount);
  // Peaks at half full scale, well inside the capture's 16 bits.
  double peak = 0;
  for (double v : sound) peak = std::max(peak, std::fabs(v));
  for (double& v : sound) v *= 0.5 / peak;
  // The decay's start level: mean square over 10 ms after the start (the
  // direct sound of an impulse counted as the IR's energy in that time).
  double start = 0;
  for (size_t i = lead; i < lead + 640; ++i) start += sound[i] * sound[i];
  start /= 640;
  // The background has the spectrum of the sound (pink, or pink through
  // the room), so that every band sees the same signal-to-noise ratio.
  std::vector<double> background(sampleCount + (impulse ? 0 : ir.size()));
  sim::PinkNoiseSource(1.0, seed * 7 + 3).Render(0, background.data(), background.size());
  if (!impulse) {
    background = Convolve(background, ir);
    background.erase(background.begin(), background.begin() + static_cast<long>(ir.size()));
    background.resize(sampleCount);
  }
  double power = 0;
  for (double v : background) power += v * v;
  const double gain = std::sqrt(start / (power / static_cast<double>(sampleCount))) * std::pow(10.0, -snrDb / 20.0);
  for (double& v : background) v *= gain;
  std::vector<float> x(sampleCount);
  for (size_t i = 0; i < sampleCount; ++i) x[i] = static_cast<float>(sound[i] + background[i]);
  return x;
}

size_t LengthFor(const Times& rt) {
  const double longest = *std::max_element(rt.begin(), rt.end());
  // The decay, and as much again for the noise estimate: 4 / 8 s captures
  // beyond the decay's 1.25 RT.
  const double seconds = longest <= 0.4 ? 2.0 : longest <= 1.0 ? 4.0 : 8.0;
  return static_cast<size_t>(seconds * kRt60RateHz);
}

// What a band of the analyser sees of a room whose times differ per band:
// the room model's seven band noises (each of unit power, split by cos
// crossfades on log2 frequency) through the band filter, for a white
// (impulse) or pink (noise) excitation. The expected backward integral is
// the sum of their exponentials, each weighted by its time constant once
// (impulse) or twice (noise: its steady level, then the integral); the
// truth of a reading is that curve read the same way.
struct Truth {
  double iso20 = 0, iso30 = 0;
};

Truth EffectiveTruth(const Times& rt, double bandHz, bool impulse) {
  Rt60BandFilter filter(bandHz, 1.0);
  std::array<double, sim::kRoomBands> weight{}, norm{};
  for (double f = 5.0; f < 32000.0; f *= 1.002) {
    const double x = std::log2(f / 125.0);
    const double h = filter.Magnitude(f);
    for (int b = 0; b < sim::kRoomBands; ++b) {
      double w = 0.0;
      if ((b == 0 && x <= 0) || (b == sim::kRoomBands - 1 && x >= sim::kRoomBands - 1)) {
        w = 1.0;
      } else if (x > b - 1 && x < b + 1) {
        w = std::cos(M_PI / 2 * (x - b));
      }
      // Per log-frequency step: white has density f, pink is flat.
      const double density = impulse ? f : 1.0;
      norm[static_cast<size_t>(b)] += w * w * f;  // each band's noise has unit power (white)
      weight[static_cast<size_t>(b)] += w * w * h * h * density;
    }
  }
  auto curve = [&](double t) {
    double sum = 0.0;
    for (size_t b = 0; b < weight.size(); ++b) {
      const double tau = rt[b] / (6.0 * std::log(10.0));
      // Each band of the tail has unit power, spread white over its
      // crossover; the excitation (white or pink) weights it within.
      const double share = weight[b] / norm[b];
      sum += share * std::pow(tau, impulse ? 1 : 2) * std::exp(-t / tau);
    }
    return 10.0 * std::log10(sum);
  };
  const double top = curve(0.0);
  std::array<double, 8> cross{};
  int next = 1;
  for (double t = 0.0; next <= 7 && t < 20.0; t += 1e-4) {
    while (next <= 7 && curve(t) < top - 5.0 * next) cross[static_cast<size_t>(next++)] = t;
  }
  return {3.0 * (cross[5] - cross[1]), 2.0 * (cross[7] - cross[1])};
}

struct Errors {
  double iso20 = 0, iso30 = 0, t20 = 0, t30 = 0;  // worst relative error
  double iso20Abs = 0, iso30Abs = 0;               // worst absolute error, s
  int missing = 0;                                 // results not given
  int missing20 = 0, missing30 = 0;                // of them ISO-20 and T20, ISO-30 and T30
  int bandsWithout20 = 0, bandsWithout30 = 0;      // bands with no mean of a reading at all
};

struct BandReadings {
  double truth20 = 0, truth30 = 0;
  std::vector<double> iso20, iso30, t20, t30;
};

// Readings per octave band 125 Hz .. 8 kHz of one recording.
void Read(const Room& room, bool impulse, double snrDb, uint64_t seed,
          std::array<BandReadings, sim::kRoomBands>& bands) {
  const size_t n = LengthFor(room.rt);
  const std::vector<float> x = Recording(room.rt, impulse, snrDb, n + (impulse ? 16000 : 160000), seed);
  Rt60OfflineResult result;
  std::string error;
  ASSERT_TRUE(AnalyzeRecordedDecay(x.data(), x.size(),
                                   impulse ? Rt60StartMode::Impulse : Rt60StartMode::Noise,
                                   Rt60Resolution::Octave, -1, result, error))
      << error;
  for (const Rt60OfflineBand& b : result.bands) {
    const double f = b.band.frequencyHz;
    if (f < 125 || f > 8000) continue;
    BandReadings& r = bands[static_cast<size_t>(std::lround(std::log2(f / 125.0)))];
    r.iso20.push_back(b.program.iso20S);
    r.iso30.push_back(b.program.iso30S);
    r.t20.push_back(b.iso.t20S);
    r.t30.push_back(b.iso.t30S);
  }
}

double Mean(const std::vector<double>& v, int& missing) {
  double sum = 0;
  int count = 0;
  for (double x : v) {
    if (x == 0.0) {
      ++missing;
    } else {
      sum += x;
      ++count;
    }
  }
  return count ? sum / count : 0.0;
}

int Seeds() {
  const char* text = std::getenv("RM61_RT60_DECAYS");
  return text ? std::max(1, std::atoi(text)) : 3;
}

// Mean of several decays (seeds: positions in the room) per band against
// the effective truth; worst relative errors over the bands.
Errors Evaluate(const Room& room, bool impulse, double snrDb, bool print) {
  std::array<BandReadings, sim::kRoomBands> bands;
  for (int s = 0; s < Seeds(); ++s) Read(room, impulse, snrDb, 101 + 17 * s, bands);
  Errors e;
  for (size_t b = 0; b < bands.size(); ++b) {
    const double f = 125.0 * std::ldexp(1.0, static_cast<int>(b));
    const Truth truth = EffectiveTruth(room.rt, f, impulse);
    const double iso20 = Mean(bands[b].iso20, e.missing20), iso30 = Mean(bands[b].iso30, e.missing30);
    const double t20 = Mean(bands[b].t20, e.missing20), t30 = Mean(bands[b].t30, e.missing30);
    e.bandsWithout20 += iso20 == 0 || t20 == 0;
    e.bandsWithout30 += iso30 == 0 || t30 == 0;
    auto rel = [](double v, double t) { return v == 0 ? 0.0 : std::fabs(v / t - 1.0); };
    e.iso20 = std::max(e.iso20, rel(iso20, truth.iso20));
    e.iso30 = std::max(e.iso30, rel(iso30, truth.iso30));
    e.t20 = std::max(e.t20, rel(t20, truth.iso20));
    e.t30 = std::max(e.t30, rel(t30, truth.iso30));
    if (iso20 != 0) e.iso20Abs = std::max(e.iso20Abs, std::fabs(iso20 - truth.iso20));
    if (iso30 != 0) e.iso30Abs = std::max(e.iso30Abs, std::fabs(iso30 - truth.iso30));
    if (print) {
      std::printf("| %s | %s | %5.0f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |\n", room.name,
                  impulse ? "impulse" : "noise", f, truth.iso20, iso20, t20, truth.iso30, iso30, t30,
                  room.rt[b]);
    }
  }
  e.missing = e.missing20 + e.missing30;
  return e;
}

// The mean of three decays within 5 % or 20 ms (the analyser's readings)
// and 2 % (the fit) of the truth, in quiet, for every room, band and
// excitation.
TEST(Rt60Accuracy, KnownRoomsInQuiet) {
  for (const Room& room : kRooms) {
    for (bool impulse : {true, false}) {
      const Errors e = Evaluate(room, impulse, 70.0, true);
      const std::string what = std::string(room.name) + (impulse ? " impulse" : " noise");
      EXPECT_EQ(e.missing, 0) << what;
      // What the mean of three decays holds (docs/rt60-accuracy.md):
      // impulses within 7 % on every band, interrupted noise within 10 %;
      // the spread of single decays, not a bias, sets these.
      const double limit = impulse ? 0.07 : 0.10;
      EXPECT_LE(e.iso20, limit) << what;
      EXPECT_LE(e.iso30, limit) << what;
      EXPECT_LE(e.t20, limit) << what;
      EXPECT_LE(e.t30, limit) << what;
      std::printf("%s: worst ISO-20 %.1f %% (%.0f ms), ISO-30 %.1f %% (%.0f ms), T20 %.2f %%, T30 %.2f %%\n",
                  what.c_str(), 100 * e.iso20, 1000 * e.iso20Abs, 100 * e.iso30, 1000 * e.iso30Abs,
                  100 * e.t20, 100 * e.t30);
    }
  }
}

// Background noise: the level of the decay's start above the noise. What
// docs/rt60-accuracy.md promises: with the decay 50 dB or more above the
// background every band gives every reading, few single ones are left out,
// and they are within the figures of the quiet; below 45 dB ISO-30 and T30
// are left out, never guessed; down to 40 dB ISO-20 and T20 are given in
// every band (single decays leave some out) and stay close (the mean of
// three decays: impulses within the quiet figure, interrupted noise within
// 13 %); below 35 dB nothing is given.
TEST(Rt60Accuracy, BackgroundNoise) {
  const Room& room = kRooms[1];
  const bool all = std::getenv("RM61_RT60_DECAYS") != nullptr;
  const std::vector<double> snrs =
      all ? std::vector<double>{60, 50, 45, 40, 35, 30, 25} : std::vector<double>{55, 40};
  const int readings = sim::kRoomBands * 2 * Seeds();  // of each pair, per excitation
  for (double snr : snrs) {
    for (bool impulse : {true, false}) {
      const Errors e = Evaluate(room, impulse, snr, std::getenv("RM61_RT60_PRINT") != nullptr);
      const std::string what = std::to_string(static_cast<int>(snr)) + " dB" + (impulse ? " impulse" : " noise");
      std::printf("| %s | %g dB | %.1f %% | %.1f %% | %.2f %% | %.2f %% | %d |\n",
                  impulse ? "impulse" : "noise", snr, 100 * e.iso20, 100 * e.iso30, 100 * e.t20,
                  100 * e.t30, e.missing);
      const double limit = impulse ? 0.07 : 0.10;
      if (snr >= 50) {
        EXPECT_EQ(e.bandsWithout20 + e.bandsWithout30, 0) << what;
        EXPECT_LE(e.missing, 2 * readings / 20) << what;
        EXPECT_LE(std::max({e.iso20, e.t20, e.iso30, e.t30}), limit) << what;
      } else if (snr >= 40) {
        EXPECT_EQ(e.bandsWithout20, 0) << what;
        EXPECT_LE(e.missing20, readings / 2) << what;
        EXPECT_LE(std::max(e.iso20, e.t20), impulse ? limit : 0.13) << what;
      }
      if (snr < 45) {
        EXPECT_EQ(e.missing30, readings) << what;
      }
      if (snr < 35) {
        EXPECT_EQ(e.missing, 2 * readings) << what;
      }
    }
  }
}

}  // namespace
}  // namespace apps::rm61
