// Levmon's window offscreen, end to end against the queue manager on a free
// port fed with a 1 kHz tone: start, log, mark, stop, save a job file; every
// page, dialog and menu command driven, its prompts answered; screenshots
// of each screen into the build folder.
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>

#include "apps/levmon/leq_file.h"
#include "apps/levmon/levmon_app.h"
#include "apps/levmon/window/display_codes.h"
#include "apps/levmon/window/layout.h"
#include "apps/levmon/window/levmon_dialogs.h"
#include "apps/levmon/window/levmon_window.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/service_fixture.h"
#include "client/testing/tone_service.h"
#include "ui/platform/testing/gui_harness.h"
#include "ui/platform/testing/scripted_prompter.h"
#include "ui/skin/geometry.h"
#include "ui/skin/keypad.h"
#include "ui/skin/skin.h"

using namespace apps::levmon;
using namespace apps::levmon::window;
namespace harness = ui::platform::testing;
using ui::platform::PromptAnswer;
using ui::skin::CSkinText;
using ui::skin::SkinRect;

namespace {

QPoint C(const SkinRect& r) { return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

// A 1 kHz tone into the queue at about the module's rate.
class ToneFeeder {
 public:
  explicit ToneFeeder(service::SampleQueue& queue) : queue_(queue) {
    thread_ = std::thread([this] {
      std::vector<service::Frame> frames(1024);
      while (!stop_) {
        for (auto& f : frames) {
          const double s = 0.05 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(n_++) / 64000.0);
          f = service::Frame{float(s), float(s), 0};
        }
        queue_.StoreBlock(frames);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
      }
    });
  }
  ~ToneFeeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  service::SampleQueue& queue_;
  std::atomic<bool> stop_{false};
  int64_t n_ = 0;
  std::thread thread_;
};

// The window on the engine on a running service, in a scratch home.
struct Rig {
  QTemporaryDir home;
  harness::ScriptedPrompter prompts;
  std::unique_ptr<client::testing::RunningService> service;
  std::unique_ptr<ToneFeeder> feeder;
  std::unique_ptr<QtLevmonPrompts> bridge;
  std::unique_ptr<CLevmonApp> app;
  std::unique_ptr<CMainFrame> frame;

  explicit Rig(bool withService = true, int port = 0) {
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("RM61_USER_DIR", (home.path() + "/VornUser").toUtf8());
    EngineOptions options;
    if (withService) {
      service = std::make_unique<client::testing::RunningService>();
      // Page 101: the eight inputs' calibration constants, 42.8 dB each.
      service::PageBytes page{};
      for (int i = 0; i < 8; ++i) {
        const float constant = 42.8f;
        std::memcpy(page.data() + 4 * i, &constant, 4);
      }
      service->Pages().SetPage(101, page);
      feeder = std::make_unique<ToneFeeder>(service->Manager().Queue());
      options.port = service->Port();
    } else {
      options.port = port;
    }
    LevmonSettings settings;
    settings.workingFile = (home.path() + "/data/tempdata.leq").toStdString();
    bridge = std::make_unique<QtLevmonPrompts>(qApp);
    app = std::make_unique<CLevmonApp>(settings, *bridge, options);
    frame = std::make_unique<CMainFrame>(*app);
    bridge->SetParent(frame.get());
    app->OpenWorkingFile();
    frame->show();
    app->StartAcquisition();
  }
  ~Rig() {
    frame.reset();
    app->StopAcquisition();
    app.reset();
  }
  CLevmonView* View() const { return frame->View(); }
  CSkinText* Text(int page, int id) const { return static_cast<CSkinText*>(View()->Control(page, id)); }
  void Tap(const SkinRect& r) { harness::Tap(View(), C(r)); }
  bool Measuring() const { return app->State() == AcquisitionState::Measuring; }
  void Shot(const QString& name) { QVERIFY(!harness::SaveScreenshot(frame.get(), name).isEmpty()); }
};

template <class T>
T* Child(QDialog* dialog, int id) {
  T* child = dialog->findChild<T*>(QString::number(id));
  if (child == nullptr) qWarning("no control %d in %s", id, qPrintable(dialog->objectName()));
  return child;
}

QAction* MenuAction(QMenuBar* bar, const QString& text) {
  for (QAction* top : bar->actions()) {
    if (top->text() == text) return top;
    if (top->menu() == nullptr) continue;
    for (QAction* item : top->menu()->actions())
      if (item->text() == text) return item;
  }
  return nullptr;
}

}  // namespace

class LevmonWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void WithoutADisplayItSaysSoAndExits() {
    QProcess levmon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    levmon.setProcessEnvironment(env);
    levmon.start(LEVMON_BINARY, {});
    QVERIFY2(levmon.waitForStarted(20000), qPrintable(levmon.errorString()));
    QVERIFY(levmon.waitForFinished(20000));
    QCOMPARE(levmon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(levmon.exitCode(), 1);
    const QString err = QString::fromUtf8(levmon.readAllStandardError()).trimmed();
    QVERIFY2(err.startsWith("levmon: ") && !err.contains('\n'), qPrintable(err));
  }

  void LogMarkStopAndSaveAJobFile() {
    Rig rig;
    QTRY_VERIFY_WITH_TIMEOUT(rig.Measuring(), 20000);
    QCOMPARE(rig.frame->size(), QSize(800, 480));
    rig.Tap(layout::kStartButton);
    QVERIFY(rig.app->Running());
    QTRY_VERIFY_WITH_TIMEOUT(rig.app->StripCount() >= 10, 20000);
    QCOMPARE(rig.Text(layout::kMain, CLevmonView::kStartTextId)->Text(), QString("Stop"));
    // Marker "3" (the third button).
    rig.Tap({layout::kMarkerX[2][0], layout::kMarkerTop, layout::kMarkerX[2][1], layout::kMarkerBottom});
    QCOMPARE(int(rig.View()->Strip()->Markers().front().number), 3);
    QTRY_VERIFY_WITH_TIMEOUT(rig.app->StripCount() >= 25, 20000);
    rig.Tap(layout::kStartButton);
    QVERIFY(!rig.app->Running());
    rig.View()->Tick();
    QTest::qWait(50);
    // A 0.05 full-scale tone reads its level on the pages.
    const QString row = rig.Text(layout::kMain, CLevmonView::kRowTextBase)->Text();
    // 0.05 of full scale is -29.0 dB; + 42.8 - 0 + 39.9 = 53.7 dB.
    QVERIFY2(row.endsWith(" LAF") && std::fabs(row.split(' ').first().toDouble() - 53.7) < 0.3,
             qPrintable(row));
    QVERIFY(rig.Text(layout::kMain, CLevmonView::kClockId)->Text() != "0:00.0");
    QVERIFY(!rig.View()->Strip()->Render().isNull());
    rig.Shot("levmon_main");

    const int records = rig.app->StripOffset() + rig.app->StripCount();
    const QString job = rig.home.path() + "/job";
    rig.prompts.QueueFile(job);
    rig.frame->OnSaveAs();
    QCOMPARE(rig.prompts.FileRequests().back().filter,
             QString("LEQ Files (*.leq)|*.leq|All Files (*.*)|*.*||"));
    std::vector<uint8_t> bytes;
    std::string error;
    QVERIFY2(ReadFileBytes((job + ".leq").toStdString(), bytes, error), error.c_str());
    const LeqParse parse = ParseLeq(bytes.data(), bytes.size());
    QVERIFY2(parse.error.empty(), parse.error.c_str());
    QVERIFY(parse.sawEnd);
    int headers = 0, stored = 0, markers = 0;
    for (const LeqItem& item : parse.items) {
      headers += item.kind == LeqItem::Kind::RunHeader;
      stored += item.kind == LeqItem::Kind::Record;
      if (item.kind == LeqItem::Kind::Marker) {
        ++markers;
        QCOMPARE(item.marker, 3);
      }
    }
    QCOMPARE(headers, 1);
    QCOMPARE(parse.items.front().job, std::string("Untitled Job"));
    QCOMPARE(markers, 1);
    // A record produced just after Stop may still arrive: at least what the
    // chart showed.
    QVERIFY2(stored >= records, qPrintable(QString("%1 stored, %2 shown").arg(stored).arg(records)));
    QCOMPARE(rig.app->TestNumber(), 1);
    QCOMPARE(rig.prompts.Unanswered(), 0);
  }

