// The RT60 screens. The capture's feed from the block ring on its own
// (every block once, in order, whatever the window's pace); then the
// window offscreen against the queue manager on the virtual module, whose
// microphone hears the generator through the loopback sound output, a
// loudspeaker 2 m away and a room of 0.6 s: pink noise stopped and the
// pulse give the room's reverberation time per octave band; band changes,
// Save RT60 and View RT60 File, the error message and leaving the screens.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "apps/rm61/block_ring.h"
#include "apps/rm61/rt60/rt6_file.h"
#include "apps/rm61/window/analyzer_app.h"
#include "apps/rm61/window/frame_wiring.h"
#include "apps/rm61/window/rm61_window.h"
#include "apps/rm61/window/tests/wiring_test_support.h"
#include "apps/rm61/window/rt60_screens.h"
#include "apps/rm61/window/rt60_wiring.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/recording_prompts.h"
#include "ui/platform/testing/gui_harness.h"
#include "ui/platform/testing/scripted_prompter.h"

using namespace apps::rm61;
using namespace apps::rm61::window;
namespace harness = ui::platform::testing;

namespace {

constexpr int kBlock = BlockRing::kBlockFrames;

// Sample n of the feed fixture: a falling staircase that names its own
// index, below any threshold.
float Marked(int64_t n) { return -static_cast<float>(n % 20000 + 1) / 32767.0F; }

void StoreMarked(BlockRing& ring, int64_t block, int impulseAt = -1) {
  std::vector<float> ch(kBlock), other(kBlock, 0.0F);
  for (int i = 0; i < kBlock; ++i) ch[i] = Marked(block * kBlock + i);
  if (impulseAt >= 0) ch[impulseAt] = 0.9F;
  ring.StoreBlock(ch.data(), other.data());
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs && !done(); waited += 20) QTest::qWait(20);
  return done();
}

// The room's reverberation time per octave 125 Hz .. 8 kHz: 0.6 s in every
// band, or for a study of other rooms (docs/rt60-accuracy.md)
// RM61_RT60_ROOM_S: one time for every band, or seven, one per band.
std::array<double, 7> RoomTimes() {
  std::array<double, 7> t;
  t.fill(0.6);
  const char* text = std::getenv("RM61_RT60_ROOM_S");
  if (text == nullptr) return t;
  std::istringstream in(text);
  std::vector<double> given;
  for (double v; in >> v;) given.push_back(v);
  if (given.size() == 1 && given[0] > 0.0) t.fill(given[0]);
  if (given.size() == 7) std::copy(given.begin(), given.end(), t.begin());
  return t;
}
// The longest of them, which sets the capture length.
double RoomSeconds() {
  const auto t = RoomTimes();
  return *std::max_element(t.begin(), t.end());
}
// The scene's words for the room: "0.6" or "0.4 0.5 ... 1.2".
std::string RoomWords() {
  const auto t = RoomTimes();
  std::ostringstream out;
  if (std::all_of(t.begin(), t.end(), [&](double v) { return v == t[0]; })) {
    out << t[0];
  } else {
    for (size_t i = 0; i < t.size(); ++i) out << (i ? " " : "") << t[i];
  }
  return out.str();
}

}  // namespace

