// The run engine's operations and display tick, fed block by block: timer,
// strip buffer, Stop/Start, ranges, dose, calibration, files and their
// failures.
#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <cstring>
#include <fstream>

#include "apps/levmon/levmon_app.h"
#include "apps/levmon/tests/levmon_fixture.h"

namespace apps::levmon {
namespace {

using testing::RecordingPrompts;
using testing::ScratchDir;
using testing::SineBlock;
using testing::ToneService;

// An engine connected to a queue manager without a stream: operations that
// ask the service work, blocks are fed by the test.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Started());
    settings_.workingFile = dir_ / "work.leq";
    Make();
  }
  void Make(bool opens = true) {
    EngineOptions options;
    options.port = service_.Port();
    options.now = [] { return 46368.5; };
    app_.reset();
    app_ = std::make_unique<CLevmonApp>(settings_, prompts_, options);
    ASSERT_TRUE(app_->Connection().Connect());
    ASSERT_EQ(app_->OpenWorkingFile(), opens);
  }
  // n blocks of a 1 kHz sine of amplitude a.
  void Feed(int n, float a = 0.1f, uint16_t status = 0) {
    for (int i = 0; i < n; ++i) {
      const auto block = SineBlock(a, phase_);
      app_->ProcessBlock(block.data(), status);
    }
  }
  // Set Gain and Set Input have no reply: the service takes them a moment
  // later.
  bool GainBecomes(uint16_t gain) {
    return testing::WaitFor([&] { return service_.Manager().Control().Gain() == gain; }, 2000);
  }
  bool InputBecomes(uint16_t input) {
    return testing::WaitFor([&] { return service_.Manager().Control().Input() == input; }, 2000);
  }
  LeqParse WorkingFile() {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(ReadFileBytes(dir_ / "work.leq", bytes, error)) << error;
    auto parse = ParseLeq(bytes.data(), bytes.size());
    EXPECT_TRUE(parse.error.empty()) << parse.error << " at " << parse.errorOffset;
    return parse;
  }
  static int Count(const LeqParse& parse, LeqItem::Kind kind) {
    int n = 0;
    for (const auto& item : parse.items) n += item.kind == kind;
    return n;
  }

  ToneService service_{0, false};
  ScratchDir dir_;
  LevmonSettings settings_;
  RecordingPrompts prompts_;
  std::unique_ptr<CLevmonApp> app_;
  int64_t phase_ = 0;
};

TEST_F(EngineTest, StartNeedsTheModule) {
  service_.SetModulePresent(false);
  EXPECT_FALSE(app_->StartStop());
  ASSERT_EQ(prompts_.Shown_().size(), 1u);
  EXPECT_EQ(prompts_.Shown_()[0].text, "RM61 Jacket is not present");
  EXPECT_EQ(prompts_.Shown_()[0].caption, "Hardware Error");
  EXPECT_FALSE(app_->Running());
  EXPECT_TRUE(WorkingFile().items.empty());

  service_.SetModulePresent(true);
  EXPECT_TRUE(app_->StartStop());
  EXPECT_TRUE(app_->Running());
  const auto parse = WorkingFile();  // the header is on disk at once
  ASSERT_EQ(parse.items.size(), 1u);
  EXPECT_EQ(parse.items[0].job, "Untitled Job");
  EXPECT_EQ(parse.items[0].area, "LEQ-24 Measurement");
  EXPECT_EQ(parse.items[0].testNumber, 1);
  EXPECT_EQ(parse.items[0].startDate, 46368.5);
}