  void EveryPageThroughItsTab() {
    Rig rig;
    // Before the first tick the Leq page shows its start labels.
    QCOMPARE(rig.Text(layout::kLeq, CLevmonView::kLeqLabelBase)->Text(), QString("dBAL"));
    QCOMPARE(rig.Text(layout::kLeq, CLevmonView::kLeqLabelBase + 2)->Text(), QString("dBCI"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.Measuring(), 20000);
    const int order[] = {layout::kLeq, layout::kOctave, layout::kDose, layout::kLn, layout::kMain};
    for (int page : order) {
      rig.Tap(layout::kTab[page]);
      QCOMPARE(rig.View()->PageNumber(), page);
      rig.View()->Tick();
      QCOMPARE(rig.View()->Strip()->isVisible(), page == layout::kMain);
      QCOMPARE(rig.View()->Bars()->isVisible(), page == layout::kOctave);
      rig.Shot(QString("levmon_page_%1").arg(QString(layout::kPageNames[page]).toLower()));
    }
    // Leq page labels: the codes' labels after the first tick.
    rig.Tap(layout::kTab[layout::kLeq]);
    rig.Tap(layout::kStartButton);
    QTRY_VERIFY_WITH_TIMEOUT(rig.app->HasRecord(), 20000);
    rig.Tap(layout::kStartButton);
    QCOMPARE(rig.Text(layout::kLeq, CLevmonView::kLeqLabelBase)->Text(), QString("LAF"));
    QCOMPARE(rig.Text(layout::kLeq, CLevmonView::kLeqLabelBase + 1)->Text(), QString("LCS"));
    rig.Shot("levmon_page_leq_running");

    // Octave page: a band button and the mode button; the readout stays the
    // last 100 ms band level in both modes.
    rig.Tap(layout::kTab[layout::kOctave]);
    rig.Tap({layout::kBandX[5][0], layout::kBandTop, layout::kBandX[5][1], layout::kBandBottom});
    QCOMPARE(rig.Text(layout::kOctave, CLevmonView::kBandNameId)->Text(), QString("1 kHz"));
    QCOMPARE(rig.View()->Bars()->Highlight(), 5);
    const QString shortReadout = rig.Text(layout::kOctave, CLevmonView::kBandLevelId)->Text();
    const float band1k = rig.app->CurrentRecord().BandLeqShort(3);
    QCOMPARE(shortReadout, QString::asprintf("%.1lf dB", double(band1k)));
    rig.Tap(layout::kModeButton);
    QCOMPARE(rig.Text(layout::kOctave, CLevmonView::kModeTextId)->Text(), QString("Cum."));
    QCOMPARE(rig.Text(layout::kOctave, CLevmonView::kBandLevelId)->Text(), shortReadout);
    rig.Shot("levmon_page_octave_1khz");

    // Range keys while idle: Down raises the range, the chart follows.
    rig.Tap(layout::kTab[layout::kMain]);
    QTest::keyClick(rig.View(), Qt::Key_Down);
    QCOMPARE(rig.app->RangeIndex(), 2);
    QCOMPARE(rig.View()->Strip()->Y0(), 35.0);
    QTest::keyClick(rig.View(), Qt::Key_PageUp);
    QTest::keyClick(rig.View(), Qt::Key_Up);
    QCOMPARE(rig.app->RangeIndex(), 0);
    QCOMPARE(rig.Text(layout::kMain, CLevmonView::kScaleBase)->Text(), QString("81.5"));  // 5 + 90 x 0.85
  }

  // Each scale label beside the meter stands on the row where a bar of its
  // level ends, on every measuring range.
  void MeterScaleLabelsStandOnTheirLevels() {
    Rig rig;
    QVERIFY(QTest::qWaitFor([&] { return rig.Measuring(); }, 10000));
    const double halfRowDb = 0.5 * 90.0 / layout::kMeter.Height();
    for (int range : {0, 1, 2}) {
      while (rig.app->RangeIndex() < range) QVERIFY(rig.app->StepRange(+1));
      while (rig.app->RangeIndex() > range) QVERIFY(rig.app->StepRange(-1));
      rig.View()->Tick();
      const double low = rig.app->BarLowDb();
      for (int i = 0; i < 4; ++i) {
        CSkinText* label = rig.Text(layout::kMain, CLevmonView::kScaleBase + i);
        const double row = (label->Rect().top + label->Rect().bottom) / 2.0;
        const double at = low + 90.0 * ui::skin::MeterValueAtRow(row, layout::kMeter);
        QVERIFY2(std::abs(at - label->Text().toDouble()) <= halfRowDb + 0.05,
                 qPrintable(QString("range %1 label %2 at %3 dB").arg(range).arg(label->Text()).arg(at)));
      }
    }
  }

  // The timer refuses what is not a whole number in its field's range with
  // a message naming the range, and stays open; nothing starts.
  void TimerRefusesBadValues() {
    Rig rig;
    const struct {
      int id;
      const char* text;
      const char* message;
    } cases[] = {
        {1022, "99999", "Seconds must be a whole number from 0 to 59."},
        {1016, "-1", "Hours must be a whole number from 0 to 9999."},
        {1017, "abc", "Minutes must be a whole number from 0 to 59."},
        {1017, "", "Minutes must be a whole number from 0 to 59."},
        {1016, "1.5", "Hours must be a whole number from 0 to 9999."},
        {1016, "10000", "Hours must be a whole number from 0 to 9999."},
    };
    bool allRefused = true;
    harness::OnNextModal([&](QDialog* d) {
      for (const auto& c : cases) {
        for (int id : {1016, 1017, 1022}) Child<QLineEdit>(d, id)->setText("1");
        Child<QLineEdit>(d, c.id)->setText(c.text);
        const size_t before = rig.prompts.Shown().size();
        d->findChild<QPushButton*>("IDOK")->click();
        const bool refused = d->isVisible() && rig.prompts.Shown().size() == before + 1 &&
                             rig.prompts.Shown().back().text == c.message &&
                             rig.prompts.Shown().back().caption == "Timer";
        if (!refused) qWarning("not refused as expected: %s", c.text);
        allRefused = allRefused && refused;
      }
      d->reject();
    });
    rig.frame->OnTimer();
    QVERIFY(allRefused);
    QVERIFY(!rig.app->TimerActive());
  }

  // The service restarts on the same port: the meter names what is missing
  // within a display tick or two, reads again on the return with the range's
  // gain sent again, and the level equals the one before.
  void ServiceRestartShownAndMeasuredAgain() {
    const int port = client::testing::FreePort();
    Rig rig(false, port);
    auto service = std::make_unique<client::testing::ToneService>(port, true, 1, true);
    service->SetAmplitude(0.05f);
    QVERIFY(QTest::qWaitFor([&] { return rig.Measuring(); }, 20000));
    QVERIFY(rig.app->StepRange(-1));  // 5-95 dB: +20 dB, gain 0x660
    QVERIFY(QTest::qWaitFor([&] { return service->Manager().Control().Gain() == 0x660; }, 5000));
    CSkinText* level = rig.Text(layout::kMain, CLevmonView::kLevelText);
    QTest::qWait(1500);
    rig.View()->Tick();
    QVERIFY(level->Text().endsWith(" dBAF"));
    const double before = level->Text().split(' ')[0].toDouble();

    service.reset();
    QVERIFY(QTest::qWaitFor([&] { rig.View()->Tick(); return level->Text() == "No Service"; }, 3000));
    service = std::make_unique<client::testing::ToneService>(port, true, 1, true);
    service->SetAmplitude(0.05f);
    QVERIFY(QTest::qWaitFor([&] { rig.View()->Tick(); return level->Text().endsWith(" dBAF"); }, 10000));
    QCOMPARE(service->Manager().Control().Gain(), uint16_t(0x660));
    QTest::qWait(1500);  // the fast level settles after the gap
    rig.View()->Tick();
    QVERIFY2(std::abs(level->Text().split(' ')[0].toDouble() - before) < 0.5, qPrintable(level->Text()));
  }

  void OptionsDialogComposesDisplayCodes() {
    Rig rig;
    // Row 2 of the Main page (code 9, LCS): Slow, C, then LMin gives 54.
    harness::OnNextModal([&](QDialog* d) {
      QCOMPARE(d->windowTitle(), QString("Options"));
      QVERIFY(Child<QRadioButton>(d, OptionsChoice::kSlow)->isChecked());
      QVERIFY(Child<QRadioButton>(d, OptionsChoice::kC)->isChecked());
      QVERIFY(Child<QRadioButton>(d, OptionsChoice::kNone)->isChecked());
      Child<QRadioButton>(d, OptionsChoice::kMin)->click();
      harness::SaveScreenshot(d, "levmon_dialog_options");
      d->findChild<QPushButton*>("IDOK")->click();
    });
    rig.Tap(layout::kMainRowButton[1]);
    QCOMPARE(rig.app->PageSettings().mainRows[1], 54);
    const QString row = rig.Text(layout::kMain, CLevmonView::kRowTextBase + 1)->Text();
    QCOMPARE(row, QString("0.0 LCS") + QChar(2) + "Min");

    // Leq page row 3 (code 17, LZI): LMax, then LEQ: LMax/LMin disabled and
    // the plain LEQ code.
    rig.Tap(layout::kTab[layout::kLeq]);
    harness::OnNextModal([&](QDialog* d) {
      Child<QRadioButton>(d, OptionsChoice::kMax)->click();
      Child<QRadioButton>(d, OptionsChoice::kLeq)->click();
      QVERIFY(Child<QRadioButton>(d, OptionsChoice::kNone)->isChecked());
      QVERIFY(!Child<QRadioButton>(d, OptionsChoice::kMax)->isEnabled());
      QVERIFY(!Child<QRadioButton>(d, OptionsChoice::kMin)->isEnabled());
      Child<QRadioButton>(d, OptionsChoice::kFast)->click();
      QVERIFY(Child<QRadioButton>(d, OptionsChoice::kMax)->isEnabled());
      Child<QRadioButton>(d, OptionsChoice::kLeq)->click();
      d->findChild<QPushButton*>("IDOK")->click();
    });
    rig.Tap(layout::kLeqButton[2]);
    QCOMPARE(rig.app->PageSettings().leqRows[2], 21);

    // A 100 ms peak code from the settings opens with nothing checked, and
    // Cancel keeps it.
    rig.app->SetLeqRow(0, 19);
    harness::OnNextModal([&](QDialog* d) {
      for (int id : {1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010})
        QVERIFY(!Child<QRadioButton>(d, id)->isChecked());
      d->findChild<QPushButton*>("IDCANCEL")->click();
    });
    rig.Tap(layout::kLeqButton[0]);
    QCOMPARE(rig.app->PageSettings().leqRows[0], 19);
  }

  void DoseTimerAndJobAreaDialogs() {
    Rig rig;
    QTRY_VERIFY_WITH_TIMEOUT(rig.Measuring(), 20000);
    rig.Tap(layout::kTab[layout::kDose]);
    // Dose Settings: 5 dB checked; OK then Yes applies.
    rig.prompts.QueueAnswer(PromptAnswer::Yes);
    harness::OnNextModal([&](QDialog* d) {
      QCOMPARE(d->windowTitle(), QString("Dose Settings"));
      QVERIFY(Child<QRadioButton>(d, 1013)->isChecked());
      Child<QRadioButton>(d, 1011)->click();
      Child<QLineEdit>(d, 1014)->setText("75");
      Child<QLineEdit>(d, 1015)->setText("90");
      harness::SaveScreenshot(d, "levmon_dialog_dose_settings");
      d->findChild<QPushButton*>("IDOK")->click();
    });
    rig.Tap(layout::kDoseSettings);
    QCOMPARE(rig.app->ExchangeRateDb(), 3);
    QCOMPARE(rig.app->ThresholdDb(), 75);
    QCOMPARE(rig.app->CriterionDb(), 90);
    QCOMPARE(rig.prompts.Shown().back().caption, QString("TWA Settings"));
    QCOMPARE(rig.prompts.Shown().back().text,
             QString("Changing the TWA settings will reset the run.  Continue ?"));

    // Timer of 1 s: ten records, then the run stops by itself.
    rig.Tap(layout::kTab[layout::kMain]);
    harness::OnNextModal([&](QDialog* d) {
      QCOMPARE(d->windowTitle(), QString("Timer"));
      Child<QLineEdit>(d, 1016)->setText("0");
      Child<QLineEdit>(d, 1017)->setText("0");
      Child<QLineEdit>(d, 1022)->setText("1");
      harness::SaveScreenshot(d, "levmon_dialog_timer");
      d->findChild<QPushButton*>("IDOK")->click();
    });
    rig.frame->OnTimer();
    QVERIFY(rig.app->TimerActive());
    QCOMPARE(rig.Text(layout::kMain, CLevmonView::kClockId)->Text(), QString("0:01.0"));
    QCOMPARE(rig.Text(layout::kMain, CLevmonView::kClockId)->Color(), QColor(255, 155, 155));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.app->Running(), 20000);
    QVERIFY(!rig.app->TimerActive());
    QCOMPARE(rig.app->LastTimerValue(), 10);

    // Job / Area while running: No leaves everything as it was.
    rig.Tap(layout::kStartButton);
    QVERIFY(rig.app->Running());
    rig.prompts.QueueAnswer(PromptAnswer::No);
    rig.frame->OnJobArea();
    QVERIFY(rig.app->Running());
    QCOMPARE(rig.prompts.Shown().back().text,
             QString("Opening the Job / Area dialog will pause the current run.  Do you wish to continue?"));
    QCOMPARE(rig.prompts.Shown().back().caption, QString("Calibrate"));
    // Yes pauses the run; OK stores the names and starts a new test.
    const int test = rig.app->TestNumber();
    rig.prompts.QueueAnswer(PromptAnswer::Yes);
    harness::OnNextModal([&](QDialog* d) {
      QCOMPARE(Child<QLineEdit>(d, 1000)->text(), QString("Untitled Job"));
      QCOMPARE(Child<QLineEdit>(d, 1001)->text(), QString("LEQ-24 Measurement"));
      Child<QLineEdit>(d, 1000)->setText("Hall B");
      Child<QLineEdit>(d, 1001)->setText("Stage left");
      harness::SaveScreenshot(d, "levmon_dialog_job_area");
      d->findChild<QPushButton*>("IDOK")->click();
    });
    rig.frame->OnJobArea();
    QVERIFY(!rig.app->Running());
    QCOMPARE(rig.app->TestNumber(), test + 1);
    QCOMPARE(rig.Text(layout::kMain, CLevmonView::kJobId)->Text(), QString("Job: Hall B"));
    QCOMPARE(rig.Text(layout::kMain, CLevmonView::kAreaId)->Text(), QString("Stage left"));
    QCOMPARE(rig.prompts.Unanswered(), 0);
  }

