// The analyser's window offscreen against the queue manager on the virtual
// module (70 dB SPL tones at the octave centres 125 Hz - 8 kHz, calibrated
// constants in page 101): start-up messages without service and without
// module, every mode's screen with screenshots at 800 x 480 and RTA at the
// other two sizes, resolutions and the 1/12 question, cursor and averaging
// on the live spectrum, the context menu and the dB-scale dialog, keys, the
// multichannel sequence, and a display tick that allocates nothing.
#include "measure/testing/count_allocations.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "apps/rm61/window/analyzer_app.h"
#include "apps/rm61/window/rm61_window.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/recording_prompts.h"
#include "client/testing/service_fixture.h"
#include "ui/platform/testing/gui_harness.h"
#include "ui/platform/testing/scripted_prompter.h"

using namespace apps::rm61;
using namespace apps::rm61::window;
namespace harness = ui::platform::testing;
using client::testing::RecordingPrompts;

namespace {

// Waits until the frame has taken count more results (20 per second).
bool WaitTicks(CRm61Frame& frame, int count) {
  // Records the target as the current tick count plus count, so ticks that arrived before the call
  // do not count toward the wait.
  const int64_t until = frame.TicksTaken() + count;
  // Polls in 10 ms steps at most 3000 times, so a stalled result stream fails after about 30
  // seconds rather than hanging the run.
  for (int i = 0; i < 3000 && frame.TicksTaken() < until; ++i) QTest::qWait(10);
  return frame.TicksTaken() >= until;
}

// Checks that the button exists and is enabled before clicking, so a hidden or greyed button fails
// with its id in the message instead of clicking nothing.
void Click(CRm61Frame& frame, int id) {
  CRm61Button* b = frame.Button(id);
  QVERIFY2(b != nullptr, qPrintable(QString("no button %1").arg(id)));
  QVERIFY(b->isEnabled());
  QTest::mouseClick(b, Qt::LeftButton);
}

// Returns "<hidden>" for a button the current screen lacks, so a caption comparison fails with a
// readable value instead of dereferencing null.
std::string Caption(CRm61Frame& frame, int id) {
  CRm61Button* b = frame.Button(id);
  return b != nullptr ? b->Caption() : "<hidden>";
}

// Builds a screenshot name from the mode's menu text: lowercased, each space turned into a hyphen,
// so a text "Ab Cd" becomes "ab-cd".
QString ModeName(Mode mode) {
  QString name = QString::fromLatin1(EntryOf(mode).menuText).toLower();
  name.replace(' ', '-');
  return name;
}

// Copies the same float into each of the first eight 4-byte slots of a zeroed page, the same
// layout as the scene's eight floats for page 101.
void SetPageFloat(client::testing::RunningService& service, int page, float value) {
  service::PageBytes bytes{};
  for (int i = 0; i < 8; ++i) std::memcpy(bytes.data() + 4 * i, &value, 4);
  service.Pages().SetPage(page, bytes);
}

}  // namespace

// Qt Test runs the private slots in declaration order on one shared window, and init() does not
// reset resolution, hold, averaging type or the 1/12 setting, so several tests rely on what an
// earlier one left.
class Rm61WindowTest : public QObject {
  Q_OBJECT

 private:
  // Holds the user folder and the scene file; QTemporaryDir removes it when the test object is
  // destroyed.
  QTemporaryDir home_;
  std::string scenePath_;
  std::unique_ptr<client::testing::QmgrProcess> qmgr_;
  // Receives the application's own messages; initTestCase expects it to stay empty through
  // start-up.
  RecordingPrompts prompts_;
  std::unique_ptr<AnalyzerApp> app_;
  std::unique_ptr<CRm61Frame> frame_;
  // Answers the window's questions in the order they are queued and keeps what was shown, e.g. the
  // 1/12 question.
  std::unique_ptr<harness::ScriptedPrompter> scripted_;

  // Dereferences without a check; valid only once initTestCase has created the frame.
  CRm61Frame& F() { return *frame_; }

