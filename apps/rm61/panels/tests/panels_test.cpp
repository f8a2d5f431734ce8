// The readout screens and dialogs offscreen: what each shows, their context
// commands, screenshots, and the calibration dialog end to end against the
// queue manager on the virtual module.
#include <QButtonGroup>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include "apps/rm61/acquisition.h"
#include "apps/rm61/block_sources.h"
#include "apps/rm61/conditioning_filter.h"
#include "apps/rm61/module_link.h"
#include "apps/rm61/panels/analyzer_input_host.h"
#include "apps/rm61/panels/input_dialog.h"
#include "apps/rm61/panels/panel_dialogs.h"
#include "apps/rm61/panels/panel_geometry.h"
#include "apps/rm61/panels/screens.h"
#include "client/testing/qmgr_process.h"
#include "ui/dialogs/dialog_helpers.h"
#include "ui/platform/testing/gui_harness.h"
#include "ui/platform/testing/scripted_prompter.h"

using namespace apps::rm61;
namespace harness = ui::platform::testing;
using ui::platform::PromptAnswer;
using ui::dialogs::FindControl;

namespace {

class FakeClock : public ChartClock {
 public:
  int64_t TickMs() override { return tick; }
  int64_t UnixMs() override { return 1765584000000LL + tick; }
  int64_t tick = 0;
};

// A record whose every broadband value is levelDb (before calibration and gain).
ResultRecord Level(float levelDb) {
  ResultRecord r;
  for (NetworkLevels* n : {&r.a, &r.c, &r.flat}) {
    n->fastDb = n->slowDb = n->impulseDb = n->peakMaxDb = levelDb;
    n->fastMaxDb = n->slowMaxDb = n->impulseMaxDb = levelDb + 3.0F;
  }
  r.octaveFastDb.fill(levelDb - 5.0F);
  r.octaveSlowDb.fill(levelDb - 6.0F);
  return r;
}

ReadoutContext Context(int weighting = 11, int inputType = 1, float gainDb = 20.0F) {
  ReadoutContext c;
  c.weighting = weighting;
  c.inputType = inputType;
  c.gainDb = gainDb;
  c.calibrationDb = 0.0F;
  return c;
}

// The number of distinct colours in a widget's picture: a blank screen has one.
int Colours(QWidget* w) {
  const QImage image = w->grab().toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  return static_cast<int>(colours.size());
}

QColor PixelAt(QWidget* w, QPoint p) { return w->grab().toImage().pixelColor(p); }

// An input host over nothing: a level that a constant moves, recorded calls.
class FakeHost : public InputDialogHost {
 public:
  double rawLevelDb = 30.0;  // without the constant
  float constantDb = 0.0F;
  std::vector<int> selected;
  QString wavPath;
  bool committed = false;
  std::array<float, 9> committedConstants{};
  int committedType = -1;