  void CalibrateAndAbout() {
    Rig rig;
    QTRY_VERIFY_WITH_TIMEOUT(rig.Measuring(), 20000);
    const double before = rig.app->CalibrationDb(0);
    // Calibrate, then Cancel: the stored constant stays.
    harness::OnNextModal([&](QDialog* d) {
      QCOMPARE(d->windowTitle(), QString("Select Input / Calibrate"));
      QVERIFY(Child<QRadioButton>(d, 413)->isChecked());
      Child<QPushButton>(d, 432)->click();
      QCOMPARE(Child<QPushButton>(d, 432)->text(), QString("Hide..."));
      QTRY_VERIFY_WITH_TIMEOUT(Child<QLabel>(d, 425)->text() != "0.0", 10000);
      Child<QPushButton>(d, 429)->click();
      harness::SaveScreenshot(d, "levmon_dialog_calibrate");
      d->findChild<QPushButton*>("IDCANCEL")->click();
    });
    rig.frame->OnCalibrate();
    QCOMPARE(rig.app->CalibrationDb(0), before);
    QVERIFY(!rig.app->Running());

    // Manual Set 94.0 and OK; Cancel to the question stays in the dialog,
    // Yes takes the new constant and writes page 101.
    rig.prompts.QueueAnswer(PromptAnswer::Cancel);
    rig.prompts.QueueAnswer(PromptAnswer::Yes);
    bool stayed = false;
    harness::OnNextModal([&](QDialog* d) {
      Child<QPushButton>(d, 432)->click();
      Child<QDoubleSpinBox>(d, 427)->setValue(94.0);
      Child<QPushButton>(d, 1017)->click();
      QCOMPARE(Child<QLabel>(d, 423)->text(), QString("94.0"));
      d->findChild<QPushButton*>("IDOK")->click();
      stayed = d->isVisible();
      d->findChild<QPushButton*>("IDOK")->click();
    });
    rig.frame->OnCalibrate();
    QVERIFY(stayed);
    QCOMPARE(rig.app->CalibrationDb(0), 94.0);
    // Set page has no reply: the service stores it a moment later.
    auto storedConstant = [&rig]() {
      service::PageBytes page{};
      rig.service->Pages().GetPage(101, page);
      float constant = 0;
      std::memcpy(&constant, page.data(), 4);
      return constant;
    };
    QTRY_COMPARE_WITH_TIMEOUT(storedConstant(), 94.0f, 5000);
    QCOMPARE(rig.prompts.Shown().back().text, QString(CDlgSelectInput::kChangedText));

    // The line input of channel 1 has no calibration panel.
    harness::OnNextModal([&](QDialog* d) {
      Child<QRadioButton>(d, 419)->click();
      QVERIFY(!Child<QPushButton>(d, 432)->isEnabled());
      d->findChild<QPushButton*>("IDCANCEL")->click();
    });
    rig.frame->OnCalibrate();

    QString about;
    harness::OnNextModal([&](QDialog* d) {
      QCOMPARE(d->windowTitle(), QString("About Levmon"));
      about = Child<QLabel>(d, 1023)->text();
      harness::SaveScreenshot(d, "levmon_dialog_about");
      d->accept();
    });
    rig.frame->OnAbout();
    QVERIFY2(!about.isEmpty() && !about.startsWith("No module information"), qPrintable(about));
  }

