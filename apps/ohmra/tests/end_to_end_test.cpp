// End to end on the virtual module: rm61qmgr serves a load behind the
// reference resistor, ohmra --headless plays its noise into the loopback
// and measures it, calibrated as a user does it (terminals shorted, then a
// known impedance); rm61ctl analyze impedance reads a recording of it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/ohmra/headless.h"
#include "apps/ohmra/impedance.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/run_program.h"
#include "sim/levels.h"
#include "sim/loopback.h"
#include "sim/paths.h"

namespace apps::ohmra {
namespace {

namespace fs = std::filesystem;
using client::testing::RunProgram;

constexpr double kReference = 499.0;
constexpr double kLeads = 0.05;  // the test leads' own resistance, measured by the short

class OhmraEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ohmra-e2e-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    port_ = client::testing::FreePort();
    ::setenv("RM61_PORT", std::to_string(port_).c_str(), 1);
    ::setenv("RM61_SIM_SOCKET", (dir_ / "sim.sock").c_str(), 1);
    ::setenv("RM61_SOUND", "loopback", 1);
    ::setenv("OHMRA_SETTINGS", (dir_ / "settings.dat").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs ohmra --headless on a scene whose channel 2 hears load; returns
  // its CSV. With recordSeconds, records the stream meanwhile.
  std::string Measure(const std::string& load, const std::vector<std::string>& args, double recordSeconds = 0) {
    const fs::path scene = dir_ / "load.scene";
    std::ofstream(scene) << "firmware running\n"
                         << "input 0x0990 channel 1: loopback electrical 0.15 V\n"
                         << "input 0x0990 channel 2: " << load << " ref 499 ohm 0.15 V\n";
    client::testing::QmgrProcess service(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scene, port_);
    EXPECT_TRUE(service.WaitForModule());
    std::vector<std::string> all = {"--headless"};
    all.insert(all.end(), args.begin(), args.end());
    client::testing::ProgramResult run;
    std::thread meter([&] { run = RunProgram(OHMRA_PATH, all, 120); });
    if (recordSeconds > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the noise settles in
      const auto rec = RunProgram(RM61CTL_PATH, {"record", (dir_ / "load.wav").string(), "--seconds",
                                                 std::to_string(recordSeconds)});
      EXPECT_EQ(rec.exitStatus, 0) << rec.err;
    }
    meter.join();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return run.out;
  }

  static BandValues Parse(const std::string& csv) {
    const fs::path path = fs::temp_directory_path() / ("ohmra-parse-" + std::to_string(::getpid()));
    std::ofstream(path) << csv;
    BandValues v{};
    std::string error;
    EXPECT_TRUE(ReadBandsCsv(path, v, error)) << error;
    fs::remove(path);
    return v;
  }

  void Calibrate() {
    const std::string residual = (dir_ / "short.csv").string();
    Measure("loopback load " + std::to_string(kLeads) + " ohm",
            {"--seconds", "2", "--calibrate-short", "--csv", residual});
    Measure("loopback load " + std::to_string(10.0 + kLeads) + " ohm",
            {"--seconds", "2", "--calibrate-known", "10", "--residual", residual});
  }

  fs::path dir_;
  int port_ = 0;
};

bool InRange(int band) { return BandFrequencyHz(band) >= 19.5 && BandFrequencyHz(band) <= 20500.0; }

TEST_F(OhmraEndToEnd, ResistiveLoadsAfterCalibrationWithin2Percent) {
  Calibrate();
  const std::string residual = (dir_ / "short.csv").string();
  for (double ohms : {4.0, 8.0, 16.0, 100.0}) {
    const BandValues z = Parse(Measure("loopback load " + std::to_string(ohms + kLeads) + " ohm",
                                       {"--seconds", "1.5", "--residual", residual}));
    double worst = 0.0;
    int worstBand = 0;
    for (int k = 0; k < kBands; ++k) {
      if (!InRange(k)) continue;
      const double error = std::fabs(z[k] / ohms - 1.0);
      if (error > worst) worst = error, worstBand = k;
    }
    std::printf("load %.0f ohm: worst band %d (%.1f Hz) off by %.4f %%\n", ohms, worstBand,
                BandFrequencyHz(worstBand), 100.0 * worst);
    EXPECT_LT(worst, 0.02) << ohms << " ohm, band " << worstBand;
  }
}

// The impedance the virtual module's loudspeaker load realises (its
// bilinear map bends the inductance's rise above a few kHz away from the
// analogue model's, so the model alone is not the truth up there).
std::complex<double> Speaker(double f) {
  static const std::shared_ptr<sim::Source> source = [] {
    std::string error;
    const auto spec = sim::ParsePath("loopback",
                                     {"load", "speaker", "re", "6", "ohm", "le", "0.5", "mH", "fs", "50", "Hz", "qes",
                                      "0.4", "qms", "4", "ref", "499", "ohm", "0.15", "V"},
                                     error);
    EXPECT_TRUE(spec) << error;
    auto built = sim::BuildPath(*spec, sim::InputKind::kLine, sim::InputCalibration{}, 1,
                                std::make_shared<sim::Loopback>(), "line 2", error);
    EXPECT_TRUE(built) << error;
    return built;
  }();
  std::complex<double> z;
  EXPECT_TRUE(sim::LoadImpedance(*source, f, z));
  return z;
}

TEST_F(OhmraEndToEnd, LoudspeakerAgainstTheModelAndTheMagnitudeFormula) {
  const std::string load = "loopback load speaker re 6 ohm le 0.5 mH fs 50 Hz qes 0.4 qms 4";
  const BandValues z = Parse(Measure(load, {"--seconds", "8"}, 5.0));
  int peak = 0, truePeak = 0;
  double worstFormula = 0.0, worstTrue = 0.0;
  int worstFormulaBand = 0, worstTrueBand = 0;
  std::printf("band,Hz,true |Z|,magnitude-formula prediction,measured\n");
  for (int k = 0; k < kBands; ++k) {
    const double f = BandFrequencyHz(k);
    const std::complex<double> zt = Speaker(f);
    // What a ratio of magnitudes makes of it: c = |Z| / |R + Z|.
    const double c = std::abs(zt) / std::abs(kReference + zt);
    const double predicted = c * kReference / (1.0 - c);
    if (k % 6 == 0) std::printf("%d,%.2f,%.3f,%.3f,%.3f\n", k, f, std::abs(zt), predicted, z[k]);
    if (!InRange(k)) continue;
    // The resonance: the highest band below 500 Hz (above, Le's rise).
    if (f < 500.0 && z[k] > z[peak]) peak = k;
    if (f < 500.0 && std::abs(zt) > std::abs(Speaker(BandFrequencyHz(truePeak)))) truePeak = k;
    const double ef = std::fabs(z[k] / predicted - 1.0), et = std::fabs(z[k] / std::abs(zt) - 1.0);
    // Above 300 Hz each band holds many frames and |Z| changes slowly
    // across it: the meter reads what its formula predicts.
    if (f >= 300.0) {
      EXPECT_LT(ef, 0.03) << f << " Hz";
    }
    if (ef > worstFormula) worstFormula = ef, worstFormulaBand = k;
    if (et > worstTrue) worstTrue = et, worstTrueBand = k;
  }
  std::printf("against the formula's prediction: worst %.2f %% at %.1f Hz; against the true |Z|: worst %.2f %% at %.1f Hz\n",
              100 * worstFormula, BandFrequencyHz(worstFormulaBand), 100 * worstTrue, BandFrequencyHz(worstTrueBand));
  std::printf("resonance: measured band %d (%.1f Hz), true band %d (%.1f Hz)\n", peak, BandFrequencyHz(peak),
              truePeak, BandFrequencyHz(truePeak));
  EXPECT_LE(std::abs(peak - truePeak), 1);
  // Below, a band's few long frames and the resonance's skirt leaking
  // through the kernel make single readings wander.
  EXPECT_LT(worstFormula, 0.25);

  // The cross-spectrum of the recording: |Z| and phase, and the parameters.
  const std::string wav = (dir_ / "load.wav").string();
  const auto complexRun = RunProgram(RM61CTL_PATH, {"analyze", "impedance", wav, "--reference", "499", "--complex"});
  ASSERT_EQ(complexRun.exitStatus, 0) << complexRun.err;
  std::istringstream rows(complexRun.out);
  std::string line;
  std::getline(rows, line);
  double worstMag = 0.0, worstPhase = 0.0;
  int worstMagBand = 0;
  while (std::getline(rows, line)) {
    int k;
    double f, mag, phase;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf,%lf", &k, &f, &mag, &phase), 4) << line;
    if (!InRange(k)) continue;
    const std::complex<double> zt = Speaker(f);
    const double em = std::fabs(mag / std::abs(zt) - 1.0);
    if (em > worstMag) worstMag = em, worstMagBand = k;
    worstPhase = std::max(worstPhase, std::fabs(phase - std::arg(zt) * 180.0 / M_PI));
  }
  std::printf("complex: |Z| worst %.2f %% at %.1f Hz, phase worst %.2f deg\n", 100 * worstMag,
              BandFrequencyHz(worstMagBand), worstPhase);
  EXPECT_LT(worstMag, 0.10);
  EXPECT_LT(worstPhase, 6.0);

  const auto ts = RunProgram(RM61CTL_PATH, {"analyze", "impedance", wav, "--reference", "499", "--thiele-small"});
  ASSERT_EQ(ts.exitStatus, 0) << ts.err;
  double re, fsHz, qms, qes, qts;
  ASSERT_EQ(std::sscanf(ts.out.c_str(), "Re (ohm),fs (Hz),Qms,Qes,Qts\n%lf,%lf,%lf,%lf,%lf", &re, &fsHz, &qms, &qes,
                        &qts), 5)
      << ts.out;
  std::printf("fitted: Re %.3f fs %.2f Qms %.3f Qes %.4f Qts %.4f\n", re, fsHz, qms, qes, qts);
  EXPECT_NEAR(re, 6.0, 0.3);
  EXPECT_NEAR(fsHz, 50.0, 1.0);
  EXPECT_NEAR(qms, 4.0, 0.4);
  EXPECT_NEAR(qes, 0.4, 0.04);
  EXPECT_NEAR(qts, 4.0 * 0.4 / 4.4, 0.04);
}

}  // namespace
}  // namespace apps::ohmra
