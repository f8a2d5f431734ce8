// The detector's modulation estimate against the envelope's own
// fluctuation: unmodulated noise, reverberant rooms made directly and by
// convolution, and a test signal whose clock is a little off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "apps/spekta/stidetect.h"
#include "apps/spekta/tests/sti_room.h"

namespace {

using namespace apps::spekta;
using apps::spekta::testing::Imposition;
using apps::spekta::testing::MeasureRoom;
using apps::spekta::testing::RoomSignals;

constexpr double kPi = 3.14159265358979323846;

void Feed(StiDetect& detect, const std::vector<int16_t>& samples) {
  for (size_t done = 0; done < samples.size(); done += 6400) {
    detect.Process(samples.data() + done, static_cast<int>(std::min<size_t>(6400, samples.size() - done)));
  }
}

// Steady noise carries no modulation, but its intensity fluctuates: each
// window's magnitude at a modulation frequency picks up that fluctuation,
// and their mean reads a floor that lifts every small index. Summed in
// phase over the test and less the power beside the modulation frequency,
// the index of steady noise is near 0.
TEST(StiModulationEstimate, SteadyNoiseReadsNoModulation) {
  std::mt19937 random(5);
  std::normal_distribution<double> gauss(0.0, 3000.0);
  std::vector<int16_t> samples(15 * kStiSampleRateHz);
  for (auto& s : samples) s = static_cast<int16_t>(std::lround(gauss(random)));
  StiDetect detect;
  Feed(detect, samples);
  double perWindow = 0.0, wholeTest = 0.0, lessNoise = 0.0;
  for (const auto estimate : {StiDetect::Estimate::kPerWindow, StiDetect::Estimate::kWholeTest,
                              StiDetect::Estimate::kWholeTestLessNoise}) {
    detect.SetEstimate(estimate);
    detect.ComputeSti(0);
    double mean = 0.0;
    for (int k = 0; k < kStiBands; ++k) {
      for (int j = 0; j < 2; ++j) {
        mean += detect.GetRawModulationIndex(k, j) / (2 * kStiBands);
        if (estimate == StiDetect::Estimate::kWholeTestLessNoise) {
          EXPECT_LT(detect.GetRawModulationIndex(k, j), 0.1) << "band " << k << " j " << j;
        }
      }
    }
    (estimate == StiDetect::Estimate::kPerWindow   ? perWindow
     : estimate == StiDetect::Estimate::kWholeTest ? wholeTest
                                                    : lessNoise) = mean;
  }
  std::printf("steady noise, mean index: per window %.3f, whole test %.3f, less noise %.3f\n", perWindow,
              wholeTest, lessNoise);
  EXPECT_GT(perWindow, 0.07);
  EXPECT_LT(wholeTest, 0.6 * perWindow);
  EXPECT_LT(lessNoise, 0.03);
}

// A 1 kHz tone whose intensity carries the test signal's two 1 kHz
// modulations to index 0.5 each; time runs scale times as fast as the
// detector's clock, and the samples from gapAt for gapLength are lost.
std::vector<int16_t> ModulatedTone(double scale, size_t gapAt, size_t gapLength) {
  std::vector<int16_t> samples;
  for (size_t n = 0; samples.size() < static_cast<size_t>(15 * kStiSampleRateHz); ++n) {
    if (n >= gapAt && n < gapAt + gapLength) continue;
    const double t = static_cast<double>(n) / kStiSampleRateHz * scale;
    const double intensity = 1.0 + kStipaModulationDepth * 0.5 *
                                       (std::sin(2.0 * kPi * 2.0 * t) + std::sin(2.0 * kPi * 10.0 * t));
    samples.push_back(static_cast<int16_t>(std::lround(8000.0 * std::sqrt(intensity) * std::sin(2.0 * kPi * 1000.0 * t))));
  }
  return samples;
}

// A test signal played from a device whose clock is 200 ppm off costs the
// sum in phase nothing that matters. A stream that lost 62.5 ms makes the
// 10 Hz modulation jump by 0.6 of a cycle: summed in phase across the jump
// it nearly cancels, so a test told of the loss (as the measuring loop
// tells it of the stream's gaps) is read window by window, and the gap
// costs only the windows it falls in.
TEST(StiModulationEstimate, ClockOffsetAndLostSamplesKeepTheIndex) {
  struct Case {
    double scale;
    size_t gapAt, gapLength;
    double tolerance;
  };
  for (const Case& c : {Case{1.0 + 200e-6, 0, 0, 0.005}, Case{1.0, 7 * 64000 + 19000, 4000, 0.05}}) {
    StiDetect detect;
    Feed(detect, ModulatedTone(c.scale, c.gapAt, c.gapLength));
    if (c.gapLength > 0) {
      detect.ComputeSti(0);
      EXPECT_LT(detect.GetRawModulationIndex(3, 1), 0.3);  // summed in phase
      detect.NoteDiscontinuity();
    }
    detect.ComputeSti(0);
    EXPECT_NEAR(detect.GetRawModulationIndex(3, 0), 0.5, c.tolerance) << c.scale << " " << c.gapLength;
    EXPECT_NEAR(detect.GetRawModulationIndex(3, 1), 0.5, c.tolerance) << c.scale << " " << c.gapLength;
  }
}

// Rooms of T = 3 s, the standard's noise carriers, three seeds: the
// detector's STI against the formula's (direct imposition) and against
// each room response's own modulation transfer (convolution). Reading
// each window's magnitude the detector read about +0.03 high in both.
TEST(StiRooms, ThreeSecondReverberationReadsTheTrueStiOnAverage) {
  constexpr int kSeeds = 3;
  constexpr double kNone = std::numeric_limits<double>::infinity();
  double direct = 0.0, convolved = 0.0;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    const RoomSignals signals(static_cast<unsigned>(seed), 15.0);
    const auto d = MeasureRoom(signals.Samples(Imposition::kDirect, 3.0, kNone), 3.0, kNone);
    double responseM[7][2];
    signals.ResponseModulation(3.0, kNone, responseM);
    const auto c = MeasureRoom(signals.Samples(Imposition::kConvolved, 3.0, kNone), 3.0, kNone, responseM);
    const int after = apps::spekta::testing::kEstimates - 1;
    std::printf("seed %d: direct %.3f (formula %.3f), convolved %.3f (response %.3f)\n", seed,
                d.sti[after][0], d.formulaSti[0], c.sti[after][0], c.responseSti[0]);
    direct += (d.sti[after][0] - d.formulaSti[0]) / kSeeds;
    convolved += (c.sti[after][0] - c.responseSti[0]) / kSeeds;
  }
  EXPECT_NEAR(direct, 0.0, 0.01);
  EXPECT_NEAR(convolved, 0.0, 0.01);
}

}  // namespace
