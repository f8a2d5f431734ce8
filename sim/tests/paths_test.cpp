// The loopback paths' signal processing against their truth: convolution,
// fractional delays, room decays and loads, and the scene lines that make them.
#include "sim/paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "sim/scene.h"

namespace sim {
namespace {

std::shared_ptr<Source> Path(const std::string& name, const std::vector<std::string>& words, InputKind kind,
                             std::shared_ptr<Loopback> loopback, uint64_t seed = 1) {
  std::string error;
  auto spec = ParsePath(name, words, error);
  EXPECT_TRUE(spec) << error;
  if (!spec) return nullptr;
  auto source = BuildPath(*spec, kind, InputCalibration{}, seed, std::move(loopback), "test", error);
  EXPECT_TRUE(source) << error;
  return source;
}

std::vector<double> Render(Source& source, int64_t first, size_t count) {
  std::vector<double> out(count);
  // In pieces of odd sizes, as the module renders.
  size_t done = 0;
  while (done < count) {
    const size_t n = std::min<size_t>(count - done, 1000 + done % 37);
    source.Render(first + static_cast<int64_t>(done), out.data() + done, n);
    done += n;
  }
  return out;
}

std::complex<double> Dft(const std::vector<double>& x, double hz, size_t from) {
  std::complex<double> sum = 0;
  for (size_t n = from; n < x.size(); ++n) {
    sum += x[n] * std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(n) / 64000.0);
  }
  return sum;
}

TEST(Convolver, MatchesDirectConvolutionForAnyLength) {
  std::mt19937 random(3);
  std::normal_distribution<float> gauss;
  for (size_t taps : {1u, 100u, 1024u, 1025u, 5000u}) {
    std::vector<float> ir(taps), in(8 * 256);
    for (float& v : ir) v = gauss(random);
    for (float& v : in) v = gauss(random);
    Convolver convolver(ir, 256);
    std::vector<float> out(in.size());
    for (size_t b = 0; b < in.size(); b += 256) convolver.ProcessBlock(in.data() + b, out.data() + b);
    double worst = 0;
    for (size_t n = 0; n < in.size(); ++n) {
      double direct = 0;
      for (size_t k = 0; k < taps && k <= n; ++k) direct += static_cast<double>(ir[k]) * in[n - k];
      worst = std::max(worst, std::abs(direct - out[n]) / std::sqrt(static_cast<double>(taps)));
    }
    EXPECT_LT(worst, 1e-5) << taps << " taps";
  }
}

TEST(Paths, LoudspeakerDelaysByDistanceToAFractionOfAFrame) {
  auto loopback = std::make_shared<Loopback>();
  // A raised-cosine click at frame 5000 of what was played.
  std::vector<float> played(20000, 0.0f);
  for (int i = -20; i <= 20; ++i) played[5000 + i] = 0.5f * (1 + std::cos(std::numbers::pi * i / 21.0)) / 2;
  loopback->Mix(0, played.data(), played.data(), played.size());
  auto electrical = Path("loopback", {"electrical", "1", "V"}, InputKind::kLine, loopback);
  for (double metres : {0.05, 1.0, 3.45, 17.123}) {
    auto speaker = Path("loopback", {"speaker", "94", "dB", "at", std::to_string(metres), "m", "invert"},
                        InputKind::kMicrophone, loopback);
    const auto e = Render(*electrical, 0, 10000);
    const auto s = Render(*speaker, 0, 10000);
    auto centroid = [](const std::vector<double>& x) {
      double sum = 0, weighted = 0;
      for (size_t n = 0; n < x.size(); ++n) {
        sum += x[n] * x[n];
        weighted += x[n] * x[n] * static_cast<double>(n);
      }
      return weighted / sum;
    };
    const double truth = metres / 344.96 * 64000;
    EXPECT_NEAR(centroid(s) - centroid(e), truth, 0.01) << metres << " m";
    std::printf("%g m: delay %.5f frames, truth %.5f\n", metres, centroid(s) - centroid(e), truth);
    // Inverted, and the level falls with distance: 94 dB at 1 m is 1.0024 Pa,
    // 50.12 mV at the microphone, 0.02506 of full scale RMS.
    double peakE = 0, peakS = 0;
    for (double v : e) peakE = std::max(peakE, std::abs(v));
    for (double v : s) peakS = std::abs(v) > std::abs(peakS) ? v : peakS;
    EXPECT_LT(peakS, 0);
    EXPECT_NEAR(peakE, 0.5 * 0.5 * std::numbers::sqrt2, 1e-6);
    EXPECT_NEAR(-peakS * metres, 0.5 * 0.025059 * std::numbers::sqrt2, 0.5 * 0.025059 * 0.01);
  }
}

// A loudspeaker's upper roll-off: "lowpass F Hz" follows a second-order
// Butterworth (bilinear, corner prewarped) on any path, inverted or not.
TEST(Paths, LowpassRollsOffAsAButterworthOfSecondOrder) {
  auto loopback = std::make_shared<Loopback>();
  const double cornerHz = 6000;
  for (double hz : {1000.0, 6000.0, 12000.0}) {
    std::vector<float> played(30000);
    for (size_t n = 0; n < played.size(); ++n) {
      played[n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / 64000.0));
    }
    loopback->Mix(0, played.data(), played.data(), played.size());
    auto straight = Path("loopback", {"electrical", "1", "V"}, InputKind::kLine, loopback);
    auto rolled = Path("loopback", {"electrical", "1", "V", "invert", "lowpass", "6", "kHz"}, InputKind::kLine, loopback);
    const auto a = Render(*straight, 0, 20000);
    const auto b = Render(*rolled, 0, 20000);
    const double ratio = std::abs(Dft(b, hz, 4000)) / std::abs(Dft(a, hz, 4000));
    const double t = std::tan(std::numbers::pi * hz / 64000.0) / std::tan(std::numbers::pi * cornerHz / 64000.0);
    EXPECT_NEAR(ratio, 1.0 / std::sqrt(1.0 + t * t * t * t), 1e-4) << hz << " Hz";
    // Inverted: the 1 kHz tone comes back with its sign turned (-180 deg less
    // the filter's phase lag, under 30 deg there).
    if (hz == 1000.0) EXPECT_GT(std::abs(std::arg(Dft(b, hz, 4000) / Dft(a, hz, 4000))), 2.6);
  }
  std::string error;
  EXPECT_FALSE(ParsePath("loopback", {"electrical", "1", "V", "lowpass", "20", "Hz"}, error));
  EXPECT_NE(error.find("low-pass corner"), std::string::npos) << error;
}

