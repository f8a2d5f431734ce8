// The engine's acquisition thread against the real queue manager: start-up
// requests, the calibration page, a late or restarted service, an absent
// module, stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "apps/levmon/levmon_app.h"
#include "apps/levmon/tests/levmon_fixture.h"

namespace apps::levmon {
namespace {

using testing::FreePort;
using testing::RecordingPrompts;
using testing::ScratchDir;
using testing::ToneService;
using testing::WaitFor;
using Clock = std::chrono::steady_clock;

EngineOptions Options(int port) {
  EngineOptions options;
  options.port = port;
  return options;
}

bool Measuring(const CLevmonApp& app) { return app.State() == AcquisitionState::Measuring; }

TEST(LevmonAcquisition, StartUpSetsTheModuleAndReadsThePage) {
  ToneService service;
  ASSERT_TRUE(service.Started());
  // Page 101: input 0 at 50 dB, input 1 never written (no number), input 4
  // at 30 dB.
  float constants[8] = {50, std::numeric_limits<float>::quiet_NaN(), 42, 42, 30, 42, 42, 42};
  service::PageBytes page{};
  std::memcpy(page.data(), constants, 32);
  service.Pages().SetPage(101, page);
  service.SetAmplitude(0.1f);

  ScratchDir dir;
  LevmonSettings settings;
  settings.workingFile = dir / "w.leq";
  settings.selectedInput = 4;
  settings.calibrationDb[1] = 41.0;
  RecordingPrompts prompts;
  CLevmonApp app(settings, prompts, Options(service.Port()));
  ASSERT_TRUE(app.OpenWorkingFile());
  app.StartAcquisition();
  ASSERT_TRUE(WaitFor([&] { return Measuring(app); }, 5000));
  EXPECT_EQ(service.Manager().Control().Input(), 0x984);  // the selected input's value
  EXPECT_EQ(service.Manager().Control().Gain(), 0x220);
  EXPECT_EQ(app.CalibrationDb(0), 50.0);
  EXPECT_EQ(app.CalibrationDb(1), 41.0);
  EXPECT_EQ(app.CalibrationDb(4), 30.0);
  // The live meter reads the calibrated level: 10 log10(a^2 / 2) + 30 + 39.9.
  const float expected = 10 * std::log10(0.01f / 2) + 30.0f + 39.9f;
  EXPECT_TRUE(WaitFor([&] { return std::fabs(app.CurrentLevel() - expected) < 0.3f; }, 5000))
      << app.CurrentLevel() << " vs " << expected;
  EXPECT_TRUE(prompts.Shown_().empty());

  // A run collects records at the stream's pace.
  ASSERT_TRUE(app.StartStop());
  ASSERT_TRUE(WaitFor([&] { return app.DisplayTick().records > 0 && app.StripCount() >= 5; }, 5000));
  EXPECT_NEAR(app.CurrentRecord().Level(kWeightA, kLevelLeqShort), expected, 0.3);
  const auto start = Clock::now();
  app.StopAcquisition();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(app.State(), AcquisitionState::Stopped);
}

TEST(LevmonAcquisition, LateServiceIsFoundWithinASecond) {
  const int port = FreePort();
  ScratchDir dir;
  LevmonSettings settings;
  settings.workingFile = dir / "w.leq";
  RecordingPrompts prompts;
  CLevmonApp app(settings, prompts, Options(port));
  app.StartAcquisition();
  ASSERT_TRUE(WaitFor([&] { return prompts.Count("Unable to connect to the Queue Manager") == 1; }, 2000));
  EXPECT_EQ(prompts.Shown_()[0].text, "The RM61 Queue Manager Service is not running");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(prompts.Shown_().size(), 1u);  // retries are silent
  EXPECT_EQ(app.State(), AcquisitionState::Connecting);

  ToneService service(port);
  ASSERT_TRUE(service.Started());
  const auto up = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return Measuring(app); }, 3000));
  EXPECT_LT(Clock::now() - up, std::chrono::milliseconds(1500));
}