  double CurrentLevelDb() override { return rawLevelDb + constantDb; }
  void SelectInput(int type) override { selected.push_back(type); }
  void SetCalibrationDb(float c) override { constantDb = c; }
  QString ChooseWavFile(QWidget*) override { return wavPath; }
  bool OpenWavFile(const QString& path, std::string& error) override {
    return CheckWavInput(path.toStdString(), info, error);
  }
  void Commit(const std::array<float, 9>& c, int type) override {
    committed = true;
    committedConstants = c;
    committedType = type;
  }
  WavInputInfo info;
};

// A 16-bit 64 kHz stereo WAV of frames frames, with a LIST chunk before
// its data when list is set.
void WriteWav(const QString& path, int frames, bool list, int rate = 64000) {
  std::vector<uint8_t> b;
  auto put = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [&b](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
  };
  tag("RIFF");
  put(0, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(2, 2);
  put(static_cast<uint32_t>(rate), 4);
  put(static_cast<uint32_t>(rate) * 4, 4);
  put(4, 2);
  put(16, 2);
  if (list) {
    tag("LIST");
    put(12, 4);
    tag("INFO");
    tag("ISFT");
    put(0, 4);
  }
  tag("data");
  put(static_cast<uint32_t>(frames) * 4, 4);
  for (int i = 0; i < frames * 2; ++i) put(static_cast<uint32_t>(i * 37 % 20000), 2);
  const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  std::memcpy(b.data() + 4, &riff, 4);
  std::ofstream(path.toStdString(), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// A stereo 64 kHz 16-bit file of a 1 kHz sine of peak amplitude (full scale
// 1), frames long, with a LIST chunk between "fmt " and "data".
void WriteSineWav(const QString& path, int frames, double amplitude) {
  std::vector<uint8_t> b;
  auto put = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [&b](const char* t) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t[i]));
  };
  tag("RIFF");
  put(0, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(1, 2);
  put(2, 2);
  put(64000, 4);
  put(256000, 4);
  put(4, 2);
  put(16, 2);
  tag("LIST");
  put(26, 4);
  tag("INFO");
  tag("ISFT");
  put(14, 4);
  for (const char* c = "Vorn recorder"; ; ++c) {  // 13 letters and the closing zero
    b.push_back(static_cast<uint8_t>(*c));
    if (*c == '\0') break;
  }
  tag("data");
  put(static_cast<uint32_t>(frames) * 4, 4);
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(32767.0 * amplitude * std::sin(2 * M_PI * 1000.0 * i / 64000.0)));
    put(static_cast<uint16_t>(v), 2);
    put(static_cast<uint16_t>(v), 2);
  }
  const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  std::memcpy(b.data() + 4, &riff, 4);
  std::ofstream(path.toStdString(), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}


// Waits until level() holds within 0.02 dB over half a second (at most
// 30 s): time weightings settle, however loaded the machine.
template <class F>
bool Settled(F level) {
  QElapsedTimer clock;
  clock.start();
  double last = level();
  while (clock.elapsed() < 30000) {
    QTest::qWait(500);
    const double now = level();
    if (std::fabs(now - last) < 0.02 && now > -90.0) return true;
    last = now;
  }
  return false;
}

// The queue manager on the virtual module's calibrator scene (94 dB SPL
// at 1 kHz on the microphones, 1 V at 1 kHz on the line inputs) and the
// analyser's acquisition on it.
struct ModuleRig {
  QTemporaryDir dir;
  std::unique_ptr<client::testing::QmgrProcess> qmgr;
  std::unique_ptr<client::CMertle> connection;
  std::unique_ptr<ModuleLink> link;
  std::unique_ptr<ModuleSource> source;
  SteadyClock clock;
  std::unique_ptr<Acquisition> acquisition;

  bool Up() {
    QFile scene(dir.filePath("calibrator.scene"));
    if (!scene.open(QIODevice::WriteOnly)) return false;
    scene.write("pages pages.dat\nmic both: calibrator 94 dB\nline both: sine 1000 Hz 1 V\n");
    scene.close();
    qmgr = std::make_unique<client::testing::QmgrProcess>(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE,
                                                          scene.fileName().toStdString(), client::testing::FreePort(),
                                                          std::vector<std::string>{},
                                                          dir.filePath("rm61qmgr.log").toStdString());
    if (!qmgr->WaitForModule(30000)) return false;
    client::MertleOptions options = client::OptionsFor(client::Program::RM61);
    options.port = qmgr->Port();
    connection = std::make_unique<client::CMertle>(options);
    link = std::make_unique<ModuleLink>(*connection);
    source = std::make_unique<ModuleSource>(*link);
    acquisition = std::make_unique<Acquisition>(MakeBroadbandMeter(), clock, link.get());
    if (!connection->Connect() || !link->StartModule()) return false;
    acquisition->SetSource(source.get());
    acquisition->Start();
    return true;
  }
  ~ModuleRig() {
    if (acquisition) acquisition->Stop();
  }
};

}  // namespace

class PanelsTest : public QObject {
  Q_OBJECT