 private slots:
  void initTestCase() {
    // Points the program's user folder into the temporary directory, where
    // saveScreenAndDiagnostics looks for VornScreen1.bmp and VornScreen2.bmp.
    qputenv("RM61_USER_DIR", (home_.path() + "/VornUser").toUtf8());
    scenePath_ = (home_.path() + "/octaves.scene").toStdString();
    // Both microphone inputs carry the seven octave tones at 70 dB, and page 101 holds 88.07 in
    // every float, the value LoadCalibration must return.
    std::ofstream(scenePath_) << "firmware running\n"
                                 "mic both: multitone 125 250 500 1000 2000 4000 8000 Hz 70 dB each\n"
                                 "page 101 floats 88.07 88.07 88.07 88.07 88.07 88.07 88.07 88.07\n";
    // Starts the queue manager on a free port with this scene, then waits for the virtual module
    // before anything connects.
    qmgr_ = std::make_unique<client::testing::QmgrProcess>(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scenePath_,
                                                           client::testing::FreePort());
    QVERIFY(qmgr_->WaitForModule());
    scripted_ = std::make_unique<harness::ScriptedPrompter>();
    AppOptions options;
    options.port = qmgr_->Port();
    app_ = std::make_unique<AnalyzerApp>(prompts_, options);
    // Connect must report Ready; the frame is only built against a connected application.
    QCOMPARE(app_->Connect(), StartStatus::Ready);
    frame_ = std::make_unique<CRm61Frame>(*app_, WindowSize{800, 480});
    frame_->show();
    app_->StartAcquisition();
    app_->LoadCalibration();
    QCOMPARE(app_->CalibrationDb(), 88.07F);
    // The 0..90 dB scale in 15 dB steps is what every test starts from; here it gives a gain of 40
    // dB.
    F().ApplyScale(0, 90, 15);
    QCOMPARE(app_->GainDb(), 40);
    F().StartMeasuring();
    QVERIFY(F().Measuring());
    // 40 ticks at 20 results per second is about two seconds of live data.
    QVERIFY(WaitTicks(F(), 40));
    QVERIFY(prompts_.Shown_().empty());
  }

  // Each test starts from RTA at 1/3 octave, measuring, no average, the
  // scale 0..90 dB in 15 dB steps (gain 40 dB), whatever the one before left.
  void init() {
    // If initTestCase failed before the frame existed, there is nothing to reset.
    if (!frame_) return;
    // Each command toggles, so it is sent only when the setting differs; sending it
    // unconditionally would flip a setting already in the wanted state.
    if (F().Display().Averaging()) F().OnCommand(cmd::kAverage);
    if (F().Settings().triggered) F().OnCommand(cmd::kContinuous);
    if (F().Settings().mode != Mode::Rta) F().OnCommand(cmd::kModeRta);
    if (F().Settings().multichannel) F().OnCommand(CRm61Frame::kMultichannel);
    if (!F().Measuring()) F().OnCommand(cmd::kStartStop);
    const DisplaySettings& s = F().Settings();
    // Rescales only when the scale or gain differs, then waits 35 ticks for the new gain to take
    // effect.
    if (s.scaleMinDb != 0 || s.scaleMaxDb != 90 || s.stepDb != 15 || app_->GainDb() != 40) {
      F().ApplyScale(0, 90, 15);
      QVERIFY(WaitTicks(F(), 35));  // the gain settles
    }
  }

  void cleanupTestCase() {
    frame_.reset();
    if (app_) app_->Shutdown();
    app_.reset();
    scripted_.reset();
  }