TEST(Paths, RoomDecaysSixtyDecibelsInItsReverberationTime) {
  // Pink noise played for 2 s and stopped; the Schroeder-integrated decay of
  // what the microphone hears, averaged over eight runs (independent noise,
  // and rooms of the same times with their own tails), as a room measurement
  // averages decays, falls 60 dB in the room's
  // reverberation time.
  for (double rt : {1.0}) {
    std::vector<double> energy;
    for (int run = 0; run < 8; ++run) {
      auto loopback = std::make_shared<Loopback>();
      PinkNoiseSource pink(0.3, 7 + static_cast<uint64_t>(run));
      std::vector<double> noise(2 * 64000);
      pink.Render(0, noise.data(), noise.size());
      std::vector<float> played(noise.begin(), noise.end());
      loopback->Mix(0, played.data(), played.data(), played.size());
      auto room = Path("loopback", {"speaker", "94", "dB", "at", "4", "m", "room", std::to_string(rt), "s"},
                       InputKind::kMicrophone, loopback, 1 + static_cast<uint64_t>(run));
      const auto heard = Render(*room, 0, static_cast<size_t>((2.0 + 1.4 * rt) * 64000));
      // After the stop and the 742-frame flight time, backwards integration.
      const size_t stop = 2 * 64000 + 743;
      energy.resize(heard.size() - stop, 0.0);
      double sum = 0;
      for (size_t i = energy.size(); i-- > 0;) {
        sum += heard[stop + i] * heard[stop + i];
        energy[i] += sum;
      }
    }
    // Straight-line fit of the decay between -5 and -35 dB.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (size_t i = 0; i < energy.size(); ++i) {
      const double db = 10 * std::log10(energy[i] / energy[0]);
      if (db > -5 || db < -35) continue;
      const double t = static_cast<double>(i) / 64000;
      sx += t, sy += db, sxx += t * t, sxy += t * db, ++n;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    EXPECT_NEAR(-60.0 / slope, rt, 0.02 * rt) << "decay " << slope << " dB/s";
    std::printf("room of %.1f s: decay %.2f dB/s, reverberation time %.4f s\n", rt, slope, -60.0 / slope);
  }
}