TEST(LevmonAcquisition, AbsentModuleIsAwaited) {
  ToneService service;
  service.SetModulePresent(false);
  ScratchDir dir;
  LevmonSettings settings;
  settings.workingFile = dir / "w.leq";
  RecordingPrompts prompts;
  CLevmonApp app(settings, prompts, Options(service.Port()));
  app.StartAcquisition();
  ASSERT_TRUE(WaitFor([&] { return app.State() == AcquisitionState::WaitingForModule; }, 2000));
  ASSERT_TRUE(WaitFor([&] { return prompts.Count("No input module") == 1; }, 2000));
  EXPECT_EQ(prompts.Shown_()[0].text,
            "The RM61 Input Module is not connected.\nData collection will be not begin until "
            "the Input Module is connected.");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(prompts.Shown_().size(), 1u);
  service.SetModulePresent(true);
  EXPECT_TRUE(WaitFor([&] { return Measuring(app); }, 2000));
}

TEST(LevmonAcquisition, RestartedServiceGetsInputAndGainAgain) {
  const int port = FreePort();
  auto service = std::make_unique<ToneService>(port);
  ASSERT_TRUE(service->Started());
  service->SetAmplitude(0.1f);
  ScratchDir dir;
  LevmonSettings settings;
  settings.workingFile = dir / "w.leq";
  settings.selectedInput = 6;
  RecordingPrompts prompts;
  CLevmonApp app(settings, prompts, Options(port));
  ASSERT_TRUE(app.OpenWorkingFile());
  app.StartAcquisition();
  ASSERT_TRUE(WaitFor([&] { return Measuring(app); }, 5000));
  ASSERT_TRUE(app.StepRange(-1));
  ASSERT_TRUE(WaitFor([&] { return service->Manager().Control().Gain() == 0x660; }, 2000));
  ASSERT_TRUE(app.StartStop());
  ASSERT_TRUE(WaitFor([&] { app.DisplayTick(); return app.StripCount() >= 5; }, 5000));
  const float level = app.CurrentRecord().Level(kWeightA, kLevelLeqShort);

  service.reset();  // the service stops
  ASSERT_TRUE(WaitFor([&] { return !Measuring(app); }, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  service = std::make_unique<ToneService>(port);
  ASSERT_TRUE(service->Started());
  service->SetAmplitude(0.1f);
  ASSERT_TRUE(WaitFor([&] { return Measuring(app); }, 3000));
  EXPECT_TRUE(WaitFor([&] { return service->Manager().Control().Input() == 0x990; }, 2000));
  EXPECT_TRUE(WaitFor([&] { return service->Manager().Control().Gain() == 0x660; }, 2000));
  const int before = app.StripCount();
  ASSERT_TRUE(WaitFor([&] { app.DisplayTick(); return app.StripCount() >= before + 5; }, 5000));
  app.StopAcquisition();
  app.DisplayTick();
  ASSERT_TRUE(app.CloseWorkingFile());
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(ReadFileBytes(dir / "w.leq", bytes, error));
  const auto parse = ParseLeq(bytes.data(), bytes.size());
  ASSERT_TRUE(parse.error.empty()) << parse.error;
  // No record was made of the failed reads: every short Leq is the tone's.
  // The gap is marked: a second run header of the same test, later than
  // the records before it account for.
  int records = 0;
  int recordsBeforeGap = 0;
  std::vector<const LeqItem*> headers;
  for (const auto& item : parse.items) {
    if (item.kind == LeqItem::Kind::RunHeader) {
      headers.push_back(&item);
      if (headers.size() == 2) recordsBeforeGap = records;
    }
    if (item.kind != LeqItem::Kind::Record) continue;
    ++records;
    EXPECT_NEAR(item.record.Level(kWeightA, kLevelLeqShort), level, 1.0) << "record " << records;
  }
  EXPECT_GE(records, 10);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0]->testNumber, headers[1]->testNumber);
  // (The service here streams at twice the module's rate, so the records
  // before the gap took at least half their 100 ms each; the service was
  // away for 300 ms more.)
  EXPECT_GT((headers[1]->startDate - headers[0]->startDate) * 86400.0, recordsBeforeGap * 0.05 + 0.3);
  EXPECT_TRUE(prompts.Shown_().empty());
}

}  // namespace
}  // namespace apps::levmon
