// Tests of the virtual module's signal sources: true levels, band shapes,
// and that each source is a function of the frame number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

#include "measure/wavfile.h"
#include "sim/source.h"

namespace {

std::vector<double> Render(sim::Source& source, int64_t first, size_t count) {
  std::vector<double> out(count);
  source.Render(first, out.data(), count);
  return out;
}

double Rms(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  return std::sqrt(sum / static_cast<double>(v.size()));
}

double Db(double ratio) { return 20.0 * std::log10(ratio); }

// Power per frequency bin (Hz resolution 64000 / segment), Welch's method
// with a Hann window over segments of 2^16 frames that overlap by half.
std::vector<double> PowerSpectrum(const std::vector<double>& x) {
  const size_t n = size_t{1} << 16;
  std::vector<double> power(n / 2 + 1, 0.0);
  std::vector<double> window(n);
  double windowPower = 0;
  for (size_t i = 0; i < n; ++i) {
    window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / n);
    windowPower += window[i] * window[i];
  }
  int segments = 0;
  for (size_t start = 0; start + n <= x.size(); start += n / 2, ++segments) {
    std::vector<double> data(2 * n, 0.0);
    for (size_t i = 0; i < n; ++i) data[2 * i] = x[start + i] * window[i];
    sim::Fft(data, false);
    for (size_t k = 0; k <= n / 2; ++k) {
      const double p = data[2 * k] * data[2 * k] + data[2 * k + 1] * data[2 * k + 1];
      power[k] += (k == 0 || k == n / 2 ? 1.0 : 2.0) * p;
    }
  }
  // Scaled so that the bins add up to the mean square.
  for (double& p : power) p /= segments * windowPower * static_cast<double>(n);
  return power;
}

double BandPower(const std::vector<double>& power, double lowHz, double highHz) {
  const double binHz = 64000.0 / static_cast<double>(2 * (power.size() - 1));
  double sum = 0;
  for (size_t k = 0; k < power.size(); ++k) {
    const double f = static_cast<double>(k) * binHz;
    if (f >= lowHz && f < highHz) sum += power[k];
  }
  return sum;
}

TEST(SimSourceTest, PinkNoiseHasItsTrueLevelAndEqualPowerPerOctave) {
  const double rms = 0.01;
  sim::PinkNoiseSource pink(rms, 7);
  const auto period = Render(pink, 0, sim::PinkNoiseSource::kPeriodFrames);
  EXPECT_NEAR(Db(Rms(period) / rms), 0.0, 1e-4);
  // Any 10 s stretch, wherever it starts (here across the loop's end).
  const auto tenSeconds = Render(pink, 800000, 640000);
  const double tenSecondsDb = Db(Rms(tenSeconds) / rms);
  EXPECT_NEAR(tenSecondsDb, 0.0, 0.1);
  std::printf("pink noise: RMS over one period %+.5f dB, over 10 s %+.3f dB from the set level\n",
              Db(Rms(period) / rms), tenSecondsDb);

  // Octave bands 31.25 Hz .. 8 kHz each hold 1/9.97 of the power (the band
  // from 20 Hz to 20 kHz spans log2(1000) octaves); the 16 kHz band holds
  // the 0.82 octave below 20 kHz.
  const auto power = PowerSpectrum(period);
  double worst = 0;
  for (double centre = 31.25; centre <= 16000.0; centre *= 2) {
    const double low = centre / std::sqrt(2.0), high = centre * std::sqrt(2.0);
    const double expectedDb =
        10.0 * std::log10(std::log2(std::min(high, 20000.0) / low) / std::log2(1000.0));
    const double bandDb = 10.0 * std::log10(BandPower(power, low, high) / (rms * rms));
    EXPECT_NEAR(bandDb, expectedDb, 0.2) << centre << " Hz";
    worst = std::max(worst, std::fabs(bandDb - expectedDb));
  }
  std::printf("pink noise: octave bands 31.25 Hz .. 16 kHz within %.3f dB of their true share\n",
              worst);
  // Outside 20 Hz .. 20 kHz there is (almost) nothing; the window's
  // leakage keeps a little.
  EXPECT_LT(BandPower(power, 22000.0, 32000.0) / (rms * rms), 1e-4);
  EXPECT_LT(BandPower(power, 1.0, 15.0) / (rms * rms), 1e-3);
}

TEST(SimSourceTest, WhiteNoiseHasItsTrueLevelAFlatBandAndIndependentSeeds) {
  const double rms = 0.2;
  sim::WhiteNoiseSource a(rms, 1), b(rms, 2), a2(rms, 1);
  const auto x = Render(a, 0, 640000);
  const auto y = Render(b, 0, 640000);
  EXPECT_EQ(Render(a2, 1000, 10), Render(a, 1000, 10));
  const double levelDb = Db(Rms(x) / rms);
  EXPECT_NEAR(levelDb, 0.0, 0.02);
  double cross = 0, mean = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    cross += x[i] * y[i];
    mean += x[i];
  }
  EXPECT_LT(std::fabs(cross / x.size()) / (rms * rms), 0.01);
  EXPECT_LT(std::fabs(mean / x.size()) / rms, 0.01);
  const auto power = PowerSpectrum(x);
  const double lowHalfDb = 10 * std::log10(BandPower(power, 0, 16000) / BandPower(power, 16000, 32001));
  EXPECT_NEAR(lowHalfDb, 0.0, 0.1);
  std::printf("white noise: RMS over 10 s %+.4f dB; 0-16 kHz vs 16-32 kHz %+.3f dB\n", levelDb,
              lowHalfDb);
}