 private slots:
  void SplColoursLevelAndGainMenu() {
    SplScreen spl;
    spl.resize(640, 400);
    spl.show();
    spl.SetWarningLevels(70, 85);
    struct Row {
      float level;
      WarningColour colour;
      const char* name;
    };
    const Row rows[] = {{60.0F, WarningColour::Green, "rm61_spl_green"},
                        {75.0F, WarningColour::Yellow, "rm61_spl_yellow"},
                        {92.5F, WarningColour::Red, "rm61_spl_red"}};
    for (const Row& row : rows) {
      // Raw 40 dB + constant - gain 20 dB.
      ReadoutContext c = Context();
      c.calibrationDb = row.level - 20.0F;
      spl.Show(Level(40.0F), c);
      QCOMPARE(spl.Colour(), row.colour);
      QVERIFY(Colours(&spl) > 4);
      QVERIFY(!harness::SaveScreenshot(&spl, row.name).isEmpty());
    }
    QCOMPARE(QString(spl.LevelText()), QString(" 92.5"));
    // The top segment of the bar is lit red at 92.5 dB... and the lowest green.
    const QRect bar = SplBarRect(640, 400);
    const QColor low = PixelAt(&spl, SplSegmentRect(bar, 0).center());
    QVERIFY(low.green() > 150 && low.red() < 50);

    // Gain UP at 40 dB is greyed; from 20 dB with the flag clear it only sets the flag.
    QSignalSpy range(&spl, &ReadoutScreen::InputRangeRequested);
    spl.Show(Level(40.0F), Context(11, 1, 40.0F));
    {
      QMenu menu;
      spl.FillContextMenu(menu);
      QStringList texts;
      for (QAction* a : menu.actions()) {
        texts << a->text();
        if (a->text() == "Gain UP") QVERIFY(!a->isEnabled());
        if (a->text() == "Gain DOWN") QVERIFY(a->isEnabled());
      }
      QCOMPARE(texts, QStringList({"Display Max Values", "Set dB Levels", "Gain UP", "Gain DOWN"}));
    }
    spl.Show(Level(40.0F), Context(11, 1, 20.0F));
    QVERIFY(spl.RunCommand(kCmdGainUp));
    QCOMPARE(range.count(), 1);
    QCOMPARE(range.at(0).at(0).toInt(), 20);
    QCOMPARE(range.at(0).at(1).toBool(), true);
    QCOMPARE(range.at(0).at(2).toBool(), false);

    // "Set dB Levels" opens dialog 150 on the warning levels.
    QSignalSpy levels(&spl, &SplScreen::WarningLevelsChanged);
    harness::OnNextModal([](QDialog* d) {
      QCOMPARE(d->objectName(), QString("150"));
      QCOMPARE(d->windowTitle(), QString("Set dB Levels"));
      FindControl<QLineEdit>(d, CDbLevelsDlg::kUpperEdit)->setText("90");
      FindControl<QLineEdit>(d, CDbLevelsDlg::kLowerEdit)->setText("65");
      harness::SaveScreenshot(d, "rm61_dialog_set_db_levels");
      FindControl<QPushButton>(d, ui::dialogs::kOkName)->click();
    });
    spl.RunCommand(kCmdSetDbScale);
    QCOMPARE(levels.count(), 1);
    QCOMPARE(spl.LowerWarningDb(), 65);
    QCOMPARE(spl.UpperWarningDb(), 90);
  }

  void SeatDifferenceIsHeldToTwelveDecibels() {
    SeatScreen seat;
    seat.resize(640, 400);
    seat.show();
    seat.Show(Level(90.0F), Context());  // 70 dB becomes the reference
    QCOMPARE(seat.Seat().ReferenceDb(), 70.0);
    seat.Show(Level(105.0F), Context());
    QCOMPARE(QString(seat.DifferenceText()), QString("+12.0"));
    QCOMPARE(seat.Seat().LargestDb(), 15.0);
    QVERIFY(Colours(&seat) > 4);
    harness::SaveScreenshot(&seat, "rm61_seat");
    {
      QMenu menu;
      seat.FillContextMenu(menu);
      QCOMPARE(menu.actions().size(), 2);
      QCOMPARE(menu.actions().at(0)->text(), QString("Gain UP"));
    }
    seat.Reset();
    QCOMPARE(seat.Seat().ReferenceDb(), 85.0);
    QVERIFY(!seat.Seat().HasExtremes());
  }