TEST_F(EngineTest, OneSecondTimerEndsOnItsTenthRecord) {
  app_->StartTimer(0, 0, 1);
  EXPECT_TRUE(app_->Running());
  EXPECT_EQ(app_->Countdown(), 10);
  EXPECT_EQ(app_->MainClockText(), "0:01.0");
  Feed(9);
  auto tick = app_->DisplayTick();
  EXPECT_EQ(tick.records, 9);
  EXPECT_TRUE(app_->Running());
  EXPECT_EQ(app_->MainClockText(), "0:00.1");
  Feed(2);  // the tenth and one more before the tick comes
  tick = app_->DisplayTick();
  EXPECT_TRUE(tick.timerEnded);
  EXPECT_FALSE(app_->Running());
  EXPECT_FALSE(app_->TimerActive());
  EXPECT_EQ(app_->StripCount(), 11);
  EXPECT_EQ(app_->RunClockText(), "0:01.1");
  EXPECT_EQ(Count(WorkingFile(), LeqItem::Kind::Record), 11);
  EXPECT_EQ(app_->LastTimerValue(), 10);
  int h, m, s;
  CLevmonApp::SplitTimerValue(12345 * 10 + 7, h, m, s);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(m, 25);
  EXPECT_EQ(s, 45);
}

TEST_F(EngineTest, ZeroTimerRunsUntimed) {
  app_->StartTimer(0, 0, 0);
  EXPECT_TRUE(app_->Running());
  EXPECT_FALSE(app_->TimerActive());
  Feed(3);
  app_->DisplayTick();
  EXPECT_TRUE(app_->Running());
  EXPECT_EQ(app_->MainClockText(), "0:00.3");
}

TEST_F(EngineTest, StripBufferDropsThreeHundredAfter950) {
  ASSERT_TRUE(app_->StartStop());
  for (int i = 0; i < 951; ++i) {
    Feed(1);
    app_->DisplayTick();
    if (app_->StripCount() == 250) app_->AddMarker(1);
    if (app_->StripCount() == 310) app_->AddMarker(2);
  }
  EXPECT_EQ(app_->StripCount(), 651);
  EXPECT_EQ(app_->StripOffset(), 300);
  EXPECT_EQ(app_->RunClockText(), "1:35.1");
  ASSERT_EQ(app_->StripMarkers().size(), 1u);
  EXPECT_EQ(app_->StripMarkers()[0].position, 10);
  EXPECT_EQ(app_->StripMarkers()[0].number, 2);
  // The values moved with the buffer: the last is the newest LAEQ.
  EXPECT_EQ(app_->StripValues()[650], app_->CurrentRecord().Level(kWeightA, kLevelLeq));
  const auto parse = WorkingFile();
  EXPECT_EQ(Count(parse, LeqItem::Kind::Record), 951);
  EXPECT_EQ(Count(parse, LeqItem::Kind::Marker), 2);
}

TEST_F(EngineTest, StopAndStartContinueTheSameLeq) {
  ASSERT_TRUE(app_->StartStop());
  Feed(30, 0.1f);
  app_->DisplayTick();
  const float first = app_->CurrentRecord().Level(kWeightA, kLevelLeq);
  ASSERT_TRUE(app_->StartStop());  // Stop
  Feed(5, 0.5f);                   // live meter only
  ASSERT_TRUE(app_->StartStop());  // Start
  Feed(30, 0.01f);
  app_->DisplayTick();
  const float second = app_->CurrentRecord().Level(kWeightA, kLevelLeqShort);
  const float expected =
      10.0f * std::log10((std::pow(10.0f, first / 10) + std::pow(10.0f, second / 10)) / 2);
  EXPECT_NEAR(app_->CurrentRecord().Level(kWeightA, kLevelLeq), expected, 0.3);
  EXPECT_EQ(app_->StripCount(), 60);
  EXPECT_EQ(app_->TestNumber(), 1);
  const auto parse = WorkingFile();
  ASSERT_EQ(Count(parse, LeqItem::Kind::RunHeader), 2);
  EXPECT_EQ(parse.items[0].testNumber, 1);
  EXPECT_EQ(parse.items[31].kind, LeqItem::Kind::RunHeader);
  EXPECT_EQ(parse.items[31].testNumber, 1);
}

