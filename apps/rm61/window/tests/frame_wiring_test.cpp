// The analyser's window with its level screens, Select Input and the
// configuration wired, offscreen against the queue manager on the virtual
// module (70 dB SPL tones at the octave centres, calibrated page 101): each
// level screen shows in its mode at 800 x 480 with working buttons, the
// Select Input dialog opens from the menu, and the settings kept at exit
// come back at the next start.
#include <QAction>
#include <QFile>
#include <QProcess>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/rm61/files/config_file.h"
#include "apps/rm61/window/analyzer_app.h"
#include "apps/rm61/window/frame_wiring.h"
#include "apps/rm61/window/rm61_window.h"
#include "apps/rm61/window/tests/wiring_test_support.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/recording_prompts.h"
#include "ui/platform/testing/gui_harness.h"
#include "ui/platform/testing/scripted_prompter.h"

using namespace apps::rm61;
using namespace apps::rm61::window;
namespace harness = ui::platform::testing;
using client::testing::RecordingPrompts;

namespace {

// The scene's seven 70 dB tones together, flat: 70 + 10 log10 7 dB.
const double kTonesDb = 70.0 + 10.0 * std::log10(7.0);

}  // namespace

class FrameWiringTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir home_;
  std::string scenePath_;
  std::unique_ptr<client::testing::QmgrProcess> qmgr_;
  RecordingPrompts prompts_;
  std::unique_ptr<AnalyzerApp> app_;

  std::unique_ptr<AnalyzerApp> StartApp() {
    AppOptions options;
    options.port = qmgr_->Port();
    auto app = std::make_unique<AnalyzerApp>(prompts_, options);
    if (app->Connect() != StartStatus::Ready) return nullptr;
    app->StartAcquisition();
    app->LoadCalibration();
    return app;
  }

 private slots:
  void initTestCase() {
    qputenv("RM61_USER_DIR", (home_.path() + "/VornUser").toUtf8());
    QVERIFY(QDir().mkpath(home_.path() + "/VornUser"));  // as the window's start-up makes it
    scenePath_ = (home_.path() + "/octaves.scene").toStdString();
    std::ofstream(scenePath_) << "firmware running\n"
                                 "mic both: multitone 125 250 500 1000 2000 4000 8000 Hz 70 dB each\n"
                                 "page 101 floats 88.07 88.07 88.07 88.07 88.07 88.07 88.07 88.07\n";
    qmgr_ = std::make_unique<client::testing::QmgrProcess>(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scenePath_,
                                                           client::testing::FreePort());
    QVERIFY(qmgr_->WaitForModule());
    app_ = StartApp();
    QVERIFY(app_ != nullptr);
  }

  void cleanupTestCase() {
    if (app_) app_->Shutdown();
  }

  // Each level screen fills its mode's slot, takes the ticks' results (seven
  // 70 dB tones: 70 + 10 log10 7 = 78.45 dB flat; C weighting would read
  // 77.95) and answers its buttons.
  void levelScreensShowInTheirModes() {
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    frame.show();
    frame.ApplyScale(30, 120, 15);
    frame.StartMeasuring();
    struct Case {
      Mode mode;
      ReadoutScreen* screen;
      const char* name;
    };
    const Case cases[] = {{Mode::Spl, wiring.Spl(), "spl"},
                          {Mode::Seat, wiring.Seat(), "seat"},
                          {Mode::Voltmeter, wiring.Voltmeter(), "voltmeter"},
                          {Mode::Chart, wiring.Chart(), "chart"}};
    for (const Case& c : cases) {
      frame.OnCommand(EntryOf(c.mode).command);
      QCOMPARE(frame.Settings().mode, c.mode);
      QCOMPARE(frame.Slot(c.mode)->Content(), static_cast<QWidget*>(c.screen));
      QVERIFY(c.screen->isVisible());
      QCOMPARE(c.screen->size(), frame.Slot(c.mode)->size());
      QVERIFY(WaitTicks(frame, 10));
      if (c.mode != Mode::Voltmeter) {
        QVERIFY2(std::abs(c.screen->LevelDb() - kTonesDb) < 0.3, qPrintable(QString::number(c.screen->LevelDb())));
      }
      QVERIFY(!harness::SaveScreenshot(&frame, QString("rm61-800x480-wired-%1").arg(c.name)).isEmpty());
    }

    // CHART: entering started measuring; Start records, Clear empties.
    QVERIFY(frame.Measuring());
    // Up moves the window's scale one step down, and the chart with it.
    const double chartMin = frame.Settings().scaleMinDb;
    QTest::keyClick(&frame, Qt::Key_Up);
    QCOMPARE(frame.Settings().scaleMinDb, chartMin - 15);
    QVERIFY(WaitTicks(frame, 2));
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-800x480-wired-chart-scale").isEmpty());
    QTest::keyClick(&frame, Qt::Key_Down);
    QCOMPARE(frame.Settings().scaleMinDb, chartMin);
    QVERIFY(!wiring.Chart()->Recording());
    QVERIFY(Click(frame, cmd::kChartStart));
    QVERIFY(wiring.Chart()->Recording());
    QVERIFY(WaitTicks(frame, 3));
    // Clear empties the chart and ends its recording.
    QVERIFY(Click(frame, cmd::kClear));
    QVERIFY(!wiring.Chart()->Recording());
    QCOMPARE(wiring.Chart()->Recorder().PointCount(), int64_t{0});
    QVERIFY(frame.Button(cmd::kSaveChart)->isEnabled());
    QVERIFY(frame.Button(cmd::kLoadChart)->isEnabled());

    // Save Chart and Load Chart go through the file dialogs, starting in the
    // user's data folder; the button becomes "Unload Chart" while a chart
    // shows and stays so through a new layout.
    {
      harness::ScriptedPrompter prompter;
      QVERIFY(Click(frame, cmd::kChartStart));
      QVERIFY(WaitTicks(frame, 25));
      QVERIFY(Click(frame, cmd::kChartStart));
      const QString chartPath = home_.path() + "/VornUser/wired.cha";
      prompter.QueueFile(chartPath);
      QVERIFY(Click(frame, cmd::kSaveChart));
      QCOMPARE(prompter.FileRequests().size(), size_t{1});
      QVERIFY(prompter.FileRequests()[0].initialPath.startsWith(home_.path() + "/VornUser/"));
      QVERIFY2(QFile::exists(chartPath), qPrintable(prompter.Texts().join("; ")));
      prompter.QueueFile(chartPath);
      QVERIFY(Click(frame, cmd::kLoadChart));
      QVERIFY2(wiring.Chart()->ChartLoaded(), qPrintable(prompter.Texts().join("; ")));
      QCOMPARE(std::string(frame.Button(cmd::kLoadChart)->Caption()), std::string("Unload Chart"));
      frame.OnCommand(cmd::kResponse);
      QCOMPARE(std::string(frame.Button(cmd::kLoadChart)->Caption()), std::string("Unload Chart"));
      frame.OnCommand(cmd::kResponse);
      frame.OnCommand(cmd::kResponse);
      QVERIFY(Click(frame, cmd::kLoadChart));
      QVERIFY(!wiring.Chart()->ChartLoaded());
      QCOMPARE(std::string(frame.Button(cmd::kLoadChart)->Caption()), std::string("Load Chart"));
    }

    // SEAT: entering took the level as the reference, Reset takes it again.
    frame.OnCommand(cmd::kModeSeat);
    QVERIFY(WaitTicks(frame, 2));
    QVERIFY(std::abs(wiring.Seat()->Seat().ReferenceDb() - kTonesDb) < 0.3);
    wiring.Seat()->Seat().SetReferenceDb(50.0);
    QVERIFY(Click(frame, cmd::kSeatReset));
    QVERIFY(std::abs(wiring.Seat()->Seat().ReferenceDb() - kTonesDb) < 0.3);

    // VOLTMETER: Zoom Out is Gain DOWN (20 dB less and the half-range flag),
    // Zoom In Gain UP (the gain back, the flag cleared); the module's gain
    // and the readout context follow.
    frame.OnCommand(cmd::kModeVoltmeter);
    const int gain = app_->GainDb();
    QVERIFY(gain > 0);
    QVERIFY(!frame.HalfRange());
    QVERIFY(Click(frame, cmd::kZoomOut));
    QCOMPARE(app_->GainDb(), gain - 20);
    QVERIFY(frame.HalfRange());
    QCOMPARE(frame.MakeReadoutContext().gainDb, float(gain - 20));
    QVERIFY(Click(frame, cmd::kZoomIn));
    QCOMPARE(app_->GainDb(), gain);
    QVERIFY(!frame.HalfRange());
    // The menu's Nixie Tubes reaches the voltmeter.
    frame.OnCommand(kCmdNixieTubes);
    QVERIFY(wiring.Voltmeter()->Nixie());

    // SPL: "Set dB Levels" is dialog 150 on the warning levels.
    frame.OnCommand(cmd::kModeSpl);
    harness::OnNextModal([](QDialog* d) {
      QCOMPARE(d->objectName(), QString("150"));
      d->reject();
    });
    frame.OnCommand(cmd::kSetDbScale);
    frame.OnCommand(cmd::kModeRta);
  }

  void inputDialogOpensFromTheMenu() {
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    frame.show();
    QAction* select = frame.Action(cmd::kInputSelect);
    QVERIFY(select != nullptr);
    QVERIFY(select->isEnabled());
    QString opened;
    harness::OnNextModal([&](QDialog* d) {
      opened = d->objectName();
      harness::SaveScreenshot(d, "rm61-wired-dialog-515");
      d->reject();
    });
    select->trigger();
    QCOMPARE(opened, QString("515"));
    // Cancel leaves the input and its constant as they were.
    QCOMPARE(app_->InputType(), 1);
    QCOMPARE(app_->CalibrationDb(), 88.07F);

    // OK keeps the constants: the active one applies at once, the module's
    // pages hold them (read back), and a line input re-ranges the gain.
    std::array<float, 9> constants;
    constants.fill(88.07F);
    constants[0] = 90.5F;
    constants[6] = 87.5F;
    wiring.InputHost().Commit(constants, 1);
    QCOMPARE(app_->CalibrationDb(), 90.5F);
    std::array<float, 9> read{};
    QVERIFY(app_->Link().ReadCalibration(read));
    QCOMPARE(read, constants);
    frame.ApplyScale(60, 150, 15);  // centre 105: microphones 0 dB
    QCOMPARE(app_->GainDb(), 0);
    frame.ApplyScale(30, 120, 15);  // centre 75: microphones 20 dB
    QCOMPARE(app_->GainDb(), 20);
    wiring.InputHost().Commit(constants, 7);
    QCOMPARE(app_->InputType(), 7);
    QCOMPARE(app_->CalibrationDb(), 87.5F);
    QCOMPARE(app_->GainDb(), 40);  // line inputs: centre 75 <= 80
    constants.fill(88.07F);
    wiring.InputHost().Commit(constants, 1);
    QCOMPARE(app_->InputType(), 1);
    QCOMPARE(app_->CalibrationDb(), 88.07F);
  }

  // What the window keeps at exit comes back at the next start: mode,
  // scale, weighting, response, cursor, warning levels, chart time.
  void configurationSurvivesARestart() {
    const std::string path = ConfigFilePath();
    DisplaySettings atExit;
    {
      CRm61Frame frame(*app_, WindowSize{800, 480});
      FrameWiring wiring(frame, *app_);
      frame.ApplyScale(30, 120, 15);
      frame.StartMeasuring();
      frame.OnCommand(cmd::kModeSpl);
      frame.OnCommand(cmd::kWeighting);  // flat -> A
      frame.OnCommand(cmd::kResponse);   // Fast -> Slow
      wiring.Spl()->SetWarningLevels(60, 95);
      atExit = frame.Settings();
      QCOMPARE(atExit.mode, Mode::Spl);
      Rm61Config config;
      wiring.StoreConfig(config);
      QVERIFY(WriteConfigFile(path, config, std::time(nullptr)).ok);
    }
    const ConfigRead read = ReadConfigFile(path);
    QVERIFY2(read.ok, read.detail.c_str());
    QCOMPARE(read.config.mode, ConfigMode::Spl);
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    frame.show();
    wiring.ApplyConfig(read.config);
    frame.StartMeasuring();
    QCOMPARE(frame.Settings().mode, Mode::Spl);
    QVERIFY(wiring.Spl()->isVisible());
    QCOMPARE(frame.Settings().scaleMinDb, atExit.scaleMinDb);
    QCOMPARE(frame.Settings().scaleMaxDb, atExit.scaleMaxDb);
    QCOMPARE(frame.Settings().stepDb, atExit.stepDb);
    QCOMPARE(frame.Settings().weighting, 11);
    QCOMPARE(frame.Settings().response, Response::Slow);
    QCOMPARE(wiring.Spl()->LowerWarningDb(), 60);
    QCOMPARE(wiring.Spl()->UpperWarningDb(), 95);
  }

  // Memory buttons on the RTA screen: an empty memory stores the live
  // spectrum into its file and shows it, a filled one is hidden and shown
  // again; in MULTICHANNEL the buttons are the channels again.
  void memoryButtonsStoreAndToggle() {
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    frame.show();
    frame.ApplyScale(0, 90, 15);
    frame.StartMeasuring();
    QVERIFY(WaitTicks(frame, 10));
    QVERIFY(Click(frame, cmd::kMemoryFirst + 2));  // "3"
    const MemorySlot& slot = wiring.Memories().Slot(2);
    QVERIFY(slot.filled);
    QVERIFY(slot.shown);
    QVERIFY(QFile::exists(home_.path() + "/VornUser/" + QString::fromStdString(slot.fileName)));
    QVERIFY(frame.Button(cmd::kMemoryFirst + 2)->Lit());
    QCOMPARE(std::string(frame.Button(cmd::kMemoryFirst + 2)->Caption()), std::string("3"));
    // The stored 1 kHz third holds the tone's 70 dB as the screen showed it.
    std::vector<float> levels;
    wiring.Memories().DisplayedLevels(2, Resolution::Third, levels);
    const int n1k = 17;  // 1 kHz among the 1/3-octave bands from 20 Hz
    QVERIFY2(std::abs(NominalFrequencyHz(Resolution::Third, n1k) - 1000.0) < 1.0, "band index");
    QVERIFY2(std::abs(levels[n1k] - frame.Display().Live(n1k)) < 0.05,
             qPrintable(QString("%1 vs %2").arg(levels[n1k]).arg(frame.Display().Live(n1k))));
    QVERIFY2(std::abs(levels[n1k] - 70.0) < 0.3, qPrintable(QString::number(levels[n1k])));
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-800x480-rta-memory-3").isEmpty());
    QVERIFY(Click(frame, cmd::kMemoryFirst + 2));
    QVERIFY(wiring.Memories().Slot(2).filled);
    QVERIFY(!wiring.Memories().Slot(2).shown);
    QVERIFY(!frame.Button(cmd::kMemoryFirst + 2)->Lit());
    QVERIFY(Click(frame, cmd::kMemoryFirst + 2));
    QVERIFY(wiring.Memories().Slot(2).shown);

    frame.OnCommand(CRm61Frame::kMultichannel);
    QCOMPARE(std::string(frame.Button(cmd::kMemoryFirst)->Caption()), std::string("L"));
    frame.OnCommand(CRm61Frame::kMultichannel);
    QCOMPARE(std::string(frame.Button(cmd::kMemoryFirst + 2)->Caption()), std::string("3"));

    // The configuration names the memory's file, and the next start has it.
    Rm61Config config;
    wiring.StoreConfig(config);
    QCOMPARE(config.memoryFile[2], slot.fileName);
    CRm61Frame next(*app_, WindowSize{800, 480});
    FrameWiring nextWiring(next, *app_);
    nextWiring.ApplyConfig(config);
    QVERIFY(nextWiring.Memories().Slot(2).filled);
    std::vector<float> again;
    nextWiring.Memories().DisplayedLevels(2, Resolution::Third, again);
    QVERIFY(std::abs(again[n1k] - levels[n1k]) < 0.01);
  }

  // A gain step on the SPL screen while the tones play: every level shown
  // on the ticks after it stays at the tones' level (no dip or jump by the
  // step while the module and the detectors change over).
  void gainStepShowsNoWrongLevel() {
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    frame.show();
    frame.ApplyScale(30, 120, 15);
    frame.StartMeasuring();
    frame.OnCommand(EntryOf(Mode::Spl).command);
    QVERIFY(WaitTicks(frame, 30));
    const double before = wiring.Spl()->LevelDb();
    QVERIFY2(std::abs(before - kTonesDb) < 0.3, qPrintable(QString::number(before)));
    const int gain = app_->GainDb();
    for (int command : {kCmdGainDown, kCmdGainUp}) {
      QVERIFY(wiring.Spl()->RunCommand(command));
      QCOMPARE(app_->GainDb(), command == kCmdGainDown ? gain - 20 : gain);
      double low = 1e9;
      double high = -1e9;
      for (int tick = 0; tick < 40; ++tick) {
        QVERIFY(WaitTicks(frame, 1));
        low = std::min(low, wiring.Spl()->LevelDb());
        high = std::max(high, wiring.Spl()->LevelDb());
      }
      QVERIFY2(low > before - 1.5 && high < before + 1.5,
               qPrintable(QString("gain %1: shown %2 .. %3, before %4").arg(app_->GainDb()).arg(low).arg(high).arg(before)));
    }
  }

  // MULTICHANNEL: each channel's average goes into its memory with its
  // file, only that memory shows; View and Measure switch between the
  // stored curves and the live spectrum; Clear All empties the memories.
  void multichannelStoresChannelsInMemories() {
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    frame.show();
    frame.ApplyScale(0, 90, 15);
    frame.StartMeasuring();
    frame.OnCommand(CRm61Frame::kMultichannel);
    QVERIFY(frame.Settings().multichannel);
    QVERIFY(WaitTicks(frame, 5));

    // A second press before anything was averaged stores nothing.
    frame.OnCommand(cmd::kTestChannel);
    frame.OnCommand(cmd::kTestChannel);
    QCOMPARE(std::string(frame.Button(cmd::kTestChannel)->Caption()), std::string("Testing L"));
    QVERIFY(!frame.Sequence().Stored(0));
    QVERIFY(!wiring.Memories().Filled(0));
    QVERIFY(Click(frame, cmd::kClearAll));

    auto caption = [&frame](int id) { return std::string(frame.Button(id)->Caption()); };
    for (int channel = 0; channel < 2; ++channel) {
      QVERIFY(Click(frame, cmd::kTestChannel));
      QCOMPARE(caption(cmd::kTestChannel), std::string(channel == 0 ? "Testing L" : "Testing C"));
      QVERIFY(frame.Display().Averaging());
      QVERIFY(WaitTicks(frame, 8));
      QVERIFY(frame.Display().Count() > 0);
      QVERIFY(Click(frame, cmd::kTestChannel));
      QCOMPARE(caption(cmd::kTestChannel), std::string(channel == 0 ? "TEST C" : "TEST R"));
      QVERIFY(!frame.Display().Averaging());

      const MemorySlot& slot = wiring.Memories().Slot(channel);
      QVERIFY(slot.filled);
      QVERIFY(slot.shown);
      QVERIFY(QFile::exists(home_.path() + "/VornUser/" + QString::fromStdString(slot.fileName)));
      QCOMPARE(slot.spectrum.averaging, frame.Settings().averageKind == AverageKind::Power ? Averaging::Power
                                                                                     : Averaging::Arithmetic);
      // The memory holds the channel's average in every band.
      const float* amplitude = wiring.Memories().Amplitudes(channel);
      for (int b = 0; b < kBands; ++b) {
        const double stored = frame.Sequence().Level(channel, b);
        if (stored < -50.0) continue;
        QVERIFY2(std::abs(LevelOfAmplitude(amplitude[b]) - stored) < 0.05,
                 qPrintable(QString("band %1: %2 vs %3").arg(b).arg(LevelOfAmplitude(amplitude[b])).arg(stored)));
      }
      std::vector<float> levels;
      wiring.Memories().DisplayedLevels(channel, Resolution::Third, levels);
      QVERIFY2(std::abs(levels[17] - 70.0) < 1.0, qPrintable(QString::number(levels[17])));  // 1 kHz tone
      QVERIFY(frame.Button(cmd::kMemoryFirst + channel)->Lit());
    }
    // Only the channel just taken shows.
    QVERIFY(!wiring.Memories().Slot(0).shown);
    QVERIFY(!frame.ChannelShown(0));
    QVERIFY(frame.ChannelShown(1));
    QVERIFY(!frame.Button(cmd::kMemoryFirst)->Lit());

    QVERIFY(Click(frame, cmd::kView));
    QVERIFY(frame.Viewing());
    QVERIFY(frame.ChannelShown(0) && frame.ChannelShown(1) && !frame.ChannelShown(2));
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-800x480-multichannel-view").isEmpty());
    QVERIFY(Click(frame, cmd::kMeasure));
    QVERIFY(!frame.Viewing());

    QVERIFY(Click(frame, cmd::kClearAll));
    QCOMPARE(caption(cmd::kTestChannel), std::string("TEST L"));
    for (int row = 0; row < kScratchMemories; ++row) QVERIFY(!wiring.Memories().Filled(row));
    QVERIFY(!frame.Sequence().Stored(0) && !frame.Sequence().Stored(1));
    frame.OnCommand(CRm61Frame::kMultichannel);
  }

  // The program itself: it starts in the configured mode and scale and,
  // stopped by SIGTERM as at a logout, writes them back; a second run
  // keeps them.
  void programKeepsItsConfigurationAcrossRuns() {
    QTemporaryDir user;
    QVERIFY(user.isValid());
    Rm61Config start;
    start.mode = ConfigMode::Spl;
    start.scaleMinDb = 30;
    start.scaleMaxDb = 120;
    start.scaleStepDb = 15;
    start.weighting = 11;
    start.splWarnMinDb = 62;
    start.splWarnMaxDb = 93;
    const std::string path = (user.path() + "/" + kConfigFileName).toStdString();
    QVERIFY(WriteConfigFile(path, start, std::time(nullptr)).ok);

    auto run = [&]() -> bool {
      QProcess rm61;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("QT_QPA_PLATFORM", "offscreen");
      env.insert("RM61_PORT", QString::number(qmgr_->Port()));
      env.insert("RM61_USER_DIR", user.path());
      env.insert("XDG_RUNTIME_DIR", user.path());
      rm61.setProcessEnvironment(env);
      rm61.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      rm61.start(RM61_BINARY, {"--size", "800x480"});
      if (!rm61.waitForStarted(10000)) return false;
      // The Backup folder comes once the window is up and measuring starts.
      for (int i = 0; i < 300 && !QDir(user.path() + "/Backup").exists(); ++i) QTest::qWait(100);
      QTest::qWait(1000);
      ::kill(static_cast<pid_t>(rm61.processId()), SIGTERM);
      return rm61.waitForFinished(30000) && rm61.exitStatus() == QProcess::NormalExit && rm61.exitCode() == 0;
    };
    QVERIFY(run());
    const ConfigRead first = ReadConfigFile(path);
    QVERIFY2(first.ok, first.detail.c_str());
    QCOMPARE(first.config.mode, ConfigMode::Spl);
    QCOMPARE(first.config.weighting, 11);
    QCOMPARE(first.config.splWarnMinDb, 62);
    QCOMPARE(first.config.splWarnMaxDb, 93);
    QVERIFY(QDir(user.path() + "/Backup").removeRecursively());
    QVERIFY(run());
    const ConfigRead second = ReadConfigFile(path);
    QVERIFY2(second.ok, second.detail.c_str());
    QCOMPARE(second.config.mode, ConfigMode::Spl);
    QCOMPARE(second.config.scaleMinDb, first.config.scaleMinDb);
    QCOMPARE(second.config.scaleMaxDb, first.config.scaleMaxDb);
    QCOMPARE(second.config.scaleStepDb, 15);
  }

  // Each configured mode comes back as itself, with its resolution.
  void everyConfigModeMapsBack() {
    for (int i = 0; i <= static_cast<int>(ConfigMode::Generator); ++i) {
      const auto mode = static_cast<ConfigMode>(i);
      Mode m = Mode::Rta;
      Resolution r = Resolution::Third;
      ModeFromConfig(mode, m, r);
      QCOMPARE(static_cast<int>(ConfigModeOf(m, r)), i);
    }
  }
};

QTEST_MAIN(FrameWiringTest)
#include "frame_wiring_test.moc"