  // Start-up without the queue manager, without the module, and with a
  // constant missing from page 101: the exact messages.
  void startupMessages() {
    {
      // A free port has no listener, so Connect gives NoService with exactly one message.
      RecordingPrompts prompts;
      AnalyzerApp app(prompts, AppOptions{.port = client::testing::FreePort()});
      QCOMPARE(app.Connect(), StartStatus::NoService);
      const auto shown = prompts.Shown_();
      QCOMPARE(shown.size(), size_t{1});
      QCOMPARE(shown[0].caption, std::string("Unable to connect to the Queue Manager"));
      QCOMPARE(shown[0].text, std::string("The RM61 Queue Manager Service is not running.\nStart the Queue "
                                          "Manager Service and restart RTA"));
    }
    // An in-process service whose module can be disconnected, unlike the queue manager process
    // shared by the other tests.
    client::testing::RunningService service;
    QVERIFY(service.Started());
    service.Manager().Queue().SetModuleConnected(false);
    // Whether the user answers wait or not, the module never connects within 3 tries of 10 ms, so
    // both runs end in NoModule with the question followed by the not-connected notice.
    for (const bool wait : {false, true}) {
      RecordingPrompts prompts;
      prompts.Answer(wait);
      AnalyzerApp app(prompts, AppOptions{.port = service.Port(), .moduleWaitTries = 3, .moduleWaitMs = 10});
      QCOMPARE(app.Connect(), StartStatus::NoModule);
      const auto shown = prompts.Shown_();
      QCOMPARE(shown.size(), size_t{2});
      QVERIFY(shown[0].question);
      QCOMPARE(shown[0].text, std::string("The RM61 Input Module is not ready.\nWait for Input Module to be ready ?"));
      QCOMPARE(shown[0].caption, std::string("No input module"));
      QCOMPARE(shown[1].text, std::string("The RM61 Input Module is not connected.\nData collection will be not "
                                          "begin until the Input Module is connected."));
    }
    service.Manager().Queue().SetModuleConnected(true);
    // constant goes into page 101, inputType selects the input, warned is whether the warning
    // appears, active is the calibration LoadCalibration must return.
    struct Case {
      float constant;
      int inputType;
      bool warned;
      float active;
    };
    // The warning depends on the input type, not only on the constant: -3 with type 1 warns, the
    // same -3 with type 7 does not, and a zero constant with type 2 becomes 0.1 without a warning.
    for (const Case c : {Case{-3.0F, 1, true, -3.0F}, Case{0.0F, 2, false, 0.1F}, Case{-3.0F, 7, false, -3.0F},
                         Case{70.5F, 6, false, 70.5F}}) {
      SetPageFloat(service, 101, c.constant);
      RecordingPrompts prompts;
      AnalyzerApp app(prompts, AppOptions{.port = service.Port(), .inputType = c.inputType});
      QCOMPARE(app.Connect(), StartStatus::Ready);
      app.LoadCalibration();
      QCOMPARE(app.CalibrationDb(), c.active);
      QCOMPARE(prompts.Count("Warning!"), size_t{c.warned ? 1u : 0u});
      if (c.warned) {
        QCOMPARE(prompts.Shown_()[0].text, std::string("Your Microphone Calibration Constant is missing or zero! You "
                                                       "can continue to work, but this may indicate a problem."));
      }
      // Set Input has no reply: a request that has one orders after it.
      QCOMPARE(app.Connection().GetStatus(), 1);
      // Only the bits in the mask 0x0994 are compared, so the rest of the routing word may differ
      // from InputRouting.
      QCOMPARE(service.Manager().Control().Input() & 0x0994,
               AnalyzerApp::InputRouting(c.inputType) & 0x0994);
    }
  }

  // Resolutions from the buttons; 1/12 asks while its calculation is off.
  void resolutionsAndTwelfthQuestion() {
    // Band counts per resolution: octave 10, sixth 61, twelfth 121, third 31.
    Click(F(), cmd::kOctave);
    QCOMPARE(F().Display().BandCount(), 10);
    Click(F(), cmd::kSixth);
    QCOMPARE(F().Display().BandCount(), 61);
    // Clears earlier prompts so Shown holds only this question; answering No leaves the
    // sixth-octave display with 61 bands.
    scripted_->Clear();
    scripted_->QueueAnswer(ui::platform::PromptAnswer::No);
    Click(F(), cmd::kTwelfth);
    QCOMPARE(F().Display().BandCount(), 61);
    QCOMPARE(scripted_->Shown().size(), size_t{1});
    QCOMPARE(scripted_->Shown()[0].caption, QString("12th Octave"));
    QCOMPARE(scripted_->Shown()[0].text, QString("12th Octave calculation is currently disabled for performance "
                                                 "reasons.\nTurn on 12th Octave calculation ?"));
    // Answering Yes turns the calculation on for the rest of the run; displayTickAllocatesNothing
    // relies on that to click 1/12 without a question.
    scripted_->QueueAnswer(ui::platform::PromptAnswer::Yes);
    Click(F(), cmd::kTwelfth);
    QCOMPARE(F().Display().BandCount(), 121);
    QVERIFY(F().Settings().twelfthOctave);
    QVERIFY(F().Action(cmd::kTwelfthOctave)->isChecked());
    QVERIFY(WaitTicks(F(), 30));
    QVERIFY(!harness::SaveScreenshot(frame_.get(), "rm61-800x480-rta-1-12").isEmpty());
    // Back to thirds; the next test then chooses its own resolution.
    Click(F(), cmd::kThird);
    QCOMPARE(F().Display().BandCount(), 31);
    QVERIFY(F().Button(cmd::kThird)->Lit());
  }