TEST(Paths, RoomTailHasEachBandsTime) {
  const std::array<double, kRoomBands> times{2.0, 1.6, 1.2, 1.0, 0.9, 0.7, 0.5};
  const auto tail = MakeRoomTail(times, 1.0, 5);
  double energy = 0;
  for (float v : tail) energy += static_cast<double>(v) * v;
  EXPECT_NEAR(energy, 1.0, 1e-3);
  EXPECT_GE(tail.size(), static_cast<size_t>(1.2 * 2.0 * 64000));
}

TEST(Paths, LoadsDivideAsTheirImpedanceTells) {
  auto loopback = std::make_shared<Loopback>();
  // A resistor: the ratio exactly.
  auto resistor = Path("loopback", {"load", "8", "ohm", "ref", "100", "ohm", "1", "V"}, InputKind::kLine, loopback);
  auto drive = Path("loopback", {"electrical", "1", "V"}, InputKind::kLine, loopback);
  std::vector<float> played(64000);
  for (size_t n = 0; n < played.size(); ++n) played[n] = 0.5f * static_cast<float>(std::sin(0.01 * n));
  loopback->Mix(0, played.data(), played.data(), played.size());
  const auto r = Render(*resistor, 0, 64000);
  const auto d = Render(*drive, 0, 64000);
  for (size_t n = 0; n < r.size(); n += 997) EXPECT_NEAR(r[n], d[n] * 8.0 / 108.0, 1e-12);
  std::complex<double> z;
  ASSERT_TRUE(LoadImpedance(*resistor, 1000, z));
  EXPECT_EQ(z, std::complex<double>(8.0));

  // A loudspeaker: the divided voltage of sines at fs, 2 fs and 1 kHz gives
  // back the model's impedance.
  const SpeakerModel model{6.2, 0.0005, 55.0, 0.45, 4.0};
  auto speaker = Path("loopback",
                      {"load", "speaker", "re", "6.2", "ohm", "le", "0.5", "mH", "fs", "55", "Hz", "qes", "0.45",
                       "qms", "4", "ref", "10", "ohm", "1", "V"},
                      InputKind::kLine, loopback);
  for (double hz : {55.0, 110.0, 1000.0}) {
    auto sine = std::make_shared<Loopback>();
    std::vector<float> tone(3 * 64000);
    for (size_t n = 0; n < tone.size(); ++n) tone[n] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * n / 64000));
    sine->Mix(0, tone.data(), tone.data(), tone.size());
    auto load = Path("loopback",
                     {"load", "speaker", "re", "6.2", "ohm", "le", "0.5", "mH", "fs", "55", "Hz", "qes", "0.45",
                      "qms", "4", "ref", "10", "ohm", "1", "V"},
                     InputKind::kLine, sine);
    auto in = Path("loopback", {"electrical", "1", "V"}, InputKind::kLine, sine);
    // Whole periods from 1 s on, when the resonance has settled.
    const size_t period = static_cast<size_t>(std::llround(64000 / hz * std::round(hz)));
    const auto v2 = Render(*load, 0, 64000 + period);
    const auto v1 = Render(*in, 0, 64000 + period);
    const std::complex<double> h = Dft(v2, hz, 64000) / Dft(v1, hz, 64000);
    const std::complex<double> measured = 10.0 * h / (1.0 - h);
    const std::complex<double> truth = SpeakerImpedance(model, hz);
    std::printf("%g Hz: |Z| %.4f ohm, phase %.4f rad; model %.4f ohm, %.4f rad\n", hz, std::abs(measured),
                std::arg(measured), std::abs(truth), std::arg(truth));
    EXPECT_NEAR(std::abs(measured), std::abs(truth), 0.001 * std::abs(truth)) << hz << " Hz";
    EXPECT_NEAR(std::arg(measured), std::arg(truth), 0.001) << hz << " Hz";
    std::complex<double> stated;
    ASSERT_TRUE(LoadImpedance(*speaker, hz, stated));
    EXPECT_NEAR(std::abs(stated), std::abs(truth), 0.002 * std::abs(truth)) << hz << " Hz";
  }
  // Re + Res at resonance: 6.2 + 6.2 * 4 / 0.45.
  EXPECT_NEAR(std::abs(SpeakerImpedance(model, 55.0)), std::hypot(6.2 + 6.2 * 4 / 0.45, 2 * std::numbers::pi * 55 * 0.0005), 1e-9);
}