  void VoltmeterUnitsNeedleAndNixie() {
    VoltmeterScreen volt;
    volt.resize(640, 400);
    volt.show();
    // Line input type 8 at 120 dB, 20 dB gain: 1.000 V RMS.
    ReadoutContext c = Context(0, 8, 20.0F);
    c.calibrationDb = 20.0F;
    volt.Show(Level(120.0F), c);
    QCOMPARE(QString(volt.NumberText()), QString(" 1.000"));
    QCOMPARE(volt.Unit(), ReadoutUnit::VoltsRms);
    QCOMPARE(volt.NeedleDeg(), 45.0);  // full scale of the 1 V range
    harness::SaveScreenshot(&volt, "rm61_voltmeter");
    // A tap on the number steps to peak-to-peak.
    harness::Tap(&volt, VoltmeterNumberRect(640, 400).center());
    QCOMPARE(volt.Unit(), ReadoutUnit::VoltsPp);
    QCOMPARE(QString(volt.NumberText()), QString(" 2.828"));
    // The needle of a half-scale reading (0.5 V RMS) stands straight up.
    volt.SetUnit(ReadoutUnit::VoltsRms);
    c.calibrationDb = 20.0F + static_cast<float>(20 * std::log10(0.5));
    volt.Show(Level(120.0F), c);
    QVERIFY(std::fabs(volt.NeedleDeg() - 90.0) < 0.1);
    // "Nixie Tubes" toggles the digit style; the picture changes with it.
    const QImage plain = volt.grab().toImage();
    QVERIFY(volt.RunCommand(kCmdNixieTubes));
    QVERIFY(volt.Nixie());
    QVERIFY(volt.grab().toImage() != plain);
    harness::SaveScreenshot(&volt, "rm61_voltmeter_nixie");
    // Zoom In acts as Gain UP.
    QSignalSpy range(&volt, &ReadoutScreen::InputRangeRequested);
    volt.ZoomIn();
    volt.ZoomIn();
    QCOMPARE(range.count(), 2);
    QCOMPARE(range.at(1).at(0).toInt(), 40);
    QCOMPARE(range.at(1).at(2).toBool(), true);
  }

  void ChartRecordsSavesLoadsAndPages() {
    QTemporaryDir dir;
    harness::ScriptedPrompter prompts;
    FakeClock clock;
    ChartScreen chart(&clock);
    chart.resize(640, 400);
    chart.show();
    chart.SetScale(30, 120);
    chart.SetWarningLevels(70, 85);
    chart.Enter(1);
    QCOMPARE(chart.Recorder().TraceLength(), ChartGraphRect(640, 400).width() - 21);
    // Saving with nothing recorded says so.
    QVERIFY(!chart.SaveChart(dir.filePath("empty.cha")));
    QCOMPARE(prompts.Texts().last(), QString("No Chart Data are available"));

    chart.StartStop();
    QVERIFY(chart.Recording());
    for (int i = 0; i < 3200; ++i) {  // 64 s of 20 ms ticks: the 1-minute chart ends
      clock.tick += 20;
      chart.Show(Level(60.0F + 30.0F * static_cast<float>(std::sin(i / 150.0))), Context());
    }
    QVERIFY(!chart.Recording());
    QCOMPARE(chart.Recorder().PointCount(), int64_t{300});
    QVERIFY(Colours(&chart) > 4);
    harness::SaveScreenshot(&chart, "rm61_chart");
    // A tap on the readout steps its unit.
    harness::Tap(&chart, ChartReadoutRect(640, 400).center());
    QCOMPARE(chart.Unit(), ReadoutUnit::VoltsRms);

    const QString path = dir.filePath("Chart.cha");
    QVERIFY(chart.SaveChart(path));
    QVERIFY(chart.LoadChart(path));
    QVERIFY(chart.ChartLoaded());
    QCOMPARE(chart.PageCount(), 1);
    auto* pages = chart.findChild<QScrollBar*>("ChartPages");
    QVERIFY(pages && pages->isVisible());
    harness::SaveScreenshot(&chart, "rm61_chart_loaded");
    {
      QMenu menu;
      chart.FillContextMenu(menu);
      QCOMPARE(menu.actions().last()->text(), QString("Absolute Times"));
    }
    chart.RunCommand(kCmdAbsoluteTimes);
    QVERIFY(chart.AbsoluteTimes());
    chart.UnloadChart();
    QVERIFY(!pages->isVisible());

    // A damaged file is refused with its reason and nothing is loaded.
    std::ofstream(dir.filePath("bad.cha").toStdString()) << "Chart Started: x\nhello\n";
    QVERIFY(!chart.LoadChart(dir.filePath("bad.cha")));
    QVERIFY(prompts.Texts().last().contains("is not a chart file"));
    QVERIFY(!chart.ChartLoaded());

    // "Set Chart Speed" opens the Chart Time dialog.
    QSignalSpy speed(&chart, &ChartScreen::ChartMinutesChanged);
    harness::OnNextModal([](QDialog* d) {
      QCOMPARE(d->windowTitle(), QString("Chart Time"));
      FindControl<QRadioButton>(d, CChartTimeDlg::kFirstRadio + 5)->click();  // 2 hours
      harness::SaveScreenshot(d, "rm61_dialog_chart_time");
      FindControl<QPushButton>(d, ui::dialogs::kOkName)->click();
    });
    chart.RunCommand(kCmdChartSpeed);
    QCOMPARE(speed.count(), 1);
    QCOMPARE(chart.ChartMinutes(), 120);
    QCOMPARE(chart.Recorder().StorageIntervalMs(), 2000);
  }