  // The cursor on the 1 kHz octave reads the calibrated tone.
  void cursorReadsTheTone() {
    Click(F(), cmd::kOctave);
    const ScreenLayout& l = F().Layout();
    // Centre of slot 5 of 10 in the plot, shifted into the spectrum widget's coordinates by
    // subtracting the graph origin; with octaves slot 5 is the 1 kHz band.
    const int x = SlotLeft(l.plot, 10, 5) + SlotWidth(l.plot, 10) / 2 - l.graph.x;
    QTest::mouseClick(F().Spectrum(), Qt::LeftButton, {}, QPoint(x, l.plot.y + 20 - l.graph.y));
    QCOMPARE(F().Settings().cursorBand, 5);
    // The waits let the decaying cursor reach the steady tone before its texts are read;
    // saveScreenAndDiagnostics uses the same sequence.
    QVERIFY(WaitTicks(F(), 10));
    QTest::qWait(300);
    QVERIFY(WaitTicks(F(), 2));
    QCOMPARE(QString(F().CursorHz()), QString("1000 Hz"));
    const double db = std::atof(F().CursorDb());
    // The calibrated tone must read within 0.3 dB of 70 dB.
    QVERIFY2(std::fabs(db - 70.0) < 0.3, F().CursorDb());
    // The decay cursor follows the live bars; Max Cursor the maximum-hold curve.
    QCOMPARE(F().Settings().cursor, CursorKind::Decay);
    // Max Cursor is used with the maximum-hold curve on, so the hold is switched on first and off
    // again afterwards.
    F().OnCommand(cmd::kPeakHold);
    F().OnCommand(cmd::kMaxCursor);
    QCOMPARE(F().Settings().cursor, CursorKind::Maximum);
    F().OnCommand(cmd::kMaxCursor);  // again: back to the decay cursor
    QCOMPARE(F().Settings().cursor, CursorKind::Decay);
    F().OnCommand(cmd::kPeakHold);
    QVERIFY(!harness::SaveScreenshot(frame_.get(), "rm61-800x480-rta-1-1").isEmpty());
  }

  // Averaging from its buttons: continuous counts the results, triggered
  // only what Add takes; the average of a steady tone is the tone.
  void averaging() {
    // Starting the average resets its count, shown in the button caption.
    Click(F(), cmd::kAverage);
    QCOMPARE(Caption(F(), cmd::kAverage), std::string("Count=0"));
    QVERIFY(WaitTicks(F(), 10));
    const int64_t count = F().Display().Count();
    QVERIFY(count >= 10);
    // The caption must match the count exactly, so it is updated with every result taken.
    QCOMPARE(Caption(F(), cmd::kAverage), "Count=" + std::to_string(count));
    // Band 5 is the 1 kHz octave only because cursorReadsTheTone left the display in octaves.
    QVERIFY(std::fabs(F().Display().Average(5) - 70.0) < 0.3);
    QVERIFY(!harness::SaveScreenshot(frame_.get(), "rm61-800x480-rta-averaging").isEmpty());
    // While paused the count stays put although ticks keep arriving.
    Click(F(), cmd::kPause);
    QCOMPARE(Caption(F(), cmd::kPause), std::string("Resume"));
    const int64_t paused = F().Display().Count();
    QVERIFY(WaitTicks(F(), 5));
    QCOMPARE(F().Display().Count(), paused);
    Click(F(), cmd::kPause);
    // Stopping the average restores the caption naming the average type, A here and P after the
    // power-average command.
    Click(F(), cmd::kAverage);
    QCOMPARE(Caption(F(), cmd::kAverage), std::string("Average-A"));
    QVERIFY(!F().Display().Averaging());

    F().OnCommand(cmd::kPowerAverage);
    QCOMPARE(Caption(F(), cmd::kAverage), std::string("Average-P"));
    // In triggered mode Continuous reads "Trigger" and Pause becomes "Add", which adds one result
    // per click.
    Click(F(), cmd::kContinuous);
    QCOMPARE(Caption(F(), cmd::kContinuous), std::string("Trigger"));
    QCOMPARE(Caption(F(), cmd::kPause), std::string("Add"));
    Click(F(), cmd::kAverage);
    QVERIFY(WaitTicks(F(), 5));
    // Triggered averaging takes no ticks on its own; only the two Adds count.
    QCOMPARE(F().Display().Count(), int64_t{0});
    Click(F(), cmd::kPause);
    Click(F(), cmd::kPause);
    QCOMPARE(F().Display().Count(), int64_t{2});
    // Restores continuous arithmetic averaging, which init does not reset.
    Click(F(), cmd::kAverage);
    Click(F(), cmd::kContinuous);
    F().OnCommand(cmd::kArithmeticAverage);
  }