  void LnKeypadMenuAndKeyboard() {
    qputenv("RM61_OSK", "sleep 30");
    Rig rig;
    rig.Tap(layout::kTab[layout::kLn]);
    harness::OnNextModal([&](QDialog* d) {
      auto* keypad = static_cast<ui::skin::CKeypadPopup*>(d);
      QCOMPARE(keypad->Entry().Text(), QString("99"));
      for (const auto& key : ui::skin::KeypadKeys()) {
        if (key.id == ui::skin::KeypadKey::kClear || key.id == ui::skin::KeypadKey::kFirstDigit + 5)
          harness::Tap(d, C(key.rect));
      }
      harness::SaveScreenshot(rig.frame.get(), d, "levmon_page_ln_keypad");
      for (const auto& key : ui::skin::KeypadKeys())
        if (key.id == ui::skin::KeypadKey::kOk) harness::Tap(d, C(key.rect));
    });
    rig.Tap(layout::kLnButton[0]);
    QCOMPARE(rig.app->PageSettings().lnPercent[0], 5);
    QCOMPARE(rig.Text(layout::kLn, CLevmonView::kLnNBase)->Text(), QString("5"));

    // The menu bar and its items, in order.
    QMenuBar* bar = rig.frame->menuBar();
    QStringList top;
    for (QAction* a : bar->actions()) top << a->text();
    QCOMPARE(top, QStringList({"File ", " Calibrate ", " Job/Area ", " Help"}));
    QStringList file;
    for (QAction* a : bar->actions().first()->menu()->actions()) file << a->text();
    QCOMPARE(file, QStringList({"Timer", "Exit", "Reset", "Working File", "Save As", "Popup Keyboard"}));
    QVERIFY(!MenuAction(bar, "Index")->isEnabled());

    // Popup keyboard on: the keyboard runs while a text dialog is open.
    QAction* keyboard = MenuAction(bar, "Popup Keyboard");
    QVERIFY(!keyboard->isChecked());
    keyboard->trigger();
    QVERIFY(keyboard->isChecked());
    bool ranDuring = false;
    harness::OnNextModal([&](QDialog* d) {
      ranDuring = rig.frame->Keyboard().Running();
      d->reject();
    });
    rig.frame->OnTimer();
    QVERIFY(ranDuring);
    QVERIFY(!rig.frame->Keyboard().Running());

    // Working File: a new file is made, the old one keeps no end tag.
    const QString newFile = rig.home.path() + "/other.leq";
    rig.prompts.QueueFile(newFile);
    MenuAction(bar, "Working File")->trigger();
    QCOMPARE(QString::fromStdString(rig.app->WorkingFilePath()), newFile);
    QCOMPARE(rig.prompts.FileRequests().back().initialPath,
             rig.home.path() + "/data/tempdata.leq");
    qunsetenv("RM61_OSK");
  }