TEST_F(EngineTest, ResetsKeepWhatTheTestMeasured) {
  // Records not yet taken by a tick go to their own test before a reset.
  ASSERT_TRUE(app_->StartStop());
  Feed(3);
  ASSERT_TRUE(app_->StartStop());  // Stop
  app_->Reset();
  ASSERT_TRUE(app_->StartStop());
  Feed(2);
  app_->StartTimer(0, 1, 0);  // a timed test while running: test 3
  const auto parse = WorkingFile();
  ASSERT_EQ(parse.items.size(), 8u);
  EXPECT_EQ(parse.items[0].testNumber, 1);
  EXPECT_EQ(Count(parse, LeqItem::Kind::Record), 5);
  EXPECT_EQ(parse.items[4].testNumber, 2);
  EXPECT_EQ(parse.items[7].testNumber, 3);
  EXPECT_EQ(app_->Countdown(), 600);
}

TEST_F(EngineTest, RangeKeys) {
  ASSERT_TRUE(app_->StartStop());
  EXPECT_FALSE(app_->StepRange(-1));  // ignored while running
  EXPECT_EQ(app_->RangeIndex(), 1);
  EXPECT_TRUE(GainBecomes(0x220));  // nothing sent
  ASSERT_TRUE(app_->StartStop());
  Feed(3);
  app_->DisplayTick();

  EXPECT_TRUE(app_->StepRange(-1));
  EXPECT_EQ(app_->RangeIndex(), 0);
  EXPECT_TRUE(GainBecomes(0x660));
  EXPECT_EQ(app_->BarLowDb(), 5.0f);
  EXPECT_EQ(app_->BarSpanDb(), 90.0f);
  EXPECT_FALSE(app_->StepRange(-1));  // already the lowest
  EXPECT_TRUE(app_->StepRange(+1));
  EXPECT_TRUE(app_->StepRange(+1));
  EXPECT_TRUE(GainBecomes(0x000));
  EXPECT_EQ(app_->Range().gainDb, -20.0f);
  EXPECT_TRUE(app_->ResetBeforeStart());
  // The next Start resets the run and begins test 2.
  ASSERT_TRUE(app_->StartStop());
  EXPECT_EQ(app_->TestNumber(), 2);
  EXPECT_EQ(app_->StripCount(), 0);
  EXPECT_FALSE(app_->ResetBeforeStart());
}

TEST_F(EngineTest, RangeMovesTheMeterOffsetByTheGain) {
  app_->StepRange(-1);  // +20 dB gain: the same signal reads 20 dB lower
  Feed(20);
  const float high = app_->CurrentLevel();
  app_->StepRange(+1);
  Feed(20);
  EXPECT_NEAR(app_->CurrentLevel() - high, 20.0f, 0.01f);
  // Offset: constant - gain + 39.9; a full-scale sine of amplitude a reads
  // 10 log10(a^2 / 2) + offset.
  EXPECT_NEAR(app_->CurrentLevel(), 10 * std::log10(0.01 / 2) + 42.8 + 39.9, 0.3);
}

TEST_F(EngineTest, OverloadAndUnderRangeFlags) {
  ASSERT_TRUE(app_->StartStop());
  Feed(1, 0.0f);  // the first record of a run never says under-range
  auto tick = app_->DisplayTick();
  EXPECT_FALSE(app_->CurrentRecord().UnderRange());
  EXPECT_FALSE(app_->UnderLatch());
  Feed(2, 0.0f);  // silence: the short peak is far below the range
  app_->DisplayTick();
  EXPECT_TRUE(app_->CurrentRecord().UnderRange());
  EXPECT_TRUE(app_->UnderLatch());
  Feed(2, 0.1f, 0x2000);
  tick = app_->DisplayTick();
  EXPECT_EQ(tick.records, 2);
  EXPECT_TRUE(app_->CurrentRecord().Overload());
  EXPECT_FALSE(app_->CurrentRecord().UnderRange());
  EXPECT_TRUE(app_->OverLatch());
  Feed(1, 0.1f, 0x0100);  // frames dropped is no overload
  app_->DisplayTick();
  EXPECT_FALSE(app_->OverLatch());
  EXPECT_FALSE(app_->UnderLatch());
}