  // Every mode from the menu: its screen, its buttons; a screenshot of each.
  void everyModeAt800x480() {
    for (const ModeEntry& e : Modes()) {
      // Rt60Measure is skipped and not selected from the menu here.
      if (e.mode == Mode::Rt60Measure) continue;
      QAction* action = F().Action(e.command);
      QVERIFY(action != nullptr);
      action->trigger();
      QCOMPARE(F().Settings().mode, e.mode);
      QVERIFY(action->isChecked());
      // Room for 64 button specs; ScreenButtons returns how many the current settings produce,
      // each of which must exist on the frame.
      std::array<ButtonSpec, 64> specs{};
      const int n = ScreenButtons(F().Settings(), specs);
      for (int i = 0; i < n; ++i) QVERIFY2(F().Button(specs[i].id) != nullptr, specs[i].caption);
      // RTA-family modes draw the spectrum; every other mode shows its slot with a placeholder
      // that starts with the menu text.
      if (IsRtaFamily(e.mode)) {
        QVERIFY(F().Spectrum()->isVisible());
      } else {
        QVERIFY(!F().Spectrum()->isVisible());
        QVERIFY(F().Slot(e.mode)->isVisible());
        QVERIFY(F().Slot(e.mode)->Placeholder().startsWith(e.menuText));
      }
      QVERIFY(WaitTicks(F(), 4));
      QVERIFY(!harness::SaveScreenshot(frame_.get(), "rm61-800x480-" + ModeName(e.mode)).isEmpty());
    }
    // A slot takes any widget and hands it every tick's result.
    auto* content = new QWidget;
    // Counted by the handler below, which captures it by reference.
    int ticks = 0;
    F().Slot(Mode::Voltmeter)->SetContent(content);
    F().Slot(Mode::Voltmeter)->SetTickHandler([&](const ResultRecord&, const ReadoutContext& f) {
      ++ticks;
      QCOMPARE(f.calibrationDb, 88.07F);
    });
    F().OnCommand(cmd::kModeVoltmeter);
    QVERIFY(WaitTicks(F(), 3));
    QVERIFY(ticks >= 3);
    // The content widget is resized to fill its slot.
    QCOMPARE(content->size(), F().Slot(Mode::Voltmeter)->size());
    // The handler captures the local ticks by reference, so it is removed before the function
    // returns and later ticks cannot reach it.
    F().Slot(Mode::Voltmeter)->SetTickHandler(nullptr);
    F().Slot(Mode::Voltmeter)->SetContent(nullptr);

    // RTA LEDs is refused while the RT60 results show.
    F().OnCommand(cmd::kModeRt60);
    // Selecting LEDs after the RT60 command leaves the mode at Rt60Results.
    F().OnCommand(cmd::kModeLeds);
    QCOMPARE(F().Settings().mode, Mode::Rt60Results);

    // Commands other parts of the program handle: enabled once a handler is
    // put behind them, in every mode or in one.
    QAction* input = F().Action(cmd::kInputSelect);
    // A command with no handler stays disabled; setting the handler to nullptr disables it again.
    QVERIFY(!input->isEnabled());
    int inputs = 0;
    F().SetCommand(cmd::kInputSelect, [&] { ++inputs; });
    QVERIFY(input->isEnabled());
    input->trigger();
    QCOMPARE(inputs, 1);
    F().SetCommand(cmd::kInputSelect, nullptr);
    QVERIFY(!input->isEnabled());
    int levels = 0;
    // The last argument limits this handler to SPL mode; the command is then sent in that mode.
    F().SetCommand(cmd::kSetDbScale, [&] { ++levels; }, static_cast<int>(Mode::Spl));
    F().OnCommand(cmd::kModeSpl);
    F().OnCommand(cmd::kSetDbScale);
    QCOMPARE(levels, 1);
    F().SetCommand(cmd::kSetDbScale, nullptr, static_cast<int>(Mode::Spl));

    // SPL with "2 kHz", then RTA: flat. The active mode again: no change.
    F().OnCommand(cmd::kModeSpl);
    while (F().Settings().weighting != 7) Click(F(), cmd::kWeighting);
    // Weighting value 7 reads "2 kHz" in SPL; switching to RTA shows Flat.
    QCOMPARE(Caption(F(), cmd::kWeighting), std::string("2 kHz"));
    F().OnCommand(cmd::kModeRta);
    QCOMPARE(Caption(F(), cmd::kWeighting), std::string("Flat"));
    // Selecting the active mode again must leave the scale minimum and the gain as they were.
    const double min = F().Settings().scaleMinDb;
    const int gain = app_->GainDb();
    F().OnCommand(cmd::kModeRta);
    QCOMPARE(F().Settings().scaleMinDb, min);
    QCOMPARE(app_->GainDb(), gain);
    // The Peak response brings "==> RESET".
    while (F().Settings().response != Response::Peak) Click(F(), cmd::kResponse);
    // The Reset button appears only with the Peak response; one more click moves on and hides it.
    QVERIFY(F().Button(cmd::kReset) != nullptr);
    Click(F(), cmd::kResponse);
    QVERIFY(F().Button(cmd::kReset) == nullptr);
    while (F().Settings().response != Response::Fast) Click(F(), cmd::kResponse);
  }