  void CalibratedOnTheVirtualModule() {
    // rm61qmgr serves the virtual module with a 94 dB calibrator at 1 kHz on
    // the microphone inputs; the window calibrates against it and then reads
    // 94 dB.
    QTemporaryDir scenes;
    QFile scene(scenes.filePath("calibrator.scene"));
    QVERIFY(scene.open(QIODevice::WriteOnly));
    scene.write("pages pages.dat\nmic both: calibrator 94 dB\nline both: sine 1000 Hz 1 V\n");
    scene.close();
    quint16 port = 0;
    {
      client::testing::RunningService probe;  // a port that was free a moment ago
      port = quint16(probe.Port());
    }
    QProcess qmgr;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RM61_PORT", QString::number(port));
    env.insert("RM61_QMGR_CONFIG", RM61_QMGR_CONFIG_FILE);
    qmgr.setProcessEnvironment(env);
    qmgr.setStandardErrorFile(scenes.filePath("rm61qmgr.log"));
    qmgr.start(RM61QMGR_PATH, {"/t", "--sim=" + scene.fileName()});
    QVERIFY(qmgr.waitForStarted(10000));
    {
      Rig rig(false, port);
      QTRY_VERIFY_WITH_TIMEOUT(rig.Measuring(), 60000);
      rig.prompts.QueueAnswer(PromptAnswer::Yes);
      QString before, after;
      harness::OnNextModal([&](QDialog* d) {
        Child<QPushButton>(d, 432)->click();
        QTest::qWait(2500);  // the fast level settles on the tone
        before = Child<QLabel>(d, 425)->text();
        Child<QDoubleSpinBox>(d, 427)->setValue(94.0);
        Child<QPushButton>(d, 429)->click();
        QTest::qWait(1500);
        after = Child<QLabel>(d, 425)->text();
        harness::SaveScreenshot(d, "levmon_dialog_calibrate_virtual_module");
        d->findChild<QPushButton*>("IDOK")->click();
      });
      rig.frame->OnCalibrate();
      QVERIFY2(std::fabs(after.toDouble() - 94.0) < 0.3, qPrintable(before + " -> " + after));
      rig.Tap(layout::kStartButton);
      QTRY_VERIFY_WITH_TIMEOUT(rig.app->StripCount() >= 20, 30000);
      rig.Tap(layout::kStartButton);
      rig.View()->Tick();
      const double laf = rig.Text(layout::kMain, CLevmonView::kRowTextBase)->Text().split(' ').first().toDouble();
      const double laeq = rig.Text(layout::kMain, CLevmonView::kReadoutId)->Text().toDouble();
      qInfo("calibrator 94.0 dB: SPL before %s, after %s; logged LAF %.1f, LAEQ %.1f",
            qPrintable(before), qPrintable(after), laf, laeq);
      QVERIFY(std::fabs(laf - 94.0) < 0.3);
      QVERIFY(std::fabs(laeq - 94.0) < 0.3);
      rig.Shot("levmon_main_virtual_module");
    }
    qmgr.terminate();
    QVERIFY(qmgr.waitForFinished(10000));
  }