TEST(SimSourceTest, MultiToneCarriesEachToneAtItsAmplitudeWithALowCrestFactor) {
  const std::vector<double> freqs = {125, 250, 500, 1000, 2000, 4000, 8000};
  const double amplitude = 0.1;
  sim::MultiToneSource tones(freqs, amplitude);
  const auto x = Render(tones, 0, 64000);  // 1 s: whole periods of every tone
  EXPECT_NEAR(Rms(x), amplitude * std::sqrt(freqs.size() / 2.0), 1e-9);
  for (double f : freqs) {
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      re += x[i] * std::cos(2 * std::numbers::pi * f * i / 64000.0);
      im += x[i] * std::sin(2 * std::numbers::pi * f * i / 64000.0);
    }
    EXPECT_NEAR(2 * std::hypot(re, im) / x.size(), amplitude, 1e-9) << f;
  }
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  EXPECT_LT(peak, 0.8 * amplitude * freqs.size());  // in phase they would reach 7 x amplitude
}

TEST(SimSourceTest, EverySourceIsAFunctionOfTheFrameNumber) {
  // Rendering in pieces, from any frame, gives the same values as at once.
  const std::string wav = ::testing::TempDir() + "loop-" + std::to_string(getpid()) + ".wav";
  std::vector<std::pair<std::string, std::function<std::shared_ptr<sim::Source>()>>> sources = {
      {"sine", [] { return std::make_shared<sim::SineSource>(997.0, 0.3, 0.5); }},
      {"multitone", [] { return std::make_shared<sim::MultiToneSource>(std::vector<double>{50, 5000}, 0.2); }},
      {"white", [] { return std::make_shared<sim::WhiteNoiseSource>(0.1, 9); }},
      {"pink", [] { return std::make_shared<sim::PinkNoiseSource>(0.1, 9); }},
      {"loop", [] { return std::make_shared<sim::LoopSource>(std::vector<float>{1, 2, 3, 4, 5}, 0.5); }},
      {"sum", [] {
         return std::make_shared<sim::SumSource>(std::vector<std::shared_ptr<sim::Source>>{
             std::make_shared<sim::SineSource>(100.0, 0.1), std::make_shared<sim::WhiteNoiseSource>(0.1, 3)});
       }},
      {"settle", [] {
         return std::make_shared<sim::SettleSource>(std::make_shared<sim::SineSource>(100.0, 0.5), 3000);
       }},
  };
  for (auto& [name, make] : sources) {
    auto whole = make();
    auto pieces = make();
    const auto expected = Render(*whole, 1000, 5000);  // longer than the sum's 1024-value chunks
    std::vector<double> got;
    for (size_t done = 0; done < 5000;) {
      const size_t n = std::min<size_t>(777, 5000 - done);
      auto part = Render(*pieces, 1000 + static_cast<int64_t>(done), n);
      got.insert(got.end(), part.begin(), part.end());
      done += n;
    }
    EXPECT_EQ(got, expected) << name;
  }
}

TEST(SimSourceTest, SumAddsItsPartsAndSettleFadesIn) {
  auto sine = std::make_shared<sim::SineSource>(1000.0, 0.5);
  auto opposite = std::make_shared<sim::SineSource>(1000.0, -0.5);
  sim::SumSource sum({sine, opposite, std::make_shared<sim::SineSource>(50.0, 0.25)});
  const auto x = Render(sum, 0, 3000);
  sim::SineSource alone(50.0, 0.25);
  const auto y = Render(alone, 0, 3000);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], y[i], 1e-12) << i;

  sim::SettleSource settle(std::make_shared<sim::LoopSource>(std::vector<float>{1.0f}, 1.0), 64000);
  EXPECT_EQ(Render(settle, 0, 1)[0], 0.0);
  EXPECT_NEAR(Render(settle, 32000, 1)[0], 0.5, 1e-9);
  EXPECT_EQ(Render(settle, 64000, 1)[0], 1.0);
  EXPECT_EQ(Render(settle, 10'000'000, 1)[0], 1.0);
}

TEST(SimSourceTest, WavChannelIsReadAndRefusedWithReasons) {
  const std::string path = ::testing::TempDir() + "src-" + std::to_string(getpid()) + ".wav";
  {
    measure::WavWriter writer;
    ASSERT_TRUE(writer.Open(path, 64000, 2, measure::WavFormat::Float32));
    const float frames[6] = {0.1f, -0.5f, 0.2f, -0.25f, 0.3f, 0.125f};
    ASSERT_TRUE(writer.WriteFrames(frames, 3));
    ASSERT_TRUE(writer.Close());
  }
  std::vector<float> samples;
  std::string error;
  ASSERT_TRUE(sim::ReadWavChannel(path, 2, samples, error)) << error;
  EXPECT_EQ(samples, (std::vector<float>{-0.5f, -0.25f, 0.125f}));
  sim::LoopSource loop(samples, 2.0);
  EXPECT_EQ(Render(loop, 2, 3), (std::vector<double>{0.25, -1.0, -0.5}));  // wraps round

  EXPECT_FALSE(sim::ReadWavChannel(path, 3, samples, error));
  EXPECT_NE(error.find("no channel 3"), std::string::npos) << error;
  {
    measure::WavWriter writer;
    ASSERT_TRUE(writer.Open(path, 48000, 1, measure::WavFormat::Pcm16));
    const float frame = 0.5f;
    ASSERT_TRUE(writer.WriteFrames(&frame, 1));
    ASSERT_TRUE(writer.Close());
  }
  EXPECT_FALSE(sim::ReadWavChannel(path, 1, samples, error));
  EXPECT_NE(error.find("48000"), std::string::npos) << error;
  std::remove(path.c_str());
  EXPECT_FALSE(sim::ReadWavChannel(path, 1, samples, error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
