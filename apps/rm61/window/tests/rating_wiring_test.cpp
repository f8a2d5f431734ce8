// NC / NR, frequency detection and the spectrograph on the analyser's RTA
// screen, offscreen against the queue manager on the virtual module: a
// 58.5 dB SPL tone at 1 kHz over 25 dB tones in the other octaves
// (calibrated page 101), so the screen rates NC-58 and NR-59 and detects
// 1000 Hz.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "apps/rm61/files/config_file.h"
#include "apps/rm61/ratings/noise_ratings.h"
#include "apps/rm61/window/analyzer_app.h"
#include "apps/rm61/window/frame_wiring.h"
#include "apps/rm61/window/rating_wiring.h"
#include "apps/rm61/window/rm61_window.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/recording_prompts.h"
#include "ui/platform/testing/gui_harness.h"

using namespace apps::rm61;
using namespace apps::rm61::window;
namespace harness = ui::platform::testing;
using client::testing::RecordingPrompts;

namespace {

// Runs the display timer's ticks here (frames made with tickMs 0) until
// count results were taken.
bool WaitTicks(CRm61Frame& frame, int count) {
  const int64_t until = frame.TicksTaken() + count;
  for (int i = 0; i < 3000 && frame.TicksTaken() < until; ++i) {
    QTest::qWait(10);
    frame.Tick();
  }
  return frame.TicksTaken() >= until;
}

// The context menu's item for a command: present, and its check mark.
struct MenuItemSeen {
  bool present = false;
  bool checked = false;
};
MenuItemSeen ContextItem(CRm61Frame& frame, int id) {
  std::unique_ptr<QMenu> menu(frame.BuildContextMenu());
  for (QAction* a : menu->actions()) {
    if (a->objectName() == QString::number(id)) return {true, a->isChecked()};
  }
  return {};
}

// The readout "NC-%d %4.1f": rating and level; false for anything else.
bool ParseReadout(const char* text, const char* prefix, int& rating, double& level) {
  char format[16];
  std::snprintf(format, sizeof format, "%s-%%d %%lf", prefix);
  return std::sscanf(text, format, &rating, &level) == 2;
}

}  // namespace

class RatingWiringTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir home_;
  std::unique_ptr<client::testing::QmgrProcess> qmgr_;
  RecordingPrompts prompts_;
  std::unique_ptr<AnalyzerApp> app_;

  // The queue manager on the virtual module with scene, and the analyser
  // connected to it.
  bool Serve(const std::string& scene) {
    if (app_) app_->Shutdown();
    app_.reset();
    qmgr_ = std::make_unique<client::testing::QmgrProcess>(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scene,
                                                           client::testing::FreePort());
    if (!qmgr_->WaitForModule()) return false;
    AppOptions options;
    options.port = qmgr_->Port();
    app_ = std::make_unique<AnalyzerApp>(prompts_, options);
    if (app_->Connect() != StartStatus::Ready) return false;
    app_->StartAcquisition();
    app_->LoadCalibration();
    return true;
  }

  // The window measuring on a 0..90 dB scale.
  void Start(CRm61Frame& frame) {
    frame.show();
    frame.ApplyScale(0, 90, 15);
    frame.StartMeasuring();
  }

 private slots:
  void initTestCase() {
    qputenv("RM61_USER_DIR", (home_.path() + "/VornUser").toUtf8());
    QVERIFY(QDir().mkpath(home_.path() + "/VornUser"));
    const std::string scene = (home_.path() + "/tone.scene").toStdString();
    std::ofstream(scene) << "firmware running\n"
                            "mic both: sine 1000 Hz 58.5 dB + multitone 63 125 250 500 2000 4000 8000 Hz 25 dB each\n"
                            "page 101 floats 88.07 88.07 88.07 88.07 88.07 88.07 88.07 88.07\n";
    QVERIFY(Serve(scene));
  }

  void cleanupTestCase() {
    if (app_) app_->Shutdown();
  }

  // A frequency lands on its band's centre at every resolution, between
  // centres in between, and is held to the plot.
  void frequencyAxis() {
    const Rect plot{50, 40, 620, 300};
    struct Case {
      Resolution resolution;
      double hz;
      int band;  // whose centre it is
    };
    const Case cases[] = {{Resolution::Octave, 1000, 5},  {Resolution::Octave, 31.25, 0},
                          {Resolution::Third, 1000, 17},  {Resolution::Sixth, 1000, 34},
                          {Resolution::Twelfth, 1000, 68}, {Resolution::Third, 1000 * std::pow(2.0, 13 / 3.0), 30}};
    for (const Case& c : cases) {
      const int bands = DisplayedBandCount(c.resolution);
      QCOMPARE(FrequencyX(plot, c.resolution, c.hz), SlotLeft(plot, bands, c.band) + SlotWidth(plot, bands) / 2);
    }
    const int x500 = FrequencyX(plot, Resolution::Octave, 500);
    const int x707 = FrequencyX(plot, Resolution::Octave, 707.1);
    QVERIFY(std::abs(x707 - (x500 + FrequencyX(plot, Resolution::Octave, 1000)) / 2) <= 1);
    QCOMPARE(FrequencyX(plot, Resolution::Octave, 28000), FrequencyX(plot, Resolution::Octave, 16000));
    QCOMPARE(FrequencyX(plot, Resolution::Octave, 5), FrequencyX(plot, Resolution::Octave, 31.25));
  }

  // NC on: 1/1 and flat; the readout rates the known scene as the engine
  // rates the displayed bands; NR turns NC off; another resolution or
  // weighting ends both; MULTICHANNEL does not offer them.
  void ncAndNrOnTheRtaScreen() {
    CRm61Frame frame(*app_, WindowSize{800, 480}, 0);
    FrameWiring wiring(frame, *app_);
    RatingWiring& r = wiring.Ratings();
    Start(frame);
    frame.OnCommand(cmd::kWeighting);  // A
    QCOMPARE(frame.Settings().weighting, 11);
    QCOMPARE(frame.Settings().resolution, Resolution::Third);
    QVERIFY(ContextItem(frame, cmd::kNcMeasure).present);
    QVERIFY(!ContextItem(frame, cmd::kNcMeasure).checked);

    frame.OnCommand(cmd::kNcMeasure);
    QVERIFY(r.NcOn() && !r.NrOn());
    QCOMPARE(frame.Settings().resolution, Resolution::Octave);
    QCOMPARE(frame.Settings().weighting, 0);
    QCOMPARE(frame.Button(cmd::kWeighting)->Caption(), "Flat");
    QVERIFY(ContextItem(frame, cmd::kNcMeasure).checked);
    QVERIFY(frame.Action(cmd::kNcMeasure)->isChecked());

    struct Step {
      int command;
      const char* prefix;
      int rating;  // the scene's: 1 kHz at 58.5 dB
    };
    for (const Step& step : {Step{cmd::kNcMeasure, "NC", 58}, Step{cmd::kNrMeasure, "NR", 59}}) {
      if (step.command == cmd::kNrMeasure) {
        frame.OnCommand(cmd::kNrMeasure);
        QVERIFY(r.NrOn() && !r.NcOn());
        QVERIFY(!frame.Action(cmd::kNcMeasure)->isChecked());
      }
      QVERIFY(WaitTicks(frame, 30));
      frame.OnCommand(cmd::kRealTime);  // the readout refreshed now: "R" off and on
      frame.OnCommand(cmd::kRealTime);
      int rating = 0;
      double level = 0;
      QVERIFY2(ParseReadout(frame.LevelText(), step.prefix, rating, level), frame.LevelText());
      QCOMPARE(rating, step.rating);
      QCOMPARE(r.Rating(), step.rating);
      // The flat broadband level of the scene: the 58.5 dB tone and seven
      // of 25 dB, 58.51 dB.
      const double sceneDb = 10.0 * std::log10(std::pow(10.0, 5.85) + 7 * std::pow(10.0, 2.5));
      QVERIFY2(std::abs(level - sceneDb) < 0.3, frame.LevelText());
      std::array<double, 10> shown{};
      for (int n = 0; n < 10; ++n) shown[n] = frame.Display().Live(n);
      const NoiseRating kind = step.command == cmd::kNcMeasure ? NoiseRating::NC : NoiseRating::NR;
      QCOMPARE(RateDisplayedOctaves(kind, shown.data()), step.rating);
      std::printf("%s in the window %s; 1 kHz band %.2f dB; engine on the same bands %d\n", step.prefix,
                  frame.LevelText(), shown[5], RateDisplayedOctaves(kind, shown.data()));
      QVERIFY(!harness::SaveScreenshot(&frame, QString("rm61-800x480-%1-curves").arg(step.prefix).toLower())
                   .isEmpty());
    }
    // NR on twice: off.
    frame.OnCommand(cmd::kNrMeasure);
    QVERIFY(!r.NrOn());
    QVERIFY(std::strncmp(frame.LevelText(), "NR", 2) != 0);

    // Another resolution, or a weighting, turns the rating off.
    const std::array<std::function<void()>, 2> endings = {
        [&] { frame.OnCommand(cmd::kThird); }, [&] { frame.OnCommand(cmd::kWeighting); }};
    for (const auto& end : endings) {
      frame.OnCommand(cmd::kNcMeasure);
      QVERIFY(r.NcOn());
      end();
      QVERIFY(!r.NcOn());
      QVERIFY(!frame.Action(cmd::kNcMeasure)->isChecked());
      QVERIFY2(std::strncmp(frame.LevelText(), "NC", 2) != 0, frame.LevelText());
    }
    frame.OnCommand(CRm61Frame::kMultichannel);
    QVERIFY(!ContextItem(frame, cmd::kNcMeasure).present);
    QVERIFY(!ContextItem(frame, cmd::kNrMeasure).present);
    frame.OnCommand(cmd::kNcMeasure);  // the menu bar's item does nothing there
    QVERIFY(!r.NcOn());
  }

  // The 1 kHz tone is detected, marked "1000Hz"; switching, RESET, Clear
  // and a new scale take the marker away until the next detection.
  void toneDetectedWithMarker() {
    CRm61Frame frame(*app_, WindowSize{800, 480}, 0);
    FrameWiring wiring(frame, *app_);
    RatingWiring& r = wiring.Ratings();
    Start(frame);
    frame.OnCommand(cmd::kFreqDetect);
    QVERIFY(r.Detecting());
    QVERIFY(ContextItem(frame, cmd::kFreqDetect).checked);
    QVERIFY(WaitTicks(frame, 10));
    QVERIFY2(std::abs(r.Detector().FrequencyHz() - 1000.0) < 1.0, qPrintable(QString::number(r.Detector().FrequencyHz())));
    QCOMPARE(r.Detector().MarkerText(), std::string("1000Hz"));
    std::printf("detected %.3f Hz (bin %.4f) for the 1000 Hz tone\n", r.Detector().FrequencyHz(), r.Detector().Bin());
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-800x480-freq-detect").isEmpty());

    const std::array<std::pair<const char*, std::function<void()>>, 4> resets = {{
        {"RESET", [&] { frame.OnCommand(cmd::kReset); }},
        {"Clear", [&] { frame.OnCommand(cmd::kClear); }},
        {"scale", [&] {
           const double min = frame.Settings().scaleMinDb;
           QTest::keyClick(&frame, Qt::Key_Down);
           QCOMPARE(frame.Settings().scaleMinDb, min + 15);
         }},
        {"off and on", [&] {
           frame.OnCommand(cmd::kFreqDetect);
           QVERIFY(!r.Detecting());
           QCOMPARE(r.Detector().Bin(), 0.0);
           frame.OnCommand(cmd::kFreqDetect);
         }},
    }};
    for (const auto& [name, reset] : resets) {
      QVERIFY(r.Detector().Bin() > 0.0);
      reset();
      QVERIFY2(r.Detector().Bin() == 0.0, name);
      QVERIFY2(r.Detector().MarkerText().empty(), name);
      QVERIFY2(WaitTicks(frame, 6), name);
      QVERIFY2(std::abs(r.Detector().FrequencyHz() - 1000.0) < 1.0, name);
    }
  }

  // Each processed tick moves the picture up by one row and paints the
  // bars' colours below; "<<" / ">>" and Left / Right set the rows.
  void spectrographScrolls() {
    CRm61Frame frame(*app_, WindowSize{800, 480}, 0);
    FrameWiring wiring(frame, *app_);
    RatingWiring& r = wiring.Ratings();
    Start(frame);
    frame.OnCommand(cmd::kSpectrograph);
    QVERIFY(r.SpectrographOn());
    QVERIFY(ContextItem(frame, cmd::kSpectrograph).checked);
    const SpectrographImage& image = *r.Spectrograph();
    const Rect& plot = frame.Layout().plot;
    QCOMPARE(image.Width(), plot.w);
    QCOMPARE(image.Height(), plot.h);
    for (int y = 0; y < image.Height(); y += 7) QCOMPARE(image.Pixel(image.Width() / 2, y), 0xFF000000u);

    for (int i = 0; i < 40; ++i) {
      QTest::qWait(50);
      frame.TakeResult();
    }
    const std::vector<uint32_t> before(image.Pixels(), image.Pixels() + size_t(image.Width()) * image.Height());
    frame.TakeResult();
    const int rh = image.RowHeight();
    QCOMPARE(rh, plot.h / 32);
    const int w = image.Width();
    const int h = image.Height();
    for (int y = 0; y + rh < h; ++y) {
      QVERIFY2(std::equal(before.begin() + size_t(y + rh) * w, before.begin() + size_t(y + rh + 1) * w,
                          image.Pixels() + size_t(y) * w),
               qPrintable(QString("row %1").arg(y)));
    }
    // The new row as a fresh image paints it from the screen's bars.
    std::vector<SpectrographCell> cells;
    const DisplaySettings& s = frame.Settings();
    SpectrographRow(plot, frame.Display(), s.scaleMinDb, s.scaleMaxDb, s.resolution, cells);
    SpectrographImage redraw(w, h);
    redraw.AddRow(cells.data(), static_cast<int>(cells.size()));
    QVERIFY(std::equal(redraw.Pixels() + size_t(h - rh) * w, redraw.Pixels() + size_t(h) * w,
                       image.Pixels() + size_t(h - rh) * w));
    // The 1 kHz band's cell is coloured, not black.
    const int x1k = FrequencyX(plot, s.resolution, 1000) - plot.x;
    QVERIFY(image.Pixel(x1k, h - 1) != 0xFF000000u);
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-800x480-spectrograph").isEmpty());

    const int cursor = frame.Settings().cursorBand;
    frame.OnCommand(cmd::kLeft);
    QCOMPARE(image.RowCount(), 16);
    frame.OnCommand(cmd::kRight);
    QCOMPARE(image.RowCount(), 32);
    QTest::keyClick(&frame, Qt::Key_Right);
    QCOMPARE(image.RowCount(), 64);
    QTest::keyClick(&frame, Qt::Key_Left);
    QCOMPARE(image.RowCount(), 32);
    QCOMPARE(frame.Settings().cursorBand, cursor);  // the rows, not the cursor

    // Off, the arrows move the cursor again; on, it starts black with its
    // rows kept.
    frame.OnCommand(cmd::kSpectrograph);
    QVERIFY(!r.SpectrographOn());
    frame.OnCommand(cmd::kRight);
    QCOMPARE(frame.Settings().cursorBand, cursor + 1);
    frame.OnCommand(cmd::kLeft);
    frame.OnCommand(cmd::kSpectrograph);
    QCOMPARE(image.Pixel(x1k, h - 1), 0xFF000000u);
    QCOMPARE(image.RowCount(), 32);
  }

  // The four lines come back as they were written; NC read with a 1/3
  // octave mode does not stay on.
  void configRoundTrip() {
    CRm61Frame frame(*app_, WindowSize{800, 480}, 0);
    FrameWiring wiring(frame, *app_);
    struct Case {
      ConfigMode mode;
      bool nc, nr, detect;
      ConfigChannels channels;
      bool ncAfter, nrAfter;
      const char* lines;  // as written
    };
    const Case cases[] = {
        {ConfigMode::Octave, true, false, true, ConfigChannels::Both, true, false,
         "Detect: REALTIME|NC: ON|NR: OFF|Channels: 1&2"},
        {ConfigMode::Octave, false, true, false, ConfigChannels::Two, false, true,
         "Detect: OFF|NC: OFF|NR: ON|Channels: 2"},
        {ConfigMode::Octave, false, false, true, ConfigChannels::One, false, false,
         "Detect: REALTIME|NC: OFF|NR: OFF|Channels: 1"},
        {ConfigMode::Third, true, false, false, ConfigChannels::Mic, false, false,
         "Detect: OFF|NC: OFF|NR: OFF|Channels: MIC"},
    };
    for (const Case& c : cases) {
      Rm61Config in;
      in.mode = c.mode;
      in.nc = c.nc;
      in.nr = c.nr;
      in.frequencyDetect = c.detect;
      in.channels = c.channels;
      wiring.ApplyConfig(in);
      QCOMPARE(wiring.Ratings().Detecting(), c.detect);
      Rm61Config out;
      wiring.StoreConfig(out);
      QCOMPARE(out.nc, c.ncAfter);
      QCOMPARE(out.nr, c.nrAfter);
      QCOMPARE(out.frequencyDetect, c.detect);
      QCOMPARE(out.channels, c.channels);
      // Through the file's text and back.
      const std::string text = FormatConfig(out, std::time(nullptr));
      for (const QString& line : QString(c.lines).split('|')) {
        QVERIFY2(text.find("\n" + line.toStdString() + "\n") != std::string::npos, qPrintable(line));
      }
      const ConfigRead read = ParseConfig(text);
      QVERIFY(read.ok);
      QCOMPARE(read.config.nc, out.nc);
      QCOMPARE(read.config.nr, out.nr);
      QCOMPARE(read.config.frequencyDetect, out.frequencyDetect);
      QCOMPARE(read.config.channels, out.channels);
    }
  }

  // The virtual module's scenes against their truth: the readout with NC
  // on and the detected frequency. Seven equal tones are not one dominant
  // tone (none reaches 750 times the mean power); a tone between bins is
  // read to within a few hertz. Runs last: it changes the module's scene.
  void scenesAgainstTruth() {
    struct Case {
      std::string scene;  // a file, or "mic both: ..." written to one
      const char* readout;  // the readout's start
      double hz;            // 0: nothing detected
      double toleranceHz;
    };
    const std::string scenes = RM61_SCENES;
    const Case cases[] = {
        {scenes + "/octaves.scene", "NC++", 0.0, 0.0},
        {scenes + "/rm61-calibrated.scene", "NC++", 1000.0, 1.0},
        {"mic both: sine 3150 Hz 49.5 dB", "NC-52 ", 3150.0, 1.0},
    };
    for (const Case& c : cases) {
      // The scene with the module's firmware running and, where it has
      // none, the calibration of rm61-calibrated.scene.
      std::string text = c.scene;
      if (c.scene.rfind("mic", 0) != 0) {
        std::ifstream file(c.scene);
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      }
      const std::string path = (home_.path() + "/case.scene").toStdString();
      std::ofstream(path) << "firmware running\n"
                          << text << "\n"
                          << (text.find("page 101") == std::string::npos
                                  ? "page 101 floats 88.07 88.07 88.07 88.07 88.07 88.07 88.07 88.07\n"
                                  : "");
      QVERIFY2(Serve(path), path.c_str());
      CRm61Frame frame(*app_, WindowSize{800, 480}, 0);
      FrameWiring wiring(frame, *app_);
      Start(frame);
      frame.ApplyScale(30, 120, 15);
      frame.OnCommand(cmd::kNcMeasure);
      frame.OnCommand(cmd::kFreqDetect);
      QVERIFY(WaitTicks(frame, 30));
      frame.OnCommand(cmd::kRealTime);  // the readout refreshed now
      frame.OnCommand(cmd::kRealTime);
      const double hz = wiring.Ratings().Detector().FrequencyHz();
      std::printf("%s: readout \"%s\", detected %.3f Hz (truth %.0f)\n", c.scene.c_str(), frame.LevelText(), hz, c.hz);
      QVERIFY2(std::strncmp(frame.LevelText(), c.readout, std::strlen(c.readout)) == 0, frame.LevelText());
      QVERIFY2(std::abs(hz - c.hz) <= c.toleranceHz, qPrintable(QString::number(hz)));
    }
  }
};

QTEST_MAIN(RatingWiringTest)
#include "rating_wiring_test.moc"