TEST_F(EngineTest, LnStatisticsAndReset) {
  ASSERT_TRUE(app_->StartStop());
  Feed(10);
  app_->DisplayTick();
  EXPECT_EQ(app_->LnCount(), 10);
  EXPECT_NEAR(app_->LnLevel(50), app_->CurrentRecord().Level(kWeightA, kLevelLeqShort), 0.11);
  app_->Reset();  // ignored while running
  EXPECT_EQ(app_->TestNumber(), 1);
  app_->StartStop();
  app_->Reset();
  EXPECT_EQ(app_->TestNumber(), 2);
  EXPECT_EQ(app_->LnCount(), 0);
  EXPECT_EQ(app_->StripCount(), 0);

  // The bins: 0.1 dB from 35 dB, rounded, levels just under 35 in bin 0.
  auto ln = app_->LnSnapshot();
  EXPECT_EQ(ln.GetBase(), 35.0f);
  const struct {
    float levelDb;
    int bin;  // -1: not counted
  } cases[] = {{34.9f, 0}, {34.8f, -1}, {35.04f, 0}, {35.06f, 1}, {135.0f, 999}, {200.0f, 999}};
  for (const auto& c : cases) {
    ln.Reset();
    ln.Add(c.levelDb);
    EXPECT_EQ(ln.Count(), c.bin < 0 ? 0 : 1) << c.levelDb;
    if (c.bin >= 0) {
      EXPECT_EQ(ln.Bin(c.bin), 1) << c.levelDb;
    }
  }
}

TEST_F(EngineTest, DoseSettings) {
  prompts_.Answer(false);
  EXPECT_FALSE(app_->ApplyDoseSettings(3, 10, 60));
  EXPECT_EQ(app_->ExchangeRateDb(), 5);
  ASSERT_EQ(prompts_.Shown_().size(), 1u);
  EXPECT_EQ(prompts_.Shown_()[0].text, "Changing the TWA settings will reset the run.  Continue ?");
  EXPECT_EQ(prompts_.Shown_()[0].caption, "TWA Settings");

  // Threshold below the level: the dose average is the level itself.
  ASSERT_TRUE(app_->StartStop());
  EXPECT_TRUE(app_->ApplyDoseSettings(3, 10, 60));
  EXPECT_FALSE(app_->Running());
  ASSERT_TRUE(app_->StartStop());
  Feed(20);
  app_->DisplayTick();
  const LevelRecord& r = app_->CurrentRecord();
  const float leq = r.Level(kWeightA, kLevelLeq);
  EXPECT_NEAR(r.Lavg(), leq, 0.2);
  EXPECT_NEAR(r.ProjectedDosePercent(), 100 * std::pow(10.0, (r.Lavg() - 60) / 10), 1e-3 * r.ProjectedDosePercent());
  const double hours = 20 * 0.1 / 3600;
  EXPECT_NEAR(r.DosePercent(), hours / 8 * r.ProjectedDosePercent(), 1e-3 * r.DosePercent());
  EXPECT_NEAR(r.ExposurePa2h(), hours * std::pow(10.0, (leq - 94) / 10), 1e-3 * r.ExposurePa2h());

  // Threshold just above the short Leq: time counts, energy does not.
  ASSERT_TRUE(app_->StartStop());
  EXPECT_TRUE(app_->ApplyDoseSettings(5, static_cast<int>(std::ceil(leq + 0.5)), 85));
  ASSERT_TRUE(app_->StartStop());
  Feed(20);
  app_->DisplayTick();
  EXPECT_LT(app_->CurrentRecord().Lavg(), 0.0f);
  EXPECT_LT(app_->CurrentRecord().DosePercent(), 1e-10f);
  // And at a threshold just below it the energy counts again.
  ASSERT_TRUE(app_->StartStop());
  EXPECT_TRUE(app_->ApplyDoseSettings(5, static_cast<int>(std::floor(leq - 0.5)), 85));
  ASSERT_TRUE(app_->StartStop());
  Feed(20);
  app_->DisplayTick();
  EXPECT_NEAR(app_->CurrentRecord().Lavg(), leq, 0.2);
}