TEST(Paths, StipaSourceCarriesItsLevelAndTruth) {
  // 70 dB SPL at 50 mV/Pa and 2 V full scale: -56.02 dB re full scale,
  // signal and noise together, over 2^18 frames (a quarter of the carriers' period).
  for (const char* m : {"1", "0.5"}) {
    auto level = Path("stipa", {"70", "dB", "m", m}, InputKind::kMicrophone, nullptr);
    const auto x = Render(*level, 0, size_t{1} << 18);
    double sum = 0;
    for (double v : x) sum += v * v;
    std::printf("STIPA of 70 dB SPL, m %s: %.3f dB re full scale\n", m, 10 * std::log10(sum / x.size()));
    EXPECT_NEAR(10 * std::log10(sum / x.size()), -56.02, 0.3) << "m " << m;
  }
  auto stipa = Path("stipa", {"70", "dB", "m", "0.5"}, InputKind::kMicrophone, nullptr);
  const std::string truth = PathTruth(*stipa);
  EXPECT_NE(truth.find("modulation transfer 0.5000 by noise"), std::string::npos) << truth;
  EXPECT_NE(truth.find("125 Hz 0.5000 0.5000"), std::string::npos) << truth;
}

TEST(Paths, SceneLinesAndTheirErrors) {
  std::string error;
  auto scene = OpenSceneText(
      "mic 1: loopback speaker 94 dB at 3.45 m room 1.2 1.1 1.0 1.0 0.9 0.8 0.7 s noise 30 dB\n"
      "line 2: loopback electrical 1 V right\n"
      "input 0x0990 channel 2: loopback load 8 ohm ref 100 ohm 1 V\n"
      "mic 2: stipa 65 dB rt 0.8 s\n",
      "paths", error);
  ASSERT_TRUE(scene) << error;
  const std::string truth = LivePathTruth();
  EXPECT_NE(truth.find("line 1: loudspeaker path from the left channel: delay 640.0742 frames"), std::string::npos)
      << truth;
  EXPECT_NE(truth.find("line 3: load path from the left channel: 8 ohm behind 100 ohm, ratio 0.07407407"),
            std::string::npos) << truth;
  EXPECT_NE(truth.find("125 Hz 1.200"), std::string::npos) << truth;

  const struct {
    const char* line;
    const char* error;
  } kBad[] = {
      {"mic 1: loopback", "x:1: loopback needs its path: electrical, speaker or load"},
      {"mic 1: loopback speaker 94 dB", "x:1: a loudspeaker path needs its distance (at D m)"},
      {"mic 1: loopback speaker 94 dB at 400 m", "x:1: the distance must lie between 0.01 and 300"},
      {"mic 1: loopback speaker 94 dB at 3 m room 1 2 s", "x:1: a room takes one reverberation time, or seven (125 Hz to 8 kHz)"},
      {"line 2: loopback electrical 94 dB", "x:1: dB SPL is no level for a line input; it takes V, mV, dBV, dBu or dBFS"},
      {"line 2: loopback load speaker re 6 ohm 1 V", "x:1: a loudspeaker load needs re, le, fs, qes and qms"},
      {"line 2: loopback load 8 ohm 1 V sideways", "x:1: unexpected \"sideways\" after the loopback path"},
      {"mic 1: stipa 70 dB m 2", "x:1: the modulation transfer m must lie between 0.01 and 1"},
  };
  for (const auto& bad : kBad) {
    EXPECT_FALSE(OpenSceneText(bad.line, "x", error)) << bad.line;
    EXPECT_EQ(error, bad.error);
  }
}

}  // namespace
}  // namespace sim
