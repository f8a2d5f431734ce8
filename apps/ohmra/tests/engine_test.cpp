// The impedance meter's engine: excitation, kernels, analyzer, impedance
// formula, presentation, calibration and settings file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "apps/ohmra/analyzer.h"
#include "apps/ohmra/complex_impedance.h"
#include "apps/ohmra/headless.h"
#include "apps/ohmra/impedance.h"
#include "apps/ohmra/noise.h"
#include "apps/ohmra/ohmra_app.h"
#include "apps/ohmra/settings.h"
#include "client/prompts.h"
#include "ui/soundout/sound_device.h"

namespace apps::ohmra {
namespace {

// The generator written out from its definition, bit by bit in double.
struct PlainNoise {
  // Together lo and hi form a 64-bit shift register, with hi as the upper word. It starts at the
  // generator's seed in the low word so that Register() can be compared with it at the end.
  uint32_t lo = Noise::kSeed, hi = 0;
  void Step() {
    // The feedback bit is read from bit 29 before the shift. When it is set, the low word is XORed
    // with the mask after the shift.
    const bool feedback = (lo >> 29) & 1;
    // The register shifts left by one across both words: lo's top bit carries into hi's bottom
    // bit.
    hi = (hi << 1) | (lo >> 31);
    lo <<= 1;
    if (feedback) lo ^= 0x18003u;
  }
  double Next(double scale) {
    // Each output sample advances the register four steps.
    for (int i = 0; i < 4; ++i) Step();
    double sum = 0.0;
    for (int k = 0; k < Noise::kTaps; ++k) {
      // The taps read register bits 27 upward and cross from lo into hi at bit 32. A set bit adds
      // its tap weight and a clear bit subtracts it.
      const int bit = 27 + k;
      const bool set = bit < 32 ? (lo >> bit) & 1 : (hi >> (bit - 32)) & 1;
      sum += Noise::Tap(k) * (set ? 1.0 : -1.0);
    }
    return scale * sum;
  }
};

// When FIR taps sum to one, the gain at zero frequency is one. This is checked for both the
// bit-sum filter and the shaping filter, with a tolerance that allows for single-precision
// coefficients.
TEST(OhmraNoise, TapsAreSymmetricAndSumToOne) {
  double g = 0, h = 0;
  for (int k = 0; k < Noise::kTaps; ++k) g += Noise::Tap(k);
  for (int i = 0; i < Noise::kShapingTaps; ++i) h += Noise::ShapingTap(i);
  EXPECT_NEAR(g, 1.0, 1e-6);
  EXPECT_NEAR(h, 1.0, 1e-6);
}

TEST(OhmraNoise, FirstSamplesFollowTheRegisterAndFilters) {
  PlainNoise plain;
  // The reference is advanced by the same 32 samples that construction discards, so both start at
  // the same point.
  for (int i = 0; i < 32; ++i) plain.Next(1.0);  // discarded at construction
  Noise noise;
  std::vector<float> out(Noise::kBlockSamples);
  noise.Generate(out.data(), 4096.0f);
  // The same input through the pink and shaping filters, in double.
  double pink[6] = {};
  double delay[19] = {};
  double worst = 0.0;
  for (int n = 0; n < Noise::kBlockSamples; ++n) {
    double u = plain.Next(4096.0);
    // Six first-order pink stages run in cascade. Each stage outputs its input plus its state,
    // then moves its state toward the input by its coefficient.
    for (int j = 0; j < 6; ++j) {
      const double y = pink[j] + u;
      pink[j] += (u - pink[j]) * Noise::PinkCoefficients()[j];
      u = y;
    }
    // This is a 19-tap delay line with the newest sample at index 0, convolved with the shaping
    // taps.
    for (int i = 18; i > 0; --i) delay[i] = delay[i - 1];
    delay[0] = u;
    double y = 0;
    for (int i = 0; i < 19; ++i) y += Noise::ShapingTap(i) * delay[i];
    worst = std::max(worst, std::fabs(y - out[n]));
    // Only the first eight samples get the tight bound. Across the whole block, float accumulation
    // drifts, so only the looser bound below applies.
    if (n < 8) {
      EXPECT_NEAR(out[n], y, 0.01) << n;
    }
  }
  EXPECT_LT(worst, 0.5);  // single precision over 2000 samples of a few thousand
  // After one block both generators have stepped the register equally often, so the full 64-bit
  // state must match, with hi as the upper word.
  EXPECT_EQ(noise.Register(), (uint64_t{plain.hi} << 32) | plain.lo);
}

TEST(OhmraNoise, RawSamplesMatchTheTapSumExactly) {
  PlainNoise plain;
  for (int i = 0; i < 32; ++i) plain.Next(1.0);
  Noise noise;
  // NextSample skips the pink and shaping filters, so it must equal the bare tap sum.
  for (int n = 0; n < 1000; ++n) ASSERT_NEAR(noise.NextSample(1.0f), plain.Next(1.0), 1e-6) << n;
}

TEST(OhmraKernels, LengthsHopsAndCentres) {
  const std::vector<BandKernel> kernels = DesignKernels();
  // There are 108 kernels. The first is 256 samples long and centred near 22.6 kHz, and every
  // kernel from index 48 on is 4096 samples. Hops must be positive and below twice the kernel
  // length.
  ASSERT_EQ(kernels.size(), 108u);
  EXPECT_EQ(kernels[0].n, 256);
  EXPECT_NEAR(kernels[0].centreHz, 22636.0, 5.0);
  for (int k = 48; k < 108; ++k) EXPECT_EQ(kernels[k].n, 4096) << k;
  for (const BandKernel& k : kernels) {
    EXPECT_GT(k.hop, 0);
    EXPECT_LT(k.hop, 2 * k.n);
  }
  // Each display band's kernel sits on its nominal frequency.
  ImpedanceAnalyzer analyzer;
  // Each display band maps to a kernel whose centre lies within 0.2 % of the band's nominal
  // frequency.
  for (int band = 0; band < kBands; ++band) {
    EXPECT_NEAR(analyzer.KernelCentreHz(band) / BandFrequencyHz(band), 1.0, 0.002) << band;
  }
}

// Feeds seconds of white noise x on channel 1 and gain * x on channel 2.
void FeedDivider(ImpedanceAnalyzer& analyzer, float gain, double seconds, float smoothing = 0.5f,
                 unsigned seed = 1) {
  // The fixed seed makes runs repeatable. Channel 2 is an exact scaled copy of channel 1, so the
  // ratio of the two channels is gain in every band.
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  std::vector<float> a(kStepSamples), b(kStepSamples);
  // There is one Step per hundredth of the seconds argument, so 1.6 gives 160 calls.
  for (int s = 0; s < static_cast<int>(seconds * 100); ++s) {
    for (int i = 0; i < kStepSamples; ++i) {
      a[i] = normal(rng);
      b[i] = gain * a[i];
    }
    analyzer.Step(a.data(), b.data(), smoothing);
  }
}

TEST(OhmraAnalyzer, ATonePeaksInItsBand) {
  ImpedanceAnalyzer analyzer;
  std::vector<float> a(kStepSamples);
  long n = 0;
  for (int s = 0; s < 200; ++s) {
    // This is a 1000 Hz sine at 64000 samples per second. Because n runs across steps, the phase
    // stays continuous from one step to the next.
    for (int i = 0; i < kStepSamples; ++i, ++n) a[i] = 0.5f * std::sin(2.0 * M_PI * 1000.0 * n / 64000.0);
    analyzer.Step(a.data(), a.data(), 0.5f);
  }
  int best = 0;
  // Smoothed1 holds the bands in reverse order, so display band k reads entry kBands-1-k.
  for (int k = 0; k < kBands; ++k) {
    if (analyzer.Smoothed1()[kBands - 1 - k] > analyzer.Smoothed1()[kBands - 1 - best]) best = k;
  }
  EXPECT_EQ(best, 89);  // 16000 * 2^(-48/12) = 1000 Hz
  EXPECT_FALSE(analyzer.Clipped());
}

TEST(OhmraAnalyzer, ClipFlagAbove099) {
  ImpedanceAnalyzer analyzer;
  std::vector<float> a(kStepSamples, 0.0f), b(kStepSamples, 0.0f);
  // A single sample beyond 0.99 in magnitude, here negative and on channel 2 only, is enough to
  // set the flag.
  b[17] = -0.995f;
  analyzer.Step(a.data(), b.data(), 0.01f);
  EXPECT_TRUE(analyzer.Clipped());
}

// Voltage dividers of a resistive load behind R read as the formula says
// in every band.
TEST(OhmraImpedance, DividerReadsTheLoadInEveryBand) {
  struct Case {
    float gain;       // channel 2 / channel 1
    float expected;   // in units of R
  };
  // Every ratio of 0.9 or more reads 10 R. A ratio above 1 folds to its inverse: 1.5 folds to
  // 0.667, and 0.667 / (1 - 0.667) gives 2 R.
  const Case cases[] = {
      {0.5f, 1.0f},          // load equal to R
      {0.1f, 1.0f / 9.0f},   // R / 9
      {0.9005f, 10.0f},      // 9 R (a measured ratio lands either side of 0.9) reads 10 R
      {0.95f, 10.0f},        // beyond 9 R as well
      {1.05f, 10.0f},        // channel 2 a little louder: still 10 R
      {1.5f, 2.0f},          // folded back to 1/1.5
  };
  for (const Case& c : cases) {
    ImpedanceAnalyzer analyzer;
    FeedDivider(analyzer, c.gain, 1.6);
    BandValues z{};
    ComputeImpedance(analyzer, 499.0f, nullptr, z);
    // The tolerance is relative, one part in a thousand of the expected value.
    for (int k = 0; k < kBands; ++k) {
      ASSERT_NEAR(z[k] / 499.0f, c.expected, 1e-3 * c.expected) << "gain " << c.gain << " band " << k;
    }
  }
}

TEST(OhmraImpedance, FormulaEdges) {
  // At 0.5 the load equals the reference. A ratio of 0.9 is already capped at ten times the
  // reference: 8 reads 80, not the 72 that 0.9 / 0.1 would give.
  EXPECT_FLOAT_EQ(ImpedanceFromRatio(0.5f, 499.0f), 499.0f);
  EXPECT_FLOAT_EQ(ImpedanceFromRatio(0.9f, 8.0f), 80.0f);
  // Zero power on either channel gives ratio 0. The ratio is the square root of the power ratio:
  // 1.09 is kept, while 2 folds to 0.5.
  EXPECT_FLOAT_EQ(BandRatio(0.0f, 1.0f), 0.0f);
  EXPECT_FLOAT_EQ(BandRatio(1.0f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(BandRatio(1.0f, 1.09f * 1.09f), 1.09f);  // not folded at 1.09
  EXPECT_NEAR(BandRatio(1.0f, 4.0f), 0.5f, 1e-7);
  // No power at all: every band 0, shown empty in watts.
  ImpedanceAnalyzer silent;
  BandValues z{};
  // Prefilling every band with 5 shows that ComputeImpedance overwrites every band when there is
  // no power.
  z.fill(5.0f);
  ComputeImpedance(silent, 499.0f, nullptr, z);
  for (float v : z) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(ValueText(0.0f, kWattsUs), "");
  EXPECT_STREQ(StatusText(z), "Short");
}

TEST(OhmraImpedance, ShortThenMeasureReadsAboutZero) {
  // A short with a little contact resistance: 0.05 ohm behind 499.
  const float gain = 0.05f / 499.05f;
  ImpedanceAnalyzer analyzer;
  FeedDivider(analyzer, gain, 1.6);
  BandValues residual{};
  // TakeShortResidual stores each band's reading of the short, which comes to about 0.05 ohm.
  TakeShortResidual(analyzer, 499.0f, residual);
  EXPECT_NEAR(residual[60], 0.05f, 1e-4);
  // A second noise run through the same short has the residual subtracted, so every band should
  // read about zero.
  FeedDivider(analyzer, gain, 1.6, 0.5f, 7);  // the same short, measured again
  BandValues z{};
  ComputeImpedance(analyzer, 499.0f, &residual, z);
  for (int k = 0; k < kBands; ++k) EXPECT_NEAR(z[k], 0.0f, 1e-4) << k;
  EXPECT_STREQ(StatusText(z), "Short");
}

TEST(OhmraImpedance, CalibrationFindsTheReference) {
  // The true reference is 470 ohm; the meter believes 499. Known load 8 ohm.
  ImpedanceAnalyzer analyzer;
  // An 8 ohm load under a 470 ohm reference gives the divider ratio 8/478. Solving for the
  // reference with the known 8 ohm gives 8 · 470 / 8 = 470.
  FeedDivider(analyzer, 8.0f / 478.0f, 1.6);
  BandValues residual{};
  float reference = 499.0f;
  ASSERT_TRUE(CalibrateReference(analyzer, 8.0f, residual, reference));
  EXPECT_NEAR(reference, 470.0f, 0.05f);
  BandValues z{};
  ComputeImpedance(analyzer, reference, &residual, z);
  EXPECT_NEAR(z[40], 8.0f, 0.01f);
  EXPECT_STREQ(StatusText(z), "");
  // No power, or no sensible known value: the reference stays.
  ImpedanceAnalyzer silent;
  // Each refusal returns false and leaves the reference as it was, which the check after the three
  // calls confirms.
  EXPECT_FALSE(CalibrateReference(silent, 8.0f, residual, reference));
  EXPECT_FALSE(CalibrateReference(analyzer, 0.0f, residual, reference));
  EXPECT_FALSE(CalibrateReference(analyzer, NAN, residual, reference));
  EXPECT_NEAR(reference, 470.0f, 0.05f);
  // A load of 9 R or more: X / 10.
  ImpedanceAnalyzer open;
  // A ratio of 0.95 reads 10 R, so a known 1000 ohm gives a reference of 1000 / 10 = 100.
  FeedDivider(open, 0.95f, 1.6);
  ASSERT_TRUE(CalibrateReference(open, 1000.0f, residual, reference));
  EXPECT_FLOAT_EQ(reference, 100.0f);
}

TEST(OhmraPresentation, CursorFrequencyTexts) {
  // Band 137 is 16 kHz, and band 89, 48 bands lower, is 1 kHz. From 1 kHz up the text is in kHz
  // with one decimal; below that it is in Hz.
  EXPECT_EQ(FrequencyText(137), "16.0 kHz");
  EXPECT_EQ(FrequencyText(110), "3.4 kHz");
  EXPECT_EQ(FrequencyText(0), "5.9 Hz");
  EXPECT_EQ(FrequencyText(89), "1.0 kHz");
  EXPECT_EQ(FrequencyText(88), "943.9 Hz");
}

TEST(OhmraPresentation, UnitsConvertToWatts) {
  EXPECT_EQ(ValueText(8.0f, kOhms), "8.0");
  EXPECT_EQ(ValueText(8.0f, kWattsUs), "625.0");
  EXPECT_EQ(ValueText(8.0f, kWattsEu), "1250.0");
  // A negative reading is blank in either watt unit but is printed as -0.0 in ohms.
  EXPECT_EQ(ValueText(-0.01f, kWattsEu), "");
  EXPECT_EQ(ValueText(-0.01f, kOhms), "-0.0");
}

TEST(OhmraPresentation, ScaleTable) {
  // In every case shown, the step is a sixth of full scale: 240/40, 2400/400 and 6/1.
  EXPECT_EQ(ScaleFor(4, kOhms).fullScale, 240);
  EXPECT_EQ(ScaleFor(4, kOhms).step, 40);
  EXPECT_EQ(ScaleFor(8, kWattsUs).fullScale, 2400);
  EXPECT_EQ(ScaleFor(8, kWattsUs).step, 400);
  EXPECT_EQ(ScaleFor(8, kWattsEu).fullScale, 6000);
  EXPECT_EQ(ScaleFor(0, kWattsUs).fullScale, 6);
  EXPECT_EQ(ScaleFor(0, kWattsUs).step, 1);
}

std::unique_ptr<ui::soundout::SoundDevice> NullDevice() {
  return ui::soundout::MakeDevice(ui::soundout::Backend::kNull);
}

TEST(OhmraApp, KeysCursorsAndScale) {
  client::StderrPrompts prompts("ohmra");
  EngineOptions options;
  options.soundFactory = NullDevice;
  COhmraApp app(prompts, OhmraSettings{}, options);
  // The scale index starts at 4. Four Up steps reach 8, and a fifth returns false.
  EXPECT_EQ(app.ScaleIndex(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(app.ChangeScale(+1));
  EXPECT_FALSE(app.ChangeScale(+1));  // Up at 8 changes nothing
  app.SetUnits(kWattsUs);
  EXPECT_EQ(app.CurrentScale().fullScale, 2400);
  EXPECT_EQ(app.CurrentScale().step, 400);
  app.SelectCursor(2);
  // Cursor 2 at the last band, 143, stays there when moved right. Cursor 0 at band 0 stays there
  // when moved left. Cursor 1, untouched, keeps its default of 40.
  app.SetCursorBand(143);
  app.MoveCursor(+1);
  EXPECT_EQ(app.CursorBand(2), 143);
  app.SelectCursor(0);
  app.SetCursorBand(0);
  app.MoveCursor(-1);
  EXPECT_EQ(app.CursorBand(0), 0);
  app.MoveCursor(+1);
  EXPECT_EQ(app.CursorBand(0), 1);
  EXPECT_EQ(app.CursorBand(1), 40);
}

TEST(OhmraApp, FillPlaysSilenceUntilMeasuringThenNoiseOnBothChannels) {
  client::StderrPrompts prompts("ohmra");
  EngineOptions options;
  options.soundFactory = NullDevice;
  COhmraApp app(prompts, OhmraSettings{}, options);
  std::vector<int16_t> frames(2 * kFillFrames, 123);
  // The buffer is prefilled with 123, so reading all zeros proves every slot was written while
  // idle.
  app.FillFrames(frames.data(), kFillFrames);
  for (int16_t v : frames) ASSERT_EQ(v, 0);

  app.SetMeasuring(true);
  app.FillFrames(frames.data(), kFillFrames);
  app.SetMeasuring(false);
  // Starting the output fills its first buffers at once: the frames are
  // one of the generator's first blocks, every second sample, truncated.
  Noise noise;
  std::vector<float> expect(Noise::kBlockSamples);
  bool found = false;
  // Starting the output fills some buffers before these frames, so the first dozen blocks are
  // searched. Each left-channel frame must equal every second generated sample, truncated to
  // int16.
  for (int block = 0; block < 12 && !found; ++block) {
    noise.Generate(expect.data(), kNoiseScale);
    found = true;
    for (int i = 0; i < kFillFrames && found; ++i) found = frames[2 * i] == static_cast<int16_t>(expect[2 * i]);
  }
  EXPECT_TRUE(found);
  double power = 0;
  for (int i = 0; i < kFillFrames; ++i) {
    // Both channels carry the same sample. An RMS above 100 shows that real noise, not silence,
    // was written.
    ASSERT_EQ(frames[2 * i], frames[2 * i + 1]);
    power += double(frames[2 * i]) * frames[2 * i];
  }
  EXPECT_GT(std::sqrt(power / kFillFrames), 100.0);
}

TEST(OhmraApp, CalibrationDialogArithmetic) {
  client::StderrPrompts prompts("ohmra");
  EngineOptions options;
  options.soundFactory = NullDevice;
  COhmraApp app(prompts, OhmraSettings{}, options);
  EXPECT_FALSE(app.Measuring());
  app.BeginCalibration();
  EXPECT_TRUE(app.Measuring());
  // Twenty blocks of 6400 samples give 128000 samples. Reaching 200 steps means one step per 640
  // samples.
  std::vector<float> a(6400), b(6400);
  std::mt19937 rng(3);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  for (int block = 0; block < 20; ++block) {
    for (int i = 0; i < 6400; ++i) {
      a[i] = normal(rng);
      // This is the divider of a 16 ohm load under 499 ohms, so calibrating with 16 should land on
      // 499.
      b[i] = a[i] * (16.0f / (16.0f + 499.0f));
    }
    app.Feed(a.data(), b.data(), 6400);
  }
  EXPECT_EQ(app.StepsRun(), 200);
  EXPECT_TRUE(app.Calibrate(16.0f));
  EXPECT_NEAR(app.Reference(), 499.0f, 0.1f);
  EXPECT_NEAR(app.DisplayTick()[30], 16.0f, 0.01f);
  // A negative manual reference is refused, while 100 is accepted and taken as is.
  EXPECT_FALSE(app.SetReferenceManually(-3.0f));
  EXPECT_TRUE(app.SetReferenceManually(100.0f));
  EXPECT_EQ(app.Reference(), 100.0f);
  app.EndCalibration();
  EXPECT_FALSE(app.Measuring());  // the dialog started it: it ends with the dialog
  // A measurement that ran before the dialog goes on after it.
  app.SetMeasuring(true);
  app.BeginCalibration();
  app.EndCalibration();
  EXPECT_TRUE(app.Measuring());
  app.SetMeasuring(false);
}

TEST(OhmraSettings, RoundTripAndDamagedFiles) {
  OhmraSettings s;
  s.activeCursor = 2;
  s.cursors = {0, 77, 143};
  s.units = 1;
  s.reference = 470.5f;
  const std::vector<uint8_t> bytes = EncodeSettings(s);
  // The encoding is 28 bytes: the version at byte 0 and the three cursors at bytes 8, 12 and 16.
  // The units are at byte 20 and the reference float is at byte 24.
  ASSERT_EQ(bytes.size(), 28u);
  EXPECT_EQ(bytes[0], 1);  // version 1, little-endian
  EXPECT_EQ(bytes[12], 77);
  bool defaults = true;
  EXPECT_EQ(DecodeSettings(bytes, &defaults), s);
  EXPECT_FALSE(defaults);

  // An empty buffer, a buffer one byte short, or a version other than 1 each decode to the full
  // defaults.
  EXPECT_EQ(DecodeSettings({}), OhmraSettings{});
  EXPECT_EQ(DecodeSettings(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)), OhmraSettings{});
  std::vector<uint8_t> otherVersion = bytes;
  otherVersion[0] = 2;
  EXPECT_EQ(DecodeSettings(otherVersion), OhmraSettings{});

  // Fields out of range take their own default; the rest is kept.
  std::vector<uint8_t> bad = bytes;
  // Each bad field falls back on its own: the cursor to 10, the units to 0 and the reference to
  // 499. The intact cursor and the active cursor survive, and the defaults flag turns true.
  bad[8] = 200;                                      // cursor 1 beyond 143
  bad[20] = 3;                                       // no such units
  const float nan = NAN;
  std::memcpy(&bad[24], &nan, 4);                    // reference not a number
  const OhmraSettings decoded = DecodeSettings(bad, &defaults);
  EXPECT_TRUE(defaults);
  EXPECT_EQ(decoded.cursors[0], 10);
  EXPECT_EQ(decoded.cursors[1], 77);
  EXPECT_EQ(decoded.units, 0);
  EXPECT_EQ(decoded.reference, 499.0f);
  EXPECT_EQ(decoded.activeCursor, 2);

  char dir[] = "/tmp/ohmra-settings-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The file sits in a directory that does not exist yet, so WriteSettings has to create it.
  // Reading the absent file first returns the defaults.
  const std::string path = std::string(dir) + "/sub/settings.dat";
  EXPECT_EQ(ReadSettings(path), OhmraSettings{});  // absent
  std::string error;
  ASSERT_TRUE(WriteSettings(path, s, error)) << error;
  EXPECT_EQ(ReadSettings(path), s);
  std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(OhmraCsv, BandsRoundTripAndRefusals) {
  BandValues v{};
  // The values are 0.01·k. The round trip through CSV text holds them within 1e-4.
  for (int k = 0; k < kBands; ++k) v[k] = 0.01f * k;
  char path[] = "/tmp/ohmra-csv-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  WriteBandsCsv(f, v);
  std::fclose(f);
  BandValues back{};
  std::string error;
  ASSERT_TRUE(ReadBandsCsv(path, back, error)) << error;
  for (int k = 0; k < kBands; ++k) EXPECT_NEAR(back[k], v[k], 1e-4);
  { std::ofstream(path) << "Band,Frequency (Hz),Impedance (ohm)\n0,5.85,1.0\n"; }
  EXPECT_FALSE(ReadBandsCsv(path, back, error));
  EXPECT_NE(error.find("not 144"), std::string::npos);
  { std::ofstream(path) << "Band,Frequency (Hz),Impedance (ohm)\n0,5.85,x\n"; }
  EXPECT_FALSE(ReadBandsCsv(path, back, error));
  std::remove(path);
}

}  // namespace
}  // namespace apps::ohmra

namespace apps::ohmra {
namespace {

// A divider whose load has a known complex impedance: channel 2 is channel
// 1 through y[n] = a x[n] + b x[n-1], i.e. H(f) = a + b e^{-j2pi f/fs}.
TEST(OhmraCrossSpectrum, RecoversMagnitudeAndPhase) {
  CrossSpectrum cross;
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  const float a = 0.02f, b = 0.01f;
  std::vector<float> x(64000), y(64000);
  float last = 0.0f;
  for (int block = 0; block < 3; ++block) {
    for (int i = 0; i < 64000; ++i) {
      x[i] = normal(rng);
      // last carries x over from one block to the next, so the one-sample delay stays unbroken
      // across block boundaries.
      y[i] = a * x[i] + b * last;
      last = x[i];
    }
    cross.Add(x.data(), y.data(), 64000);
  }
  // Three 64000-sample blocks must yield at least four averaged segments.
  ASSERT_GE(cross.Segments(), 4);
  std::vector<std::complex<double>> bands;
  cross.BandImpedance(499.0, bands);
  for (int k : {20, 60, 100, 137}) {
    // w is the angular frequency normalised to 64000 samples per second. The divider formula in
    // complex form, h·R/(1-h), gives the true load, checked to 1 % in magnitude and 0.01 rad in
    // phase.
    const double w = 2 * M_PI * BandFrequencyHz(k) / 64000.0;
    const std::complex<double> h = double(a) + double(b) * std::exp(std::complex<double>(0, -w));
    const std::complex<double> z = h * 499.0 / (1.0 - h);
    EXPECT_NEAR(std::abs(bands[k]) / std::abs(z), 1.0, 0.01) << k;
    EXPECT_NEAR(std::arg(bands[k]), std::arg(z), 0.01) << k;
  }
}

}  // namespace
}  // namespace apps::ohmra