  void ChartLoadedWithManyPagesScrolls() {
    QTemporaryDir dir;
    harness::ScriptedPrompter prompts;
    FakeClock clock;
    ChartScreen chart(&clock);
    chart.resize(640, 400);
    chart.show();
    chart.Enter(0);
    chart.StartStop();
    for (int i = 0; i < 20000; ++i) {  // 400 s continuous: 2000 points
      clock.tick += 20;
      chart.Show(Level(50.0F + static_cast<float>(i % 500) / 20.0F), Context());
    }
    const QString path = dir.filePath("long.cha");
    QVERIFY(chart.SaveChart(path));
    QVERIFY(chart.LoadChart(path));
    const int perPage = ChartGraphRect(640, 400).width() - 21;
    QCOMPARE(chart.PageCount(), (2000 + perPage - 1) / perPage);
    auto* pages = chart.findChild<QScrollBar*>("ChartPages");
    pages->setValue(2);
    QCOMPARE(chart.Page(), 2);
    QCOMPARE(chart.FirstShownPoint(), 2 * perPage);
    // One column back from a page's start turns to the page before.
    chart.StepColumn(-1);
    QCOMPARE(chart.Page(), 1);
    QCOMPARE(chart.FirstShownPoint(), 2 * perPage - 1);
    chart.StepColumn(+1);
    QCOMPARE(chart.Page(), 2);
    chart.SetPage(99);
    QCOMPARE(chart.Page(), chart.PageCount() - 1);
    chart.StepColumn(100000);
    QCOMPARE(chart.FirstShownPoint(), 1999);
    harness::SaveScreenshot(&chart, "rm61_chart_loaded_last_page");
  }

