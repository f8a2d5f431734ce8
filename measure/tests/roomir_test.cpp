// Decay times, energy ratios, noise floor, direct sound and frequency
// response of impulse responses of known truth.
#include "measure/roomir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "measure/tests/synthetic_room.h"

namespace {

using namespace measure;
using measure::testing::MakeRoom;
using measure::testing::SyntheticRoom;
constexpr double kRate = 64000.0;

// T within 2 % or 20 ms, whichever is larger; 3 % in the 250 Hz octave,
// whose 177 Hz of noise in one response scatter by that much by themselves.
double Tolerance(double t, double bandHz = 1000.0) { return std::max((bandHz < 400.0 ? 0.03 : 0.02) * t, 0.020); }

TEST(RoomIr, DecayTimesAndEnergyRatiosOfExponentialDecaysMeetTheirTruth) {
  for (double t : {0.4, 1.0, 2.0}) {
    SyntheticRoom room;
    room.reverbTimeS = t;
    room.lengthS = std::max(2.0, 1.6 * t);
    room.noiseBelowDb = 70.0;
    const RoomAnalysis a = AnalyzeRoom(MakeRoom(room), kRate, BandResolution::Octave, 250.0, 4000.0);
    ASSERT_EQ(a.bands.size(), 5u);
    // Energy e^(-t/tau), tau = T / 13.82: the truths of the energy ratios.
    const double tau = t / (6.0 * std::log(10.0));
    const double early50 = 1.0 - std::exp(-0.050 / tau), early80 = 1.0 - std::exp(-0.080 / tau);
    for (const DecayBand& b : a.bands) {
      SCOPED_TRACE(std::to_string(t) + " s, " + std::to_string(b.band.nominalHz) + " Hz: " + b.note);
      EXPECT_NEAR(b.t20S, t, Tolerance(t, b.band.nominalHz));
      EXPECT_NEAR(b.t30S, t, Tolerance(t, b.band.nominalHz));
      EXPECT_NEAR(b.edtS, t, 0.06 * t);
      EXPECT_LT(b.r30, -0.995);
      // The first 50 ms of a narrow low band hold too few independent
      // stretches of noise for a sharp truth; the ratios are checked from
      // 1 kHz, where one response still scatters by some 0.7 dB.
      if (b.band.nominalHz < 1000.0) continue;
      EXPECT_NEAR(b.c50Db, 10.0 * std::log10(early50 / (1.0 - early50)), 0.8);
      EXPECT_NEAR(b.c80Db, 10.0 * std::log10(early80 / (1.0 - early80)), 0.8);
      EXPECT_NEAR(b.d50, early50, 0.04);
      EXPECT_NEAR(b.tsMs, 1000.0 * tau, 0.08 * 1000.0 * tau);
    }
  }
}

TEST(RoomIr, NoiseFloorIsFoundAndTakenOutSoThatNoisyDecaysStayTrue) {
  // A 1 s decay with white background noise 50 dB under its start.
  SyntheticRoom room;
  room.noiseBelowDb = 50.0;
  const std::vector<double> ir = MakeRoom(room);
  const RoomAnalysis a = AnalyzeRoom(ir, kRate, BandResolution::Octave, 500.0, 4000.0);
  BandFilterBank bank(ir.data(), ir.size(), kRate);
  std::vector<double> y;
  for (const DecayBand& b : a.bands) {
    SCOPED_TRACE(std::to_string(b.band.nominalHz) + " Hz: " + b.note);
    // The band's noise: sigma^2 times its noise bandwidth (pi/6 / sin(pi/6) B
    // for a sixth-order Butterworth band-pass) over half the rate.
    const double noise = std::pow(10.0, -5.0) * (std::numbers::pi / 3.0) * (b.band.highHz - b.band.lowHz) / (kRate / 2);
    bank.Filter(b.band, y);
    std::vector<double> e(y.size() - a.onset);
    for (size_t i = 0; i < e.size(); ++i) e[i] = y[a.onset + i] * y[a.onset + i];
    const NoiseFloor nf = FindNoiseFloor(e.data(), e.size(), kRate);
    EXPECT_NEAR(10 * std::log10(nf.noise), 10 * std::log10(noise), 0.5);
    // The crosspoint is where the decay of 60 dB/s meets that noise.
    EXPECT_NEAR(b.crossS, b.rangeDb / 60.0, 0.06);
    EXPECT_NEAR(b.t20S, 1.0, Tolerance(1.0));
    EXPECT_NEAR(b.t30S, 1.0, Tolerance(1.0));
  }
}

TEST(RoomIr, BandsWhoseDecayIsTooShortForAFigureAreRefusedWithTheReason) {
  struct Case {
    double noiseBelowDb;
    bool edt, t20, t30;
  } cases[] = {{60.0, true, true, true}, {35.0, true, true, false}, {22.0, true, false, false},
               {8.0, false, false, false}};
  for (const Case& c : cases) {
    SyntheticRoom room;
    room.noiseBelowDb = c.noiseBelowDb;
    const RoomAnalysis a = AnalyzeRoom(MakeRoom(room), kRate, BandResolution::Octave, 1000.0, 1000.0);
    ASSERT_EQ(a.bands.size(), 1u);
    const DecayBand& b = a.bands[0];
    SCOPED_TRACE(std::to_string(c.noiseBelowDb) + " dB: " + b.note);
    // The 1 kHz octave holds its noise about 4.6 dB further under the decay.
    EXPECT_NEAR(b.rangeDb, c.noiseBelowDb + 4.6, 2.0);
    EXPECT_EQ(!std::isnan(b.edtS), c.edt);
    EXPECT_EQ(!std::isnan(b.t20S), c.t20);
    EXPECT_EQ(!std::isnan(b.t30S), c.t30);
    if (!c.t30) {
      EXPECT_NE(b.note.find("T30 refused: decay range"), std::string::npos);
    }
    if (c.t20) {
      EXPECT_NEAR(b.t20S, 1.0, Tolerance(1.0));
    }
  }
}

TEST(RoomIr, SilenceAndSteadyNoiseAreNoDecay) {
  std::vector<double> silence(64000, 0.0);
  SyntheticRoom noise;
  noise.reverbTimeS = 1000.0;  // no decay within the file
  for (const std::vector<double>& ir : {silence, MakeRoom(noise)}) {
    const RoomAnalysis a = AnalyzeRoom(ir, kRate, BandResolution::Octave, 250.0, 4000.0);
    for (const DecayBand& b : a.bands) {
      EXPECT_TRUE(std::isnan(b.t20S) && std::isnan(b.edtS) && std::isnan(b.c50Db)) << b.band.nominalHz;
      EXPECT_FALSE(b.note.empty());
    }
  }
}

TEST(RoomIr, ThirdOctaveBandsOfADecayAgreeWithIt) {
  SyntheticRoom room;
  room.reverbTimeS = 1.5;
  const RoomAnalysis a = AnalyzeRoom(MakeRoom(room), kRate, BandResolution::Third, 250.0, 4000.0);
  ASSERT_EQ(a.bands.size(), 13u);
  // A third octave of one response scatters more than an octave: 3 %.
  for (const DecayBand& b : a.bands) {
    EXPECT_NEAR(b.t30S, 1.5, 0.03 * 1.5) << b.band.nominalHz << " " << b.note;
  }
}

TEST(RoomIr, FrequencyResponseOfAKnownFilterAndSmoothingOfAFlatOne) {
  // A second-order low-pass at 2 kHz (bilinear, prewarped) delayed by 100 frames.
  const double k = std::tan(std::numbers::pi * 2000.0 / kRate), q = std::numbers::sqrt2 / 2.0;
  const double norm = 1.0 / (1.0 + k / q + k * k);
  const double b0 = k * k * norm, b1 = 2 * b0, a1 = 2 * (k * k - 1) * norm, a2 = (1 - k / q + k * k) * norm;
  std::vector<double> ir(32768, 0.0);
  double z1 = 0, z2 = 0;
  for (size_t i = 100; i < ir.size(); ++i) {
    const double x = i == 100 ? 1.0 : 0.0;
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b0 * x - a2 * y;
    ir[i] = y;
  }
  for (const ResponsePoint& p : FrequencyResponse(ir, kRate, 100.0 / kRate, 0, 20.0, 20000.0)) {
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * p.frequencyHz / kRate);
    const std::complex<double> h = (b0 + b1 * z + b0 * z * z) / (1.0 + a1 * z + a2 * z * z);
    ASSERT_NEAR(p.magnitudeDb, 20 * std::log10(std::abs(h)), 0.02) << p.frequencyHz;
    ASSERT_NEAR(p.phaseDeg, std::arg(h) * 180 / std::numbers::pi, 0.5) << p.frequencyHz;
  }
  std::vector<double> delay(4096, 0.0);
  delay[640] = 0.5;
  for (int fraction : {1, 3, 48}) {
    for (const ResponsePoint& p : FrequencyResponse(delay, kRate, 0.0, fraction, 31.5, 16000.0)) {
      ASSERT_NEAR(p.magnitudeDb, -6.0206, 0.001);
      ASSERT_NEAR(p.groupDelayMs, 10.0, 0.001);
    }
  }
}

TEST(RoomIr, DirectSoundArrivalAndPolarityAreFoundWithinATenthOfASample) {
  // A band-limited pulse at a fractional position, on a reverberant tail.
  for (double at : {200.0, 333.33, 1000.75}) {
    for (double sign : {1.0, -1.0}) {
      std::vector<double> ir(16384, 0.0);
      for (size_t i = 0; i < ir.size(); ++i) {
        const double d = static_cast<double>(i) - at;
        // 20 kHz band limit with a Hann window of 128 frames.
        const double s = d == 0 ? 1.0 : std::sin(2 * std::numbers::pi * 20000.0 / kRate * d) / (2 * std::numbers::pi * 20000.0 / kRate * d);
        const double w = std::fabs(d) < 64 ? 0.5 * (1 + std::cos(std::numbers::pi * d / 64)) : 0.0;
        ir[i] = sign * s * w;
      }
      const DirectSound direct = FindDirectSound(ir, kRate);
      ASSERT_TRUE(direct.found);
      EXPECT_NEAR(direct.arrivalS * kRate, at, 0.01);
      EXPECT_EQ(direct.value < 0, sign < 0);
    }
  }
}

}  // namespace
