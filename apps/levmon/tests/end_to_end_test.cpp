// End to end on the virtual module: rm61qmgr serves a scene, levmon
// --headless calibrates against a 94 dB calibrator at 1 kHz, then logs pink
// noise of a known level; rm61ctl leq reads the job file back, and the
// levels are compared with the truth.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "apps/levmon/leq_file.h"
#include "apps/levmon/settings.h"
#include "apps/levmon/tests/levmon_fixture.h"
#include "client/mertle.h"
#include "client/testing/run_program.h"

namespace apps::levmon {
namespace {

using testing::FreePort;
using testing::Csv;
using testing::ScratchDir;
using testing::WaitFor;
using client::testing::RunProgram;

// rm61qmgr /t --sim=SCENE on a port, until destroyed (SIGTERM).
class Service : public client::testing::QmgrProcess {
 public:
  Service(const std::string& scene, int port)
      : QmgrProcess(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scene, port) {}
  // Waits until the module streams.
  bool Ready() { return WaitForModule(30000); }
};

// A- and C-weighting gains (IEC 61672-1 analytic forms), as power ratios.
double WeightPower(char weighting, double f) {
  const double f2 = f * f;
  const double c1 = 20.598997 * 20.598997, c4 = 12194.217 * 12194.217;
  if (weighting == 'C') {
    const double r = c4 * f2 / ((f2 + c1) * (f2 + c4));
    return r * r * std::pow(10.0, 0.062 / 10);
  }
  const double r = c4 * f2 * f2 /
                   ((f2 + c1) * std::sqrt((f2 + 107.65265 * 107.65265) * (f2 + 737.86223 * 737.86223)) *
                    (f2 + c4));
  return r * r * std::pow(10.0, 2.0 / 10);
}

// Level of pink noise of levelDb between 20 Hz and 20 kHz through a
// weighting: equal power per log-frequency step.
double WeightedPinkDb(char weighting, double levelDb) {
  const int steps = 20000;
  double sum = 0;
  for (int i = 0; i < steps; ++i) {
    const double f = 20.0 * std::pow(1000.0, (i + 0.5) / steps);
    sum += WeightPower(weighting, f);
  }
  return levelDb + 10 * std::log10(sum / steps);
}

TEST(LevmonEndToEnd, CalibrateThenLogPinkNoise) {
  ScratchDir dir;
  ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
  const int port = FreePort();
  const std::string portText = std::to_string(port);
  // Both scenes keep the module's pages in one file, as one module would.
  std::ofstream(dir / "calibrator.scene") << "pages pages.dat\nmic both: calibrator 94 dB\n"
                                             "line both: sine 1000 Hz 1 V\n";
  constexpr double kPinkDb = 90.0;
  std::ofstream(dir / "pink.scene") << "pages pages.dat\nmic both: pink " << kPinkDb
                                    << " dB\nline both: sine 1000 Hz 1 V\n";

  {
    Service service(dir / "calibrator.scene", port);
    ASSERT_TRUE(service.Ready());
    const auto run = RunProgram(LEVMON_PATH, {"--headless", "--port", portText, "--calibrate", "94"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::printf("calibration: %s", run.err.c_str());
  }
  const auto settings = ReadSettings(SettingsFilePath());
  ASSERT_TRUE(settings.opened);
  std::printf("constant of input 0: %.2f dB\n", settings.settings.calibrationDb[0]);

  const std::string job = dir / "pink.leq";
  {
    Service service(dir / "pink.scene", port);
    ASSERT_TRUE(service.Ready());
    // The settings file goes: the constant must come from the module's page.
    std::remove(SettingsFilePath().c_str());
    const auto run = RunProgram(LEVMON_PATH, {"--headless", "--port", portText, "--seconds", "5", "--job", job});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
  }
  const auto csv = RunProgram(RM61CTL_PATH, {"leq", job});
  ASSERT_EQ(csv.exitStatus, 0) << csv.err;
  const auto rows = Csv(csv.out);
  ASSERT_GE(rows.size(), 51u);
  const auto& header = rows[0];
  auto value = [&](const std::vector<std::string>& row, const std::string& name) {
    for (size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) return std::stod(row[i]);
    }
    ADD_FAILURE() << "no column " << name;
    return 0.0;
  };
  const auto& last = rows.back();
  const int records = static_cast<int>(rows.size()) - 1;
  const double truthA = WeightedPinkDb('A', kPinkDb);
  const double truthC = WeightedPinkDb('C', kPinkDb);
  const double laeq = value(last, "LAEQ");
  const double lceq = value(last, "LCEQ");
  std::printf("pink noise %.1f dB SPL, %d records: LAeq %.2f dB (truth %.2f), LCeq %.2f dB (truth %.2f), "
              "LZeq %.2f dB (truth %.2f)\n",
              kPinkDb, records, laeq, truthA, lceq, truthC, value(last, "LZEQ"), kPinkDb);
  EXPECT_NEAR(laeq, truthA, 0.5);
  EXPECT_NEAR(lceq, truthC, 0.5);

  // Dose and exposure follow from the levels (criterion 85 dB, threshold
  // 80 dB, exchange rate 5 dB: q = 16.61).
  const double hours = records * 0.1 / 3600;
  const double lavg = value(last, "LAVG");
  const double projected = value(last, "Projected Dose (%)");
  const double dose = value(last, "Dose (%)");
  const double exposure = value(last, "Exposure (Pa2h)");
  std::printf("LAVG %.2f dB, projected dose %.4g %%, dose %.4g %%, exposure %.4g Pa2h\n", lavg, projected,
              dose, exposure);
  EXPECT_NEAR(lavg, laeq, 0.5);
  EXPECT_NEAR(projected, 100 * std::pow(10.0, (lavg - 85) / 16.61), 0.002 * projected);
  EXPECT_NEAR(dose, hours / 8 * projected, 0.002 * dose);
  EXPECT_NEAR(exposure, hours * std::pow(10.0, (laeq - 94) / 10), 0.002 * exposure);
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace apps::levmon