  void InputDialogTypesCalibrationAndCancel() {
    harness::ScriptedPrompter prompts;
    FakeHost host;
    const std::array<float, 9> constants{61, 62, 63, 64, 65, 66, 67, 68, 69};
    {
      CInputDlg dlg(host, constants, 1, false);
      dlg.show();
      QCOMPARE(dlg.objectName(), QString("515"));
      QCOMPARE(dlg.windowTitle(), QString("Select Input"));
      QStringList captions;
      for (QAbstractButton* b : dlg.findChild<QButtonGroup*>()->buttons()) captions << b->text();
      QCOMPARE(captions, QStringList({"RM61M", "RM61M 2nd", "RM 2P", "RM 2P / 3P (28V)", "RM 3P (200V)", "Mic Dynamic",
                                      "RCA(Channel 1)", "RCA (Channel 2)", "RCA (Dual Channel)", "Wave File"}));
      QCOMPARE(FindControl<QLabel>(&dlg, CInputDlg::kConstantText)->text(), QString("61.0"));
      QCOMPARE(FindControl<QLabel>(&dlg, CInputDlg::kCurrentText)->text(), QString("91.0"));
      QCOMPARE(dlg.CalibratorDb(), 94.0);
      // The group opens and closes with its button.
      auto* toggle = FindControl<QPushButton>(&dlg, CInputDlg::kToggleButton);
      toggle->click();
      QVERIFY(dlg.CalibrationShown());
      QCOMPARE(toggle->text(), QString("Hide..."));
      harness::SaveScreenshot(&dlg, "rm61_dialog_select_input_landscape");
      // A line input: 120 dB calibrator, routed with Set Input.
      FindControl<QRadioButton>(&dlg, CInputDlg::kFirstRadio + 8)->click();
      QCOMPARE(host.selected.back(), 8);
      QCOMPARE(dlg.CalibratorDb(), 120.0);
      QCOMPARE(FindControl<QLabel>(&dlg, CInputDlg::kConstantText)->text(), QString("68.0"));
      // Back to type 3, current 93.0 - 3.5 dB: Calibrate raises its constant by 3.5.
      FindControl<QRadioButton>(&dlg, CInputDlg::kFirstRadio + 3)->click();
      host.rawLevelDb = 90.5 - 63.0;
      dlg.RefreshLevel();
      QCOMPARE(FindControl<QLabel>(&dlg, CInputDlg::kCurrentText)->text(), QString("90.5"));
      FindControl<QPushButton>(&dlg, CInputDlg::kCalibrateButton)->click();
      QCOMPARE(dlg.Session().Constants()[2], 66.5F);
      QCOMPARE(FindControl<QLabel>(&dlg, CInputDlg::kCurrentText)->text(), QString("94.0"));
      // Manual Set takes the number typed; Clear sets 0.
      dlg.SetCalibratorDb(70.3);
      FindControl<QPushButton>(&dlg, CInputDlg::kManualSetButton)->click();
      QCOMPARE(FindControl<QLabel>(&dlg, CInputDlg::kConstantText)->text(), QString("70.3"));
      FindControl<QPushButton>(&dlg, CInputDlg::kClearButton)->click();
      QCOMPARE(FindControl<QLabel>(&dlg, CInputDlg::kConstantText)->text(), QString(" 0.0"));
      // OK asks; Cancel to the warning restores all nine and the type.
      prompts.QueueAnswer(PromptAnswer::Cancel);
      FindControl<QPushButton>(&dlg, ui::dialogs::kOkName)->click();
      QCOMPARE(prompts.Shown().back().caption, QString("WARNING"));
      QVERIFY(prompts.Shown().back().text.startsWith("The Calibration Screen you have just used"));
      QVERIFY(host.committed);
      QCOMPARE(host.committedConstants, constants);
      QCOMPARE(host.committedType, 1);
      QCOMPARE(host.selected.back(), 1);
      QCOMPARE(host.constantDb, 61.0F);
    }
    {
      // OK to the warning keeps the change.
      host.committed = false;
      CInputDlg dlg(host, constants, 2, true);
      dlg.show();
      harness::SaveScreenshot(&dlg, "rm61_dialog_select_input_portrait");
      FindControl<QPushButton>(&dlg, CInputDlg::kClearButton)->click();
      prompts.QueueAnswer(PromptAnswer::Ok);
      FindControl<QPushButton>(&dlg, ui::dialogs::kOkName)->click();
      QCOMPARE(host.committedConstants[1], 0.0F);
      QCOMPARE(host.committedConstants[0], 61.0F);
    }
    {
      // Cancel of the dialog restores without asking.
      const int asked = static_cast<int>(prompts.Shown().size());
      CInputDlg dlg(host, constants, 4, false);
      dlg.show();
      FindControl<QRadioButton>(&dlg, CInputDlg::kFirstRadio + 5)->click();
      FindControl<QPushButton>(&dlg, CInputDlg::kClearButton)->click();
      FindControl<QPushButton>(&dlg, ui::dialogs::kCancelName)->click();
      QCOMPARE(static_cast<int>(prompts.Shown().size()), asked);
      QCOMPARE(host.selected.back(), 4);
      QCOMPARE(host.constantDb, 64.0F);
    }
  }