TEST_F(EngineTest, JobAreaAndStripQuantity) {
  ASSERT_TRUE(app_->StartStop());
  prompts_.Answer(false);
  EXPECT_FALSE(app_->BeginJobArea());
  EXPECT_TRUE(app_->Running());
  EXPECT_EQ(prompts_.Shown_().back().caption, "Calibrate");
  Feed(3);
  ASSERT_TRUE(app_->BeginJobArea());  // Yes
  EXPECT_FALSE(app_->Running());
  EXPECT_EQ(app_->DisplayTick().ran, false);  // suspended while the dialog is open
  app_->EndJobArea(true, "Fabrik", "Halle 2");
  EXPECT_EQ(app_->TestNumber(), 2);
  EXPECT_EQ(app_->JobName(), "Fabrik");
  // The records measured before the pause reached the file.
  EXPECT_EQ(Count(WorkingFile(), LeqItem::Kind::Record), 3);
  ASSERT_TRUE(app_->StartStop());
  EXPECT_EQ(WorkingFile().items.back().area, "Halle 2");

  Feed(5);
  app_->DisplayTick();
  const uint32_t clears = app_->StripClears();
  app_->AdvanceStripQuantity();
  EXPECT_EQ(app_->StripQuantity(), 1);
  EXPECT_EQ(app_->StripOffset(), 5);
  EXPECT_EQ(app_->StripCount(), 0);
  EXPECT_EQ(app_->StripClears(), clears + 1);
  Feed(1);
  app_->DisplayTick();
  EXPECT_EQ(app_->StripValues()[0], app_->CurrentRecord().Level(kWeightA, kLevelLeqShort));
  EXPECT_EQ(app_->RunClockText(), "0:00.6");
  for (int i = 0; i < 5; ++i) app_->AdvanceStripQuantity();
  EXPECT_EQ(app_->StripQuantity(), 0);
}

// Test numbers run on without a gap: a timed test stopped early marks the
// next Start to reset, but a Job/Area OK, a page Reset or a new timer
// before it already began (and counted) the next test.
TEST_F(EngineTest, TestNumbersDoNotSkipAfterATimedTestStoppedEarly) {
  const struct {
    const char* between;
    std::function<void(CLevmonApp&)> act;
    std::vector<int> headers;  // test numbers of the run headers in the file
  } cases[] = {
      {"Job/Area OK", [](CLevmonApp& app) { ASSERT_TRUE(app.BeginJobArea()); app.EndJobArea(true, "J", "A"); }, {1, 2}},
      {"page Reset", [](CLevmonApp& app) { app.Reset(); }, {1, 2}},
      {"nothing", [](CLevmonApp&) {}, {1, 2}},
      {"range key", [](CLevmonApp& app) { ASSERT_TRUE(app.StepRange(+1)); }, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.between);
    app_->FileReset();
    app_->StartTimer(0, 1, 0);
    Feed(3);
    ASSERT_TRUE(app_->StartStop());  // stopped early
    app_->DisplayTick();
    c.act(*app_);
    ASSERT_TRUE(app_->StartStop());
    EXPECT_EQ(app_->TestNumber(), 2);
    Feed(2);
    app_->DisplayTick();
    ASSERT_TRUE(app_->StartStop());
    std::vector<int> headers;
    for (const auto& item : WorkingFile().items) {
      if (item.kind == LeqItem::Kind::RunHeader) headers.push_back(item.testNumber);
    }
    EXPECT_EQ(headers, c.headers);
    if (app_->RangeIndex() != 1) app_->StepRange(-1);
  }
  // A second timer after one stopped early is the next test.
  app_->FileReset();
  app_->StartTimer(0, 1, 0);
  ASSERT_TRUE(app_->StartStop());
  app_->StartTimer(0, 1, 0);
  EXPECT_EQ(app_->TestNumber(), 2);
}