class Rt60WiringTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir home_;
  std::string scenePath_;
  std::unique_ptr<client::testing::QmgrProcess> qmgr_;
  client::testing::RecordingPrompts prompts_;
  std::unique_ptr<AnalyzerApp> app_;

  // Runs a capture to its end on the capture screen; false when the
  // module lost frames meanwhile (a machine too busy for real time).
  bool Capture(Rt60Wiring& rt60, bool& complete) {
    const int64_t damaged = app_->Acq().DamagedBlocks();
    // A few seconds here; a sanitizer's build runs the acquisition at a
    // tenth of real time.
    complete = WaitFor([&] { return rt60.Feed().GetState() == Rt60Feed::State::Complete; }, 100000);
    return app_->Acq().DamagedBlocks() == damaged;
  }

  // ISO-20 and ISO-30 of the octave bands 250 Hz .. 8 kHz, each picked in
  // the drop-down, against the room's time (within 15 %: single decays).
  void CheckBands(Rt60Wiring& rt60, const char* what) {
    QComboBox* box = rt60.CaptureScreen()->BandBox();
    QString wrong;
    QCOMPARE(rt60.Resolution(), Rt60Resolution::Octave);
    int peak = 0;
    for (size_t i = 0; i < rt60.Process()->Size(); ++i) peak = std::max(peak, std::abs(int(rt60.Process()->Samples()[i])));
    std::printf("%s: peak %d of 32767 at gain %d dB\n", what, peak, app_->GainDb());
    // 125 Hz is read and shown for the record; its single decays stray
    // further than the test's margin (see the accuracy document).
    for (int band = 2; band <= 8; ++band) {
      box->setCurrentIndex(band);
      QCOMPARE(rt60.Band(), band);
      const Rt60Result& r = rt60.Current();
      const double rt = RoomTimes()[static_cast<size_t>(band - 2)];
      std::printf("%s %6s: ISO-20 %.3f ISO-30 %.3f Early %.3f (room %.3f)\n", what,
                  Rt60Bands(Rt60Resolution::Octave)[band].label, r.iso20S, r.iso30S, r.earlyS, rt);
      if (band == 2) continue;
      if (std::abs(r.iso20S - rt) > 0.15 * rt) wrong += QString(" %1 ISO-20 %2").arg(band).arg(r.iso20S);
      if (std::abs(r.iso30S - rt) > 0.15 * rt) wrong += QString(" %1 ISO-30 %2").arg(band).arg(r.iso30S);
      QVERIFY(rt60.Table().evaluated[static_cast<size_t>(band)]);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }

 private slots:
  // Whatever the pace of the polls (none, one or three blocks between
  // them), the capture holds the blocks after the impulse exactly once and
  // in order; a window held up longer than the ring keeps starts again.
  void feedTakesEveryBlockOnce() {
    BlockRing ring;
    std::string message;
    auto process = Rt60Process::Create(8, message);  // 32768 samples: 10.24 blocks
    QVERIFY(process);
    Rt60Feed feed(ring);
    int64_t block = 0;
    StoreMarked(ring, block++);
    feed.ArmImpulse(*process, 0.5);
    QVERIFY(!feed.Poll(*process));
    StoreMarked(ring, block++);
    StoreMarked(ring, block++, 1000);  // the impulse
    StoreMarked(ring, block++);
    QVERIFY(feed.Poll(*process));
    QCOMPARE(feed.GetState(), Rt60Feed::State::Capturing);
    const int pace[] = {0, 1, 3, 0, 2, 1, 3, 1, 2};
    for (int n : pace) {
      for (int i = 0; i < n; ++i) StoreMarked(ring, block++);
      feed.Poll(*process);
    }
    QCOMPARE(feed.GetState(), Rt60Feed::State::Complete);
    const int16_t* s = process->Samples();
    QCOMPARE(static_cast<int>(s[0]), static_cast<int>(std::lround(0.9 * 32767)));
    const int64_t start = 2 * kBlock + 1000;
    for (size_t j = 1; j < process->Size(); ++j) {
      if (s[j] != std::lround(Marked(start + static_cast<int64_t>(j)) * 32767.0F)) {
        QFAIL(qPrintable(QString("sample %1 of the capture is not the block stream's").arg(j)));
      }
    }

    // Held up: nine blocks pass unseen, more than the ring keeps.
    feed.ArmImpulse(*process, 0.5);
    StoreMarked(ring, block++, 10);
    QVERIFY(feed.Poll(*process));
    for (int i = 0; i < BlockRing::kSlots + 1; ++i) StoreMarked(ring, block++);
    QVERIFY(!feed.Poll(*process));
    QCOMPARE(feed.GetState(), Rt60Feed::State::Lost);
  }

  // Noise stopped in the middle of the third block after the stop (the
  // sound output's latency): the capture starts where the noise ends, not
  // in the blocks right after the stop, and runs on through the following
  // blocks.
  void feedFindsTheNoiseEnd() {
    BlockRing ring;
    std::string message;
    auto process = Rt60Process::Create(8, message);
    QVERIFY(process);
    Rt60Feed feed(ring);
    uint32_t state = 12345;
    auto noise = [&state] {
      state = state * 1664525u + 1013904223u;
      return (static_cast<float>(state >> 8) / 16777216.0F - 0.5F) * 0.5F;
    };
    std::vector<float> ch(kBlock), other(kBlock, 0.0F);
    auto store = [&](int stopAt) {
      for (int i = 0; i < kBlock; ++i) ch[i] = stopAt >= 0 && i >= stopAt ? 0.0F : noise();
      ring.StoreBlock(ch.data(), other.data());
    };
    for (int i = 0; i < 4; ++i) store(-1);
    feed.NoiseStopped(*process);
    store(-1);
    store(-1);
    store(1700);  // the last noise sample is 1699 of this block
    QVERIFY(!feed.Poll(*process) || feed.GetState() == Rt60Feed::State::NoiseOff);
    for (int i = 0; i < 8; ++i) store(0);
    feed.Poll(*process);
    QCOMPARE(feed.GetState(), Rt60Feed::State::Capturing);
    // The capture opens on the noise's last samples, then silence.
    const int16_t* s = process->Samples();
    int firstSilent = -1;
    for (int j = 0; j < 200 && firstSilent < 0; ++j) {
      if (s[j] == 0 && s[j + 1] == 0 && s[j + 2] == 0) firstSilent = j;
    }
    // The last sample whose second difference stands out among the loud
    // ones: within a few milliseconds of the end.
    QVERIFY2(firstSilent > 0 && firstSilent < 320, qPrintable(QString::number(firstSilent)));
    // The noise's end lies 3 blocks and 1700 samples into the gathered
    // ones; the three blocks after them follow, none twice.
    QCOMPARE(process->Captured(), static_cast<size_t>(12 * kBlock - (3 * kBlock + 1700 - firstSilent)));
  }

  void initTestCase() {
    qputenv("RM61_USER_DIR", (home_.path() + "/VornUser").toUtf8());
    QVERIFY(QDir().mkpath(home_.path() + "/VornUser"));
    scenePath_ = (home_.path() + "/room.scene").toStdString();
    std::ofstream(scenePath_) << "firmware running\n"
                                 "mic 1: loopback speaker 88 dB at 2 m room " << RoomWords() << " s\n"
                                 "page 101 floats 88.07 88.07 88.07 88.07 88.07 88.07 88.07 88.07\n";
    const std::string socket = (home_.path() + "/sim.sock").toStdString();
    ::setenv("RM61_SOUND", "loopback", 1);
    ::setenv("RM61_SIM_SOCKET", socket.c_str(), 1);
    qmgr_ = std::make_unique<client::testing::QmgrProcess>(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scenePath_,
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
    app_.reset();
    qmgr_.reset();
  }

  void pinkNoiseThroughTheRoom() {
    harness::ScriptedPrompter prompter;
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    Rt60Wiring& rt60 = wiring.Rt60();
    frame.show();

    // Entering the results: 1/6 octave becomes 1/1, the response Fast,
    // the maximum-hold curve and its cursor off.
    frame.OnCommand(cmd::kSixth);
    frame.OnCommand(cmd::kResponse);
    frame.OnCommand(cmd::kPeakHold);
    frame.OnCommand(cmd::kMaxCursor);
    QCOMPARE(frame.Settings().cursor, CursorKind::Maximum);
    frame.OnCommand(cmd::kModeRt60);
    QCOMPARE(frame.Settings().mode, Mode::Rt60Results);
    QCOMPARE(frame.Settings().resolution, Resolution::Octave);
    QCOMPARE(frame.Settings().response, Response::Fast);
    QVERIFY(!frame.Settings().maxHold);
    QCOMPARE(frame.Settings().cursor, CursorKind::Decay);
    QCOMPARE(frame.Slot(Mode::Rt60Results)->Content(), static_cast<QWidget*>(rt60.ResultsScreen()));
    QVERIFY(rt60.ResultsScreen()->isVisible());

    // The room's level wants the input's most gain: the scale around 55 dB
    // ranges it to 40 dB, and the 16-bit capture keeps the decay's bottom.
    frame.ApplyScale(10, 100, 15);
    QCOMPARE(app_->GainDb(), 40);

    // Pink noise, 2 s captures (4 s for rooms over 1 s); the menu shows
    // both checked.
    const bool longRoom = RoomSeconds() > 1.0;
    frame.OnCommand(rt60cmd::kPinkNoiseMode);
    frame.OnCommand(longRoom ? 189 : 188);  // "T=4 seconds", "T=2 seconds"
    {
      std::unique_ptr<QMenu> menu(frame.BuildContextMenu());
      int checked = 0;
      for (QAction* a : menu->actions()) {
        if (a->isChecked()) {
          ++checked;
          QVERIFY(a->text() == (longRoom ? "T=4 seconds" : "T=2 seconds") || a->text() == "Pink Noise Mode");
        }
      }
      QCOMPARE(checked, 2);
    }
    QVERIFY(frame.Button(cmd::kTestSignal) != nullptr);
    QCOMPARE(QString(frame.Button(cmd::kTestSignal)->Caption()), QString("P Noise On"));

    // "Test RT60": the capture screen, armed at once: the noise plays to
    // fill the room, stops, and the decay is captured.
    QVERIFY(Click(frame, cmd::kTestRt60));
    QCOMPARE(frame.Settings().mode, Mode::Rt60Measure);
    QCOMPARE(QString(frame.Button(cmd::kTestRt60)->Caption()), QString("Re-setup"));
    QVERIFY(app_->Gen().Playing());
    QCOMPARE(QString(frame.Button(cmd::kMeasure)->Caption()), QString("Measuring..."));
    QVERIFY(frame.Button(cmd::kShowTable) == nullptr);  // until a capture is complete
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-rt60-capture-measuring").isEmpty());
    bool complete = false;
    const bool clean = Capture(rt60, complete);
    QVERIFY(complete);
    QVERIFY(!app_->Gen().Playing());
    QCOMPARE(QString(frame.Button(cmd::kMeasure)->Caption()), QString("Measure"));
    QVERIFY(frame.Button(cmd::kShowTable) != nullptr);
    // Lost frames make the decay another than the room's: that is a fault to
    // see, not readings to leave unchecked (the test runs alone).
    QVERIFY2(clean, "the virtual module lost frames during the capture");
    CheckBands(rt60, "pink noise");

    // The band drop-down evaluates the capture in the chosen band.
    rt60.CaptureScreen()->BandBox()->setCurrentIndex(5);
    const Rt60Result oneK = rt60.Current();
    rt60.CaptureScreen()->BandBox()->setCurrentIndex(7);
    QVERIFY(rt60.Current().t[5] != oneK.t[5] || rt60.Current().iso20S != oneK.iso20S);
    rt60.CaptureScreen()->BandBox()->setCurrentIndex(5);
    QCOMPARE(rt60.Current().iso20S, oneK.iso20S);

    // Cursors: the right one moved 40 pixels on, then down; User follows.
    frame.OnCommand(cmd::kLeftCursor);
    QCOMPARE(QString(frame.Button(cmd::kLeftCursor)->Caption()), QString("Right Cursor"));
    for (int i = 0; i < 40; ++i) QTest::keyPress(&frame, Qt::Key_Right);
    for (int i = 0; i < 30; ++i) frame.OnCommand(cmd::kTraceDown);
    QCOMPARE(rt60.Cursors().RightSample(), rt60.Geometry().SamplesPerPixel() * 41);
    QVERIFY(rt60.UserSeconds() > 0.0);
    QCOMPARE(rt60.Table().rows[5].userS, rt60.UserSeconds());
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-rt60-capture-decay").isEmpty());
    frame.OnCommand(rt60cmd::kShowSchroeder);
    QVERIFY(rt60.Schroeder());
    frame.OnCommand(cmd::kVoltsDown);  // "Zoom In": the top of the dB axis 10 dB lower
    QCOMPARE(rt60.Geometry().topDb, 90.0);
    frame.OnCommand(cmd::kZoomIn);  // "Time/Div --"
    QCOMPARE(rt60.Geometry().spanS, longRoom ? 2.0 : 1.0);
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-rt60-capture-schroeder").isEmpty());

    // Save RT60: the engine reads the file back with the band's line.
    const QString file = home_.path() + "/VornUser/room.rt6";
    prompter.QueueFile(file);
    frame.OnCommand(rt60cmd::kSaveRt60);
    std::vector<std::string> lines;
    QVERIFY(ReadRt6ForView(file.toStdString(), lines));
    // The name, six header lines, ten summary lines and the empty line; the
    // time series lines are longer than a piece of 260 bytes, where the
    // view stops.
    QCOMPARE(lines.size(), static_cast<size_t>(1 + 6 + 10 + 1));
    char expected[64];
    std::snprintf(expected, sizeof expected, "  1kHz ISO-20: %5.3f ISO-30:%5.3f", rt60.Current().iso20S,
                  rt60.Current().iso30S);
    bool found = false;
    for (const std::string& line : lines) found = found || line.rfind(expected, 0) == 0;
    QVERIFY2(found, expected);
    QCOMPARE(rt60.Band(), 5);

    QVERIFY(Click(frame, cmd::kTestRt60));  // "Re-setup"
    QCOMPARE(frame.Settings().mode, Mode::Rt60Results);
  }

  // The pulse, in impulse mode: "Pulse On" plays it, the capture starts at
  // its arrival; then the table, the file saved above viewed over the
  // results, leaving the screens and a capture that cannot be had.
  void pulseThroughTheRoomAndTheResults() {
    harness::ScriptedPrompter prompter;
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    Rt60Wiring& rt60 = wiring.Rt60();
    frame.show();
    frame.OnCommand(cmd::kModeRt60);
    frame.OnCommand(cmd::kOctave);  // 1/3 stays 1/3 in RT60
    frame.ApplyScale(10, 100, 15);
    frame.OnCommand(RoomSeconds() > 1.0 ? 189 : 188);
    QCOMPARE(rt60.Excitation(), Rt60Excitation::Impulse);  // at start
    QVERIFY(frame.Button(cmd::kTestSignal) == nullptr);  // pink-noise mode only
    QVERIFY(Click(frame, cmd::kTestRt60));
    QCOMPARE(QString(frame.Button(cmd::kMeasure)->Caption()), QString("Impulse Wait"));
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-rt60-capture-waiting").isEmpty());
    // Diagnostics show the impulse threshold beside the largest sample.
    frame.OnCommand(cmd::kDiagnostics);
    const int threshold = static_cast<int>(Rt60ImpulseThreshold(frame.Settings().scaleMinDb, frame.Settings().scaleMaxDb,
                                                                app_->CalibrationDb(), app_->GainDb()) * 8388608.0);
    QVERIFY2(QString(frame.DiagnosticsText()).endsWith(QString("/%1").arg(threshold)), frame.DiagnosticsText());
    frame.OnCommand(cmd::kDiagnostics);
    QTest::qWait(300);
    QCOMPARE(rt60.Feed().GetState(), Rt60Feed::State::ImpulseWait);  // quiet room: nothing starts it
    QVERIFY(Click(frame, cmd::kTestSignal));
    QCOMPARE(QString(frame.Button(cmd::kTestSignal)->Caption()), QString("Pulse Off"));
    bool complete = false;
    const bool cleanPulse = Capture(rt60, complete);
    QVERIFY(complete);
    QVERIFY(Click(frame, cmd::kTestSignal));
    // Lost frames make the decay another than the room's: that is a fault to
    // see, not readings to leave unchecked (the test runs alone).
    QVERIFY2(cleanPulse, "the virtual module lost frames during the capture");
    CheckBands(rt60, "pulse");

    // The table on the results screen, and a saved file viewed over it.
    QVERIFY(Click(frame, cmd::kShowTable));
    QCOMPARE(QString(frame.Button(cmd::kShowTable)->Caption()), QString("Hide Table"));
    QVERIFY(Click(frame, cmd::kTestRt60));
    QCOMPARE(frame.Settings().mode, Mode::Rt60Results);
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-rt60-results-table").isEmpty());
    prompter.QueueFile(home_.path() + "/VornUser/room.rt6");
    frame.OnCommand(rt60cmd::kViewFile);
    QVERIFY(rt60.ResultsScreen()->FileBox()->isVisible());
    QVERIFY(rt60.ResultsScreen()->FileBox()->toPlainText().contains("One Octave Data"));
    {
      std::unique_ptr<QMenu> menu(frame.BuildContextMenu());
      bool close = false;
      for (QAction* a : menu->actions()) close = close || a->text() == "Close RT60 File";
      QVERIFY(close);
    }
    frame.OnCommand(rt60cmd::kViewFile);
    QVERIFY(!rt60.ResultsScreen()->FileBox()->isVisible());

    // Leaving the RT60 screens stops the noise.
    frame.OnCommand(rt60cmd::kPinkNoiseMode);
    QVERIFY(Click(frame, cmd::kTestSignal));
    QVERIFY(app_->Gen().Playing());
    QCOMPARE(QString(frame.Button(cmd::kTestSignal)->Caption()), QString("P Noise Off"));
    frame.OnCommand(cmd::kModeSpl);
    QVERIFY(!app_->Gen().Playing());

    // A capture that cannot be had: the message, and back to the results.
    frame.OnCommand(cmd::kModeRt60);
    frame.OnCommand(203);  // "T=16 seconds"
    rt60.SetCaptureLimit(Rt60CaptureSize(8));
    prompter.Clear();
    QVERIFY(Click(frame, cmd::kTestRt60));
    QCOMPARE(frame.Settings().mode, Mode::Rt60Results);
    QCOMPARE(static_cast<int>(prompter.Shown().size()), 1);
    QCOMPARE(prompter.Shown()[0].caption, QString("Error!"));
    QCOMPARE(prompter.Shown()[0].text, QString("Error Creating RT60 Process"));
  }
};

QTEST_MAIN(Rt60WiringTest)
#include "rt60_wiring_test.moc"