  void InputDialogWavFile() {
    QTemporaryDir dir;
    harness::ScriptedPrompter prompts;
    FakeHost host;
    const std::array<float, 9> constants{61, 62, 63, 64, 65, 66, 67, 68, 69};
    CInputDlg dlg(host, constants, 1, false);
    dlg.show();
    auto* wave = FindControl<QRadioButton>(&dlg, CInputDlg::kFirstRadio + 0);
    // Refused: the message with caption "Error", and the choice undone.
    struct Bad {
      int frames;
      int rate;
      const char* message;
    };
    const Bad bad[] = {{3000, 64000, "Insufficient samples in WAV file"},
                       {8000, 48000, "WAV file sample rate is not 64,000"}};
    for (const Bad& b : bad) {
      host.wavPath = dir.filePath("bad.wav");
      WriteWav(host.wavPath, b.frames, false, b.rate);
      wave->click();
      QCOMPARE(prompts.Shown().back().caption, QString("Error"));
      QCOMPARE(prompts.Shown().back().text, QString(b.message));
      QVERIFY(FindControl<QRadioButton>(&dlg, CInputDlg::kFirstRadio + 1)->isChecked());
      QCOMPARE(dlg.Session().Type(), 1);
    }
    // Cancelled chooser: nothing shown, choice undone.
    const int shown = static_cast<int>(prompts.Shown().size());
    host.wavPath.clear();
    wave->click();
    QCOMPARE(static_cast<int>(prompts.Shown().size()), shown);
    QCOMPARE(dlg.Session().Type(), 1);
    // A file with a LIST chunk before its data is taken, its samples counted.
    host.wavPath = dir.filePath("list.wav");
    WriteWav(host.wavPath, 5000, true);
    wave->click();
    QCOMPARE(dlg.Session().Type(), 0);
    QCOMPARE(host.info.frames, int64_t{5000});
    QVERIFY(!FindControl<QPushButton>(&dlg, CInputDlg::kCalibrateButton)->isEnabled());
    dlg.reject();
  }