TEST_F(EngineTest, CalibrateStoresTheConstant) {
  service_.Manager().Control().SetInput(0x880);
  prompts_.Answer(false);
  ASSERT_TRUE(app_->StartStop());
  EXPECT_FALSE(app_->BeginCalibrate());
  ASSERT_TRUE(app_->BeginCalibrate());
  EXPECT_TRUE(app_->Running());  // records flow for the readout
  Feed(20, 0.2f);
  const double before = app_->CalibrateConstant(0);
  const float reading = app_->CalibrateCurrentSpl();
  app_->CalibrateAgainst(94.0);
  EXPECT_NEAR(app_->CalibrateConstant(0), 94.0 - reading + before, 1e-4);
  Feed(20, 0.2f);
  EXPECT_NEAR(app_->CalibrateCurrentSpl(), 94.0f, 0.05f);
  EXPECT_TRUE(app_->CalibrateChanged());
  app_->CalibrateSelectInput(4);
  EXPECT_TRUE(InputBecomes(0x984));
  app_->CalibrateSelectInput(0);
  app_->EndCalibrate(true);
  EXPECT_FALSE(app_->Running());
  EXPECT_EQ(app_->TestNumber(), 2);
  EXPECT_NEAR(app_->CalibrationDb(0), 94.0 - reading + before, 1e-4);
  // Page 101 holds the eight constants as floats.
  // Set page has no reply: wait until the service has taken it.
  ASSERT_TRUE(testing::WaitFor([&] { return service_.Pages().Has(101); }, 2000));
  service::PageBytes page{};
  service_.Pages().GetPage(101, page);
  float stored[8];
  std::memcpy(stored, page.data(), 32);
  EXPECT_FLOAT_EQ(stored[0], static_cast<float>(app_->CalibrationDb(0)));
  EXPECT_FLOAT_EQ(stored[7], 42.8f);
  // Nothing measured during calibration reaches the file or the next run.
  EXPECT_EQ(app_->DisplayTick().records, 0);
  EXPECT_EQ(Count(WorkingFile(), LeqItem::Kind::Record), 0);
  Feed(10, 0.2f);
  EXPECT_NEAR(app_->CurrentLevel(), 94.0f, 0.1f);
}

TEST_F(EngineTest, CalibrateCancelRestoresEverything) {
  Feed(20, 0.2f);
  const float level = app_->CurrentLevel();
  ASSERT_TRUE(app_->BeginCalibrate());
  app_->CalibrateSelectInput(6);
  EXPECT_TRUE(InputBecomes(0x990));
  app_->CalibrateManualSet(10.0);
  app_->CalibrateClear();
  EXPECT_EQ(app_->CalibrateConstant(6), 0.0);
  app_->EndCalibrate(false);
  EXPECT_TRUE(InputBecomes(0x980));
  EXPECT_EQ(app_->SelectedInput(), 0);
  EXPECT_EQ(app_->CalibrationDb(6), 42.8);
  EXPECT_FALSE(service_.Pages().Has(101));
  Feed(20, 0.2f);
  EXPECT_NEAR(app_->CurrentLevel(), level, 0.01f);
}

TEST_F(EngineTest, SaveAsCopiesTheRunAndEmptiesTheWorkingFile) {
  ASSERT_TRUE(app_->StartStop());
  Feed(100);  // 10 s, taken by Save As itself
  ASSERT_TRUE(app_->SaveAs(dir_ / "job.leq"));
  EXPECT_FALSE(app_->Running());
  EXPECT_EQ(app_->TestNumber(), 1);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(ReadFileBytes(dir_ / "job.leq", bytes, error));
  const size_t header = 1 + 8 + (4 + 2 * 12) + (4 + 2 * 18) + 4;
  EXPECT_EQ(bytes.size(), header + 100 * 345 + 1);
  const auto parse = ParseLeq(bytes.data(), bytes.size());
  EXPECT_TRUE(parse.error.empty());
  EXPECT_TRUE(parse.sawEnd);
  EXPECT_TRUE(WorkingFile().items.empty());
  EXPECT_TRUE(prompts_.Shown_().empty());
}

TEST_F(EngineTest, SaveAsEndsATimedRun) {
  app_->StartTimer(0, 0, 30);
  Feed(5);
  ASSERT_TRUE(app_->SaveAs(dir_ / "job.leq"));
  EXPECT_FALSE(app_->TimerActive());
  EXPECT_EQ(app_->MainClockText(), "0:00.0");
  ASSERT_TRUE(app_->StartStop());
  EXPECT_EQ(app_->TestNumber(), 1);
  EXPECT_EQ(WorkingFile().items[0].testNumber, 1);
}

