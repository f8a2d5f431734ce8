// The generator, scope and polarity screens offscreen against the queue
// manager on the virtual module, the generator playing into its loopback:
// the line inputs hear 1 V and 0.5 V tones, microphone 1 hears what is
// played straight (routing 0x0880) or inverted (routing 0x0884), rolled off
// above 6 kHz as a loudspeaker would.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/rm61/window/analyzer_app.h"
#include "apps/rm61/window/frame_wiring.h"
#include "apps/rm61/window/rm61_window.h"
#include "apps/rm61/window/tests/wiring_test_support.h"
#include "apps/rm61/window/signal_wiring.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/recording_prompts.h"
#include "measure/wavfile.h"
#include "ui/platform/testing/gui_harness.h"
#include "ui/platform/testing/scripted_prompter.h"

using namespace apps::rm61;
using namespace apps::rm61::window;
namespace harness = ui::platform::testing;
using client::testing::RecordingPrompts;

namespace {

constexpr int kStraightType = 1;   // microphones, 0x0880
constexpr int kInvertedType = 5;   // microphones, 0x0884
constexpr int kLineType = 8;       // line inputs, 0x0990, channels in place

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (done()) return true;
    QTest::qWait(10);
  }
  return done();
}

QString Caption(CRm61Frame& frame, int id) {
  CRm61Button* b = frame.Button(id);
  return b == nullptr ? QString("<hidden>") : QString::fromLatin1(b->Caption());
}

// Context-menu item of the current screen: its text, or "" when absent.
QString MenuText(CRm61Frame& frame, int id, bool* checked = nullptr) {
  std::unique_ptr<QMenu> menu(frame.BuildContextMenu());
  for (QAction* a : menu->actions()) {
    if (a->objectName() == QString::number(id)) {
      if (checked != nullptr) *checked = a->isChecked();
      return a->text();
    }
  }
  return "";
}

// Frequency of a tone from its upward zero crossings (interpolated).
double ToneFrequencyHz(const std::vector<float>& x, double rateHz) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * rateHz / (last - first);
}

}  // namespace

class SignalWiringTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir home_;
  std::unique_ptr<client::testing::QmgrProcess> qmgr_;
  RecordingPrompts prompts_;
  std::unique_ptr<AnalyzerApp> app_;

  void UseInput(int type) {
    std::array<float, 9> constants;
    constants.fill(88.07F);
    app_->SetConstants(constants);
    app_->SetInputType(type);
    app_->Acq().SetGainDb(20);  // what an earlier case left is not this one's
  }

 private slots:
  void initTestCase() {
    qputenv("RM61_USER_DIR", (home_.path() + "/VornUser").toUtf8());
    QVERIFY(QDir().mkpath(home_.path() + "/VornUser"));
    const std::string socket = (home_.path() + "/sim.sock").toStdString();
    ::setenv("RM61_SOUND", "loopback", 1);
    ::setenv("RM61_SIM_SOCKET", socket.c_str(), 1);
    const std::string scene = (home_.path() + "/signals.scene").toStdString();
    std::ofstream(scene) << "firmware running\n"
                            "line 1: sine 1003 Hz 1 V\n"
                            "line 2: sine 1003 Hz 0.5 V phase 90 deg\n"
                            "input 0x0880 channel 1: loopback electrical -12 dBFS lowpass 6 kHz\n"
                            "input 0x0884 channel 1: loopback electrical -12 dBFS invert lowpass 6 kHz\n";
    qmgr_ = std::make_unique<client::testing::QmgrProcess>(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scene,
                                                           client::testing::FreePort());
    QVERIFY(qmgr_->WaitForModule());
    AppOptions options;
    options.port = qmgr_->Port();
    options.generatorSeed = 7;
    app_ = std::make_unique<AnalyzerApp>(prompts_, options);
    QCOMPARE(app_->Connect(), StartStatus::Ready);
    app_->StartAcquisition();
    app_->LoadCalibration();
  }

  void cleanupTestCase() {
    if (app_) app_->Shutdown();
  }

  // GENERATOR: waveform buttons lit as radio buttons, the display line,
  // level keys, the slider on Left / Right; the tone played through the
  // loopback comes back at the generator's frequency; leaving stops it.
  void generatorScreen() {
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    CGeneratorScreen* screen = wiring.Signals().GeneratorScreen();
    frame.show();
    UseInput(kStraightType);
    frame.StartMeasuring();
    app_->Gen().SetFrequency(1000.0);
    frame.OnCommand(cmd::kModeGenerator);
    QCOMPARE(frame.Slot(Mode::Generator)->Content(), static_cast<QWidget*>(screen));
    // Entering makes the tone periodic in the 4096-sample buffer.
    QCOMPARE(app_->Gen().Frequency(), 92 * 44100.0 / 4096);
    QCOMPARE(screen->Slider()->value(), 4);
    QCOMPARE(screen->Line(), QString("990 Hz 0dB"));
    QCOMPARE(Caption(frame, cmd::kTestSignal), QString("Generator On"));
    QVERIFY(frame.Button(cmd::kSine)->Lit());

    for (int i = 0; i < 10; ++i) QTest::keyClick(&frame, Qt::Key_Down);
    QCOMPARE(screen->Line(), QString("990 Hz -60dB"));
    for (int i = 0; i < 12; ++i) QTest::keyClick(&frame, Qt::Key_Up);
    QCOMPARE(app_->Gen().Level(), 1.0);
    QTest::keyClick(&frame, Qt::Key_Right);
    QCOMPARE(screen->Slider()->value(), 5);
    QCOMPARE(app_->Gen().Frequency(), SliderFrequency(5, false));
    // With "1/6 Octave" the slider picks the nominal frequencies.
    screen->SixthOctave()->setChecked(true);
    QCOMPARE(app_->Gen().Frequency(), SliderFrequency(5, true));
    screen->SixthOctave()->setChecked(false);
    QTest::keyClick(&frame, Qt::Key_Left);
    QCOMPARE(app_->Gen().Frequency(), SliderFrequency(4, false));

    QVERIFY(Click(frame, cmd::kWhite));
    QCOMPARE(app_->Gen().Kind(), SignalKind::White);
    QVERIFY(frame.Button(cmd::kWhite)->Lit());
    QVERIFY(!frame.Button(cmd::kSine)->Lit());
    QCOMPARE(screen->Line(), QString("White Noise 0dB"));
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-800x480-generator-noise").isEmpty());
    QVERIFY(Click(frame, cmd::kSine));
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-800x480-generator-tone").isEmpty());

    // Played into the loopback, heard on microphone 1 at its frequency.
    QVERIFY(Click(frame, cmd::kTestSignal));
    QVERIFY(app_->Gen().Playing());
    QCOMPARE(Caption(frame, cmd::kTestSignal), QString("Generator Off"));
    QTest::qWait(1500);
    std::vector<float> heard(6400);
    double measured = 0;
    for (int i = 0; i < 50 && std::fabs(measured - app_->Gen().Frequency()) > 0.2; ++i) {
      QTest::qWait(100);
      QVERIFY(app_->Acq().Ring().CopyRecent(1, heard.data(), nullptr, 0, 0));
      measured = ToneFrequencyHz(heard, 64000.0);
    }
    std::printf("generator: %.4f Hz played, %.4f Hz heard through the loopback\n", app_->Gen().Frequency(),
                measured);
    QVERIFY2(std::fabs(measured - app_->Gen().Frequency()) < 0.2, qPrintable(QString::number(measured)));

    frame.OnCommand(cmd::kModeScope);
    QVERIFY(!app_->Gen().Playing());
  }

  // SCOPE: the 1 V line tone at 1 V/div spans 2.83 divisions peak to peak;
  // volts/div steps carry the gain; dual trace and XY only with channels
  // "1&2"; persistence in the context menu.
  void scopeScreen() {
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    CScopeScreen* screen = wiring.Signals().ScopeScreen();
    frame.show();
    UseInput(kLineType);
    frame.StartMeasuring();
    frame.OnCommand(cmd::kModeScope);
    QCOMPARE(frame.Slot(Mode::Scope)->Content(), static_cast<QWidget*>(screen));
    const Scope& scope = screen->Engine();
    QCOMPARE(scope.VoltsPerDiv(), 10.0);

    // 10 -> 5 V/div at 0 dB, two more to 1 V/div at 20 dB.
    QVERIFY(Click(frame, cmd::kVoltsDown));
    QCOMPARE(scope.VoltsPerDiv(), 5.0);
    QCOMPARE(app_->GainDb(), 0);
    QCOMPARE(frame.Settings().scopeGainDb, 0);
    QVERIFY(Click(frame, cmd::kVoltsDown));
    QVERIFY(Click(frame, cmd::kVoltsDown));
    QCOMPARE(scope.VoltsPerDiv(), 1.0);
    QCOMPARE(app_->GainDb(), 20);
    QCOMPARE(frame.Settings().scopeGainDb, 20);
    // Up and Down step the volts too.
    QTest::keyClick(&frame, Qt::Key_Up);
    QCOMPARE(scope.VoltsPerDiv(), 2.0);
    QTest::keyClick(&frame, Qt::Key_Down);
    QCOMPARE(scope.VoltsPerDiv(), 1.0);

    QVERIFY(Click(frame, cmd::kTrigger));
    const long before = screen->Sweeps();
    QVERIFY(WaitFor([&] { return screen->Sweeps() >= before + 5; }, 15000));
    QVERIFY(scope.Triggered());
    // Divisions of H20 / 4 pixels the tone spans, in volts at 1 V/div.
    const int h = screen->Graph().height() - 1;
    const double divisions = (scope.Largest(0) - scope.Smallest(0)) * scope.PixelsPerUnit() / (h / 20 * 20 / 4.0);
    const double volts = divisions * scope.VoltsPerDiv();
    std::printf("scope: the 1 V line tone spans %.3f divisions at %s: %.3f V peak to peak (samples %d .. %d, "
                "constant %.2f dB, gain %d dB)\n",
                divisions, scope.VoltsText().c_str(), volts, scope.Smallest(0), scope.Largest(0), app_->CalibrationDb(),
                app_->GainDb());
    QVERIFY2(std::fabs(volts - 2.828) < 0.045, qPrintable(QString::number(volts)));
    QCOMPARE(QString::fromStdString(scope.VoltsText()), QString(" 1.0 V/Div"));
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-800x480-scope-single").isEmpty());
    // Time/Div -- down to one sample per pixel: a few periods across.
    for (int i = 0; i < 8; ++i) QVERIFY(Click(frame, cmd::kZoomIn));
    QCOMPARE(scope.SamplesPerPixel(), 1);

    // Without channels "1&2" neither dual trace nor XY is offered.
    QCOMPARE(MenuText(frame, cmd::kDualTrace), QString());
    QCOMPARE(MenuText(frame, cmd::kXy), QString());
    QCOMPARE(MenuText(frame, cmd::kLessPersistence), QString());
    Rm61Config config;
    config.channels = ConfigChannels::Both;
    frame.MutableSettings().channels = InputChannels::Both;  // the configuration's channels, as read at start
    wiring.Signals().ApplyConfig(config);
    QCOMPARE(MenuText(frame, cmd::kXy), QString("XY (Ch 1 vs Ch 2)"));
    QCOMPARE(MenuText(frame, cmd::kDualTrace), QString(" Dual Trace (Ch 1 && Ch 2)"));

    frame.OnCommand(cmd::kDualTrace);
    bool checked = false;
    QCOMPARE(MenuText(frame, cmd::kDualTrace, &checked), QString("Dual Trace (Ch 1 && Ch 2)"));
    QVERIFY(checked);
    QCOMPARE(Caption(frame, cmd::kChannel), QString("Channel 1"));
    QVERIFY(Click(frame, cmd::kChannel));
    QCOMPARE(Caption(frame, cmd::kChannel), QString("Channel 2"));
    QVERIFY(WaitFor([&] { return screen->Sweeps() >= before + 8; }, 10000));
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-800x480-scope-dual").isEmpty());

    frame.OnCommand(cmd::kXy);
    QCOMPARE(MenuText(frame, cmd::kXy, &checked), QString("XY (Ch 1 vs. Ch 2)"));
    QVERIFY(checked);
    QVERIFY(!screen->Dual());
    QCOMPARE(Caption(frame, cmd::kTraceUp), QString("<hidden>"));
    QCOMPARE(Caption(frame, cmd::kChannel), QString("<hidden>"));
    QVERIFY(WaitFor([&] { return screen->Sweeps() >= before + 11; }, 10000));
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-800x480-scope-xy").isEmpty());
    frame.OnCommand(cmd::kXy);
    QCOMPARE(Caption(frame, cmd::kTraceUp), QString("Trace Up"));

    // Persistence: earlier untriggered sweeps drawn behind the newest.
    QVERIFY(Click(frame, cmd::kTrigger));
    for (int i = 0; i < 4; ++i) frame.OnCommand(cmd::kMorePersistence);
    QCOMPARE(MenuText(frame, cmd::kLessPersistence), QString("Decrease Persistence"));
    QVERIFY(WaitFor([&] { return scope.PersistentTraces().size() == 3; }, 15000));
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-800x480-scope-persistence").isEmpty());

    // Auto Scale is the menu's toggle.
    frame.OnCommand(cmd::kAutoScale);
    QVERIFY(screen->AutoScale());
    QVERIFY(frame.Action(cmd::kAutoScale)->isChecked());
    frame.OnCommand(cmd::kAutoScale);
    QVERIFY(!frame.Action(cmd::kAutoScale)->isChecked());

    // 0.1 V/div takes 40 dB; the scope keeps it while the spectrum screens
    // have their own, and has it back on return.
    for (int i = 0; i < 3; ++i) QVERIFY(Click(frame, cmd::kVoltsDown));
    QCOMPARE(scope.VoltsPerDiv(), 0.1);
    QCOMPARE(app_->GainDb(), 40);
    frame.OnCommand(cmd::kModeRta);
    QCOMPARE(app_->GainDb(), frame.Settings().spectrumGainDb);
    frame.OnCommand(cmd::kModeScope);
    QCOMPARE(app_->GainDb(), 40);
    QCOMPARE(screen->Engine().VoltsPerDiv(), 0.1);
  }

  // POLARITY: the generator's ramp through the straight path reads
  // POSITIVE, through the inverting one NEGATIVE; 0xC1 plays and stops.
  void polarityScreen() {
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    CPolarityScreen* screen = wiring.Signals().PolarityScreen();
    frame.show();
    UseInput(kStraightType);
    frame.StartMeasuring();
    frame.OnCommand(cmd::kModePolarity);
    QCOMPARE(app_->Gen().Kind(), SignalKind::Triangle);
    QCOMPARE(app_->Gen().Frequency(), 44100.0 / 4096);
    QCOMPARE(Caption(frame, cmd::kTestSignal), QString("Pulse On"));
    QTest::keyRelease(&frame, Qt::Key_F1);
    QVERIFY(app_->Gen().Playing());
    QCOMPARE(Caption(frame, cmd::kTestSignal), QString("Pulse Off"));

    struct Case {
      int inputType;
      const char* verdict;
      const char* screenshot;
    };
    for (const Case& c : {Case{kStraightType, "POSITIVE Polarity", "rm61-800x480-polarity-positive"},
                          Case{kInvertedType, "NEGATIVE Polarity", "rm61-800x480-polarity-negative"}}) {
      UseInput(c.inputType);
      const bool locked = WaitFor([&] { return QString(screen->Verdict()) == c.verdict; }, 20000);
      QVERIFY2(locked, qPrintable(QString("%1 after %2 blocks").arg(screen->Verdict()).arg(screen->Blocks())));
      QVERIFY(!harness::SaveScreenshot(&frame, c.screenshot).isEmpty());
    }

    // Gain keys step 0 / 20 / 40 dB.
    const int gain = app_->GainDb();
    QTest::keyClick(&frame, Qt::Key_Up);
    QCOMPARE(app_->GainDb(), std::min(40, gain + 20));
    QTest::keyClick(&frame, Qt::Key_Down);
    QCOMPARE(app_->GainDb(), gain);

    QTest::keyRelease(&frame, Qt::Key_F1);
    QVERIFY(!app_->Gen().Playing());
    QTest::keyRelease(&frame, Qt::Key_F1);
    QVERIFY(app_->Gen().Playing());
    frame.OnCommand(cmd::kModeRta);
    QVERIFY(!app_->Gen().Playing());
  }

  // "Play Test Wave" / "Play Test Loop": a chosen WAV file plays through
  // the sound output, a second choice stops it; a bad file is said.
  void playTestWave() {
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    harness::ScriptedPrompter prompter;
    const QString good = home_.path() + "/tone.wav";
    {
      measure::WavWriter writer;
      QVERIFY(writer.Open(good.toStdString(), 44100, 1, measure::WavFormat::Pcm16));
      std::vector<float> tone(44100);
      for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3F * std::sin(2.0 * M_PI * 500.0 * i / 44100.0);
      QVERIFY(writer.WriteFrames(tone.data(), static_cast<int64_t>(tone.size())));
      QVERIFY(writer.Close());
    }
    prompter.QueueFile(good);
    frame.OnCommand(cmd::kPlayTestLoop);
    QCOMPARE(static_cast<int>(prompter.FileRequests().size()), 1);
    QVERIFY(prompter.FileRequests()[0].initialPath.endsWith("Test.wav"));
    QVERIFY(prompter.FileRequests()[0].filter.startsWith("WAV files (*.wav)|*.wav|"));
    QVERIFY(wiring.Signals().Player().Playing());
    frame.OnCommand(cmd::kPlayTestLoop);
    QVERIFY(!wiring.Signals().Player().Playing());

    const QString bad = home_.path() + "/not-a-wave.wav";
    std::ofstream(bad.toStdString()) << "text";
    prompter.QueueFile(bad);
    frame.OnCommand(cmd::kPlayTestWave);
    QVERIFY(!wiring.Signals().Player().Playing());
    QCOMPARE(static_cast<int>(prompter.Shown().size()), 1);
    QCOMPARE(prompter.Shown()[0].caption, QString("Warning"));
    QVERIFY(prompter.Shown()[0].text.startsWith("There was an error starting/stopping Wave Playback"));
  }
};

QTEST_MAIN(SignalWiringTest)
#include "signal_wiring_test.moc"