  void CalibrateOnTheVirtualModule() {
    ModuleRig rig;
    QVERIFY(rig.Up());
    ModuleLink& link = *rig.link;
    Acquisition& acquisition = *rig.acquisition;
    harness::ScriptedPrompter prompts;
    AnalyzerInputHost host(link, acquisition, *rig.source, rig.clock);
    ReadoutContext context = Context(11, 8, 20.0F);  // A: the calibrator's 1 kHz passes unchanged
    host.SetContext(context);
    bool written = false;
    std::array<float, 9> kept{};
    host.onCommit = [&](const std::array<float, 9>& c, int, bool ok) {
      written = ok;
      kept = c;
    };
    const std::array<float, 9> constants{};  // an uncalibrated module
    QString before;
    QString after;
    QString wavLevel;
    {
      CInputDlg dlg(host, constants, 8, false);
      dlg.show();
      FindControl<QRadioButton>(&dlg, CInputDlg::kFirstRadio + 1)->click();  // RM61M
      QCOMPARE(dlg.CalibratorDb(), 94.0);
      // The Fast level settles on the calibrator (longer on a loaded machine).
      QVERIFY(Settled([&] { return host.CurrentLevelDb(); }));
      before = FindControl<QLabel>(&dlg, CInputDlg::kCurrentText)->text();
      FindControl<QPushButton>(&dlg, CInputDlg::kToggleButton)->click();
      FindControl<QPushButton>(&dlg, CInputDlg::kCalibrateButton)->click();
      // Timer 148 shows the level with the new constant.
      QTRY_VERIFY_WITH_TIMEOUT(std::fabs(FindControl<QLabel>(&dlg, CInputDlg::kCurrentText)->text().toDouble() - 94.0) <= 0.1,
                               20000);
      after = FindControl<QLabel>(&dlg, CInputDlg::kCurrentText)->text();
      harness::SaveScreenshot(&dlg, "rm61_dialog_calibrate_virtual_module");

      // The WAV input on a file with a LIST chunk before its data: a 1 kHz
      // sine of 0.1 RMS, 20 dB at 20 dB gain and no constant.
      const QString wav = rig.dir.filePath("tone_with_list.wav");
      WriteSineWav(wav, 64000, 0.1 * std::sqrt(2.0));
      prompts.QueueFile(wav);
      FindControl<QRadioButton>(&dlg, CInputDlg::kFirstRadio + 0)->click();
      QVERIFY(host.WavOpen());
      QCOMPARE(dlg.Session().Type(), 0);
      QVERIFY(Settled([&] { return host.CurrentLevelDb(); }));
      QTest::qWait(2 * CInputDlg::kTimerMs);
      wavLevel = FindControl<QLabel>(&dlg, CInputDlg::kCurrentText)->text();
      // Back to the microphone, keeping its new constant.
      FindControl<QRadioButton>(&dlg, CInputDlg::kFirstRadio + 1)->click();
      prompts.QueueAnswer(PromptAnswer::Ok);
      FindControl<QPushButton>(&dlg, ui::dialogs::kOkName)->click();
    }
    acquisition.Stop();
    QVERIFY2(std::fabs(after.toDouble() - 94.0) <= 0.1, qPrintable(before + " -> " + after));
    QVERIFY2(std::fabs(wavLevel.toDouble() - 20.0) <= 0.2, qPrintable(wavLevel));
    QCOMPARE(prompts.FileRequests().back().caption, QString("Select WAV file"));
    QVERIFY(written);
    // Page 101 now carries the constant that makes the calibrator read 94 dB.
    std::array<float, 9> stored{};
    QVERIFY(link.ReadCalibration(stored));
    QCOMPARE(stored[0], kept[0]);
    QVERIFY(std::fabs(kept[0] - host.Context().calibrationDb) < 1e-4);
    qInfo("calibration constant %.2f dB (before: %s dB); the WAV file with a LIST chunk reads %s dB", stored[0],
          qPrintable(before), qPrintable(wavLevel));
  }

  void VoltmeterReadsTheLineToneOnTheVirtualModule() {
    // The line input's constant from the module's own figures, not from a
    // calibration: 1 V reads -6.02 dB re full scale at 20 dB gain, and the
    // input filter takes its share at 1 kHz; 120 dB stands for 1 V.
    ModuleRig rig;
    QVERIFY(rig.Up());
    rig.connection->SetInput(InputType(8).routing);
    rig.acquisition->SetInputType(8);
    const double fullScaleDb = 20 * std::log10(1.0 / 2.0);  // 1 V of the 2 V full scale
    const double filterDb = 20 * std::log10(ConditioningFilter::ResponseMagnitude(1000.0));
    ReadoutContext c = Context(0, 8, 20.0F);
    c.calibrationDb = static_cast<float>(120.0 - (fullScaleDb + filterDb + 60.0) + 20.0);
    QVERIFY(Settled([&] {  // Fast settles on the tone
      ResultRecord record;
      DisplayFlags flags;
      rig.acquisition->CopyResult(record, flags);
      return static_cast<double>(DisplayedLevel(record, c));
    }));
    VoltmeterScreen volt;
    volt.resize(640, 400);
    volt.show();
    double worst = 0.0;
    for (int i = 0; i < 10; ++i) {
      ResultRecord record;
      DisplayFlags flags;
      rig.acquisition->CopyResult(record, flags);
      volt.Show(record, c);
      worst = std::max(worst, std::fabs(volt.Value() - 1.0));
      QTest::qWait(100);
    }
    qInfo("voltmeter on the 1 V line tone: %s V, largest error %.3f %%", volt.NumberText(), worst * 100);
    QVERIFY2(worst < 0.005, volt.NumberText());
    harness::SaveScreenshot(&volt, "rm61_voltmeter_virtual_module");
  }
};

QTEST_MAIN(PanelsTest)
#include "panels_test.moc"