  void contextMenuAndScaleDialog() {
    std::unique_ptr<QMenu> menu(F().BuildContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    // Eleven entries in this order; the checks below reach them by position.
    QCOMPARE(texts, QStringList({"Set dB Scale", "RTA Weighting", "Display Max Values", "Frequency Detect",
                                 "Spectrograph", "Max Hold Curve", "NC", "NR", "Set Preferred", "Play Test Wave",
                                 "Play Test Loop"}));
    // Parts not in this window are greyed until they are.
    QVERIFY(!menu->actions()[3]->isEnabled());
    // Entry 5 is "Max Hold Curve"; once it is on, a rebuilt menu also offers "Max Cursor".
    menu->actions()[5]->trigger();
    QVERIFY(F().Settings().maxHold);
    menu.reset(F().BuildContextMenu());
    QStringList again;
    for (QAction* a : menu->actions()) again << a->text();
    QVERIFY(again.contains("Max Cursor"));
    // Switched off again so the hold does not carry into later tests.
    F().OnCommand(cmd::kPeakHold);

    // Dialog 107: centre 60, 10 dB per division: 30..90 dB, gain 20 dB.
    harness::OnNextModal([](QDialog* d) {
      auto* dlg = static_cast<CDbScaleDlg*>(d);
      // Button 10 of the steps group selects 10 dB per division; with it the centre spin box
      // allows 30..130.
      dlg->Steps()->button(10)->click();
      QCOMPARE(dlg->Centre()->minimum(), 30);
      QCOMPARE(dlg->Centre()->maximum(), 130);
      dlg->Centre()->setValue(60);
      harness::SaveScreenshot(d, "rm61-dialog-107");
      d->accept();
    });
    // The modal handler was registered first because the dialog blocks inside this call; centre 60
    // at 10 dB gives 60 - 30 = 30 to 60 + 30 = 90.
    F().OnCommand(cmd::kSetDbScale);
    QCOMPARE(F().Settings().scaleMinDb, 30.0);
    QCOMPARE(F().Settings().scaleMaxDb, 90.0);
    QCOMPARE(app_->GainDb(), 20);
    // Zoom In keeps the centre: 5 dB steps, 45..75.
    Click(F(), cmd::kZoomIn);
    // Zooming halves the step to 5 dB around the same centre: 60 - 15 = 45 to 60 + 15 = 75.
    QCOMPARE(F().Settings().stepDb, 5.0);
    QCOMPARE(F().Settings().scaleMinDb, 45.0);
    // Restores the start scale and waits for the gain, as init would.
    F().ApplyScale(0, 90, 15);
    QCOMPARE(app_->GainDb(), 40);
    QVERIFY(WaitTicks(F(), 35));  // the gain settles
  }

  // The application keys arrive as F1..F5.
  void keys() {
    QVERIFY(F().Measuring());
    // F1 toggles measuring and the Start/Stop caption; the second press resumes.
    QTest::keyClick(frame_.get(), Qt::Key_F1);
    QVERIFY(!F().Measuring());
    QCOMPARE(Caption(F(), cmd::kStartStop), std::string("Start"));
    QTest::keyClick(frame_.get(), Qt::Key_F1);
    QVERIFY(F().Measuring());
    // F3 sets 12 dB steps and F4 15 dB steps.
    QTest::keyClick(frame_.get(), Qt::Key_F3);
    QCOMPARE(F().Settings().stepDb, 12.0);
    QTest::keyClick(frame_.get(), Qt::Key_F4);
    QCOMPARE(F().Settings().stepDb, 15.0);
    // Down raises the minimum by one 15 dB step, 0 to 15, and Up brings it back to 0.
    QTest::keyClick(frame_.get(), Qt::Key_Down);
    QCOMPARE(F().Settings().scaleMinDb, 15.0);
    QTest::keyClick(frame_.get(), Qt::Key_Up);
    QCOMPARE(F().Settings().scaleMinDb, 0.0);
    // The scale moved, so the gain is given the same time to settle as after ApplyScale.
    QVERIFY(WaitTicks(F(), 35));
  }

  // "Save Screen" writes the next VornScreen%i.bmp into the user folder;
  // with Diagnostics the box shows the largest sample instead.
  void saveScreenAndDiagnostics() {
    // Clears earlier prompts so the success message is the only one shown.
    scripted_->Clear();
    F().OnCommand(CRm61Frame::kSaveScreen);
    QCOMPARE(scripted_->Shown().size(), size_t{1});
    QCOMPARE(scripted_->Shown()[0].caption, QString("Success!"));
    QCOMPARE(scripted_->Shown()[0].text, QString("The screen image was saved."));
    QFile bmp(home_.path() + "/VornUser/VornScreen1.bmp");
    QVERIFY(bmp.open(QIODevice::ReadOnly));
    // A saved image starts with the BMP signature "BM"; the second save takes the next number, 2.
    QCOMPARE(bmp.read(2), QByteArray("BM"));
    F().OnCommand(CRm61Frame::kSaveScreen);
    QVERIFY(QFile::exists(home_.path() + "/VornUser/VornScreen2.bmp"));
    // Diagnostics is switched on, the display runs to a steady state, then it is switched off and
    // on again before the text is read.
    F().OnCommand(cmd::kDiagnostics);
    QVERIFY(WaitTicks(F(), 10));
    QTest::qWait(300);
    QVERIFY(WaitTicks(F(), 2));
    F().OnCommand(cmd::kDiagnostics);
    F().OnCommand(cmd::kDiagnostics);
    const QString diag = QString::fromLatin1(F().DiagnosticsText());
    // The text must end in "/0" and the field before the first '/' must exceed 100000.
    QVERIFY2(diag.endsWith("/0") && diag.section('/', 0, 0).toInt() > 100000, qPrintable(diag));
    QCOMPARE(QString(F().Button(CRm61Frame::kSaveScreen)->Caption()), diag);
    F().OnCommand(cmd::kDiagnostics);
    // Switching Diagnostics off restores the Save Screen caption.
    QCOMPARE(std::string(F().Button(CRm61Frame::kSaveScreen)->Caption()), std::string("Save Screen"));
  }

  // Multichannel shows button 5000 as "L", offers TEST L and hides the decay button.
  void multichannel() {
    F().OnCommand(CRm61Frame::kMultichannel);
    QVERIFY(F().Settings().multichannel);
    QCOMPARE(Caption(F(), 5000), std::string("L"));
    QCOMPARE(Caption(F(), cmd::kTestChannel), std::string("TEST L"));
    QVERIFY(F().Button(cmd::kDecay) == nullptr);
    Click(F(), cmd::kTestChannel);
    QCOMPARE(Caption(F(), cmd::kTestChannel), std::string("Testing L"));
    QVERIFY(WaitTicks(F(), 6));
    // A second click ends the test of L, stores channel 0 and moves on to C.
    Click(F(), cmd::kTestChannel);
    QCOMPARE(Caption(F(), cmd::kTestChannel), std::string("TEST C"));
    QVERIFY(F().Sequence().Stored(0));
    QVERIFY(F().ChannelShown(0));
    // The stored 1 kHz octave (stage 4) reads the tone.
    QVERIFY(std::fabs(F().Sequence().Level(0, 4 * 22) - 70.0) < 0.3);
    QVERIFY(!harness::SaveScreenshot(frame_.get(), "rm61-800x480-multichannel").isEmpty());
    // Clear All drops the stored channel and starts the sequence again at L.
    Click(F(), cmd::kClearAll);
    QCOMPARE(Caption(F(), cmd::kTestChannel), std::string("TEST L"));
    QVERIFY(!F().Sequence().Stored(0));
    F().OnCommand(CRm61Frame::kMultichannel);
    QVERIFY(!F().Settings().multichannel);
  }

  // The display tick takes the result, updates bars, average and cursor
  // texts and captions without allocating.
  void displayTickAllocatesNothing() {
    // Relies on resolutionsAndTwelfthQuestion having turned 1/12 on; no answer is queued.
    Click(F(), cmd::kTwelfth);  // 1/12 is on already: no question
    F().OnCommand(cmd::kPeakHold);
    Click(F(), cmd::kAverage);
    // Five warm-up results let any one-time allocation happen before counting starts.
    for (int i = 0; i < 5; ++i) F().TakeResult();
    const long before = test_support::allocations.load();
    // TakeResult is called directly, so the 50 counted results run without the event loop in
    // between.
    for (int i = 0; i < 50; ++i) F().TakeResult();
    const long during = test_support::allocations.load() - before;
    QCOMPARE(during, 0L);
    // Undoes averaging, the hold and 1/12 display so later tests start from thirds.
    Click(F(), cmd::kAverage);
    F().OnCommand(cmd::kPeakHold);
    Click(F(), cmd::kThird);
  }

  void otherSizes() {
    // One landscape and one portrait size; the layout is portrait when the height exceeds the
    // width.
    for (const WindowSize size : {WindowSize{1024, 600}, WindowSize{600, 1024}}) {
      // A second frame on the same application, destroyed at the end of each iteration.
      CRm61Frame frame(*app_, size);
      frame.show();
      QVERIFY(QTest::qWaitForWindowExposed(&frame));
      QCOMPARE(frame.size(), QSize(size.w, size.h));
      QCOMPARE(frame.Layout().portrait, size.h > size.w);
      QVERIFY(frame.View()->geometry().bottom() < size.h);
      frame.StartMeasuring();
      QVERIFY(WaitTicks(frame, 10));
      // Each of these buttons must lie wholly inside the view at this size.
      for (int id : {cmd::kOctave, cmd::kStartStop, 5009, cmd::kRight}) {
        CRm61Button* b = frame.Button(id);
        QVERIFY(b != nullptr);
        QVERIFY(frame.View()->rect().contains(b->geometry()));
      }
      QVERIFY(!harness::SaveScreenshot(&frame, QString("rm61-%1x%2-rta").arg(size.w).arg(size.h)).isEmpty());
    }
  }
};

// Creates the application object and runs the slots in declaration order, which the tests above
// depend on.
QTEST_MAIN(Rm61WindowTest)
#include "rm61_window_test.moc"