  void WithoutServiceItSaysSoAndKeepsTrying() {
    // A port nobody listens on (yet).
    quint16 port = 0;
    {
      client::testing::RunningService probe;
      port = quint16(probe.Port());
    }
    Rig rig(false, port);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.prompts.Shown().empty(), 10000);
    QCOMPARE(rig.prompts.Shown().front().caption, QString("Unable to connect to the Queue Manager"));
    QCOMPARE(rig.prompts.Shown().front().text, QString("The RM61 Queue Manager Service is not running"));
    // Still usable: Start asks for the module and says it is absent.
    rig.Tap(layout::kStartButton);
    QCOMPARE(rig.prompts.Shown().back().caption, QString("Hardware Error"));
    QCOMPARE(rig.prompts.Shown().back().text, QString("RM61 Jacket is not present"));
    QVERIFY(!rig.app->Running());
    rig.Shot("levmon_no_service");
    // The service comes up on that port: the engine connects within a second
    // or two and measures.
    service::ServerOptions options;
    options.port = port;
    options.acceptPauseMs = 0;
    client::testing::MemoryPages pages;
    options.pages = &pages;
    service::QueueManager manager(options);
    QVERIFY(manager.Start());
    manager.Queue().SetModuleConnected(true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Measuring(), 20000);
    QCOMPARE(int(rig.prompts.Shown().size()), 2);  // one notice, no repeats
    rig.frame.reset();
    rig.app->StopAcquisition();
    manager.Stop();
  }
};

QTEST_MAIN(LevmonWindowTest)
#include "levmon_window_test.moc"