TEST_F(EngineTest, SaveAsFailureKeepsTheWorkingFile) {
  ASSERT_TRUE(app_->StartStop());
  Feed(4);
  app_->DisplayTick();
  EXPECT_FALSE(app_->SaveAs(dir_ / "no such folder/job.leq"));
  EXPECT_FALSE(app_->SaveAs(dir_ / "work.leq"));  // the working file itself
  ASSERT_EQ(prompts_.Count("Save As"), 2u);
  EXPECT_NE(prompts_.Shown_()[0].text.find("no such folder/job.leq"), std::string::npos);
  // The working file has every record and no end tag, and goes on.
  ASSERT_TRUE(app_->StartStop());
  Feed(3);
  app_->DisplayTick();
  const auto parse = WorkingFile();
  EXPECT_EQ(Count(parse, LeqItem::Kind::Record), 7);
  EXPECT_FALSE(parse.sawEnd);
  EXPECT_TRUE(app_->SaveAs(dir_ / "job.leq"));
}

TEST_F(EngineTest, ChangeWorkingFileAndFileReset) {
  ASSERT_TRUE(app_->StartStop());
  Feed(3);
  app_->DisplayTick();
  EXPECT_FALSE(app_->ChangeWorkingFile("/proc/levmon.leq"));
  EXPECT_EQ(prompts_.Count("Working File"), 1u);
  EXPECT_EQ(app_->WorkingFilePath(), dir_ / "work.leq");
  ASSERT_TRUE(app_->ChangeWorkingFile(dir_ / "second.leq"));
  EXPECT_EQ(app_->WorkingFilePath(), dir_ / "second.leq");
  EXPECT_EQ(app_->Settings().workingFile, dir_ / "second.leq");
  // The old file keeps its content, without an end tag.
  const auto old = WorkingFile();
  EXPECT_FALSE(old.sawEnd);
  EXPECT_GE(Count(old, LeqItem::Kind::Record), 3);
  ASSERT_TRUE(app_->StartStop());
  Feed(2);
  app_->DisplayTick();
  app_->FileReset();
  EXPECT_EQ(app_->TestNumber(), 1);
  EXPECT_FALSE(app_->Running());
  struct stat st{};
  ::stat((dir_ / "second.leq").c_str(), &st);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_TRUE(app_->CloseWorkingFile());
  ::stat((dir_ / "second.leq").c_str(), &st);
  EXPECT_EQ(st.st_size, 1);  // the end tag
}

TEST_F(EngineTest, WriteErrorsAreReportedOnce) {
  settings_.workingFile = "/dev/full";
  Make();
  ASSERT_TRUE(app_->StartStop());
  for (int i = 0; i < 30; ++i) {
    Feed(1);
    app_->DisplayTick();
  }
  EXPECT_EQ(prompts_.Count("Working File"), 1u);
  EXPECT_TRUE(app_->Running());
  EXPECT_EQ(app_->StripCount(), 30);  // measuring goes on
  EXPECT_FALSE(app_->WorkingFileOk());

  std::ofstream(dir_ / "plain").put('x');
  settings_.workingFile = dir_ / "plain/work.leq";  // a file where a folder should be
  prompts_.Clear();
  Make(false);
  EXPECT_EQ(prompts_.Count("Working File"), 1u);
  ASSERT_TRUE(app_->StartStop());
  Feed(2);
  app_->DisplayTick();
  EXPECT_EQ(prompts_.Count("Working File"), 1u);
}

TEST_F(EngineTest, TickWritesToDiskEveryTime) {
  ASSERT_TRUE(app_->StartStop());
  Feed(2);
  app_->DisplayTick();
  EXPECT_EQ(Count(WorkingFile(), LeqItem::Kind::Record), 2);
  app_->AddMarker(5);
  EXPECT_EQ(WorkingFile().items.back().marker, 5);
}

}  // namespace
}  // namespace apps::levmon
