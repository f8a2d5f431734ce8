// Spekta's window offscreen: the view's test states with their questions,
// averaging, saving and clearing, the indicator, presence, the settings and
// every dialog on a scripted module; then a test of the STIPA signal on the
// virtual module through the real service. Screenshots of each state and
// dialog go into the build folder.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include <cmath>
#include <memory>
#include <vector>

#include "apps/spekta/job_file.h"
#include "apps/spekta/window/spekta_art.h"
#include "apps/spekta/tests/sti_reference.h"
#include "apps/spekta/window/spekta_dialogs.h"
#include "apps/spekta/window/spekta_window.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/recording_prompts.h"
#include "measure/stipa.h"
#include "ui/dialogs/dialog_helpers.h"
#include "ui/platform/testing/gui_harness.h"
#include "ui/platform/testing/scripted_prompter.h"

using namespace apps::spekta;
using namespace apps::spekta::window;
namespace harness = ui::platform::testing;
using ui::platform::PromptAnswer;

namespace {

// A module that is there (or not) and remembers what it was told; the tests
// feed the measuring loop themselves.
class ScriptedJacket final : public client::jacket::CJacket {
 public:
  std::atomic<bool> present{true};
  int lastInput = -1;
  int lastGain = 0;
  uint8_t page[32] = {};
  bool pageWritten = false;

  bool Open() override { return true; }
  void Close() override {}
  bool IsPresent() override { return present.load(); }
  void SetGain(int gainA, int) override { lastGain = gainA; }
  void SetInput(int type, uint8_t) override { lastInput = type; }
  void SetStreaming(bool, bool, bool, int, int) override {}
  int GetSampleRate() override { return 64000; }
  int Read(void*, void*, int) override { return 0; }
  bool GetBuildTag(std::string& text) override {
    text = "test build";
    return true;
  }
  bool GetDriverInfo(client::jacket::DriverInfo& record) override {
    record.fill(0);
    record[8] = 6, record[10] = 1;    // 0x10006
    record[14] = 0x0F, record[15] = 2;  // 0x20F0000
    return true;
  }
  bool ReadPage(int, uint8_t data[32]) override {
    std::copy(page, page + 32, data);
    return true;
  }
  bool WritePage(int, const uint8_t data[32]) override {
    std::copy(data, data + 32, page);
    pageWritten = true;
    return true;
  }
  bool GetVersionString(std::string& text) override {
    text = "VM61 2.5.1";
    return true;
  }
};

// The window on the scripted module, with a one-second test.
struct Rig {
  ScriptedJacket jacket;
  TestSequence sequence;
  SpektaApp app{jacket, sequence};
  std::unique_ptr<CMainFrame> frame;
  explicit Rig(bool present = true, int scheme = 0) {
    jacket.present = present;
    app.settings.colorScheme = scheme;
    app.ApplyToModule();
    frame = std::make_unique<CMainFrame>(app, 0);
    sequence.SetRunTimeSeconds(1);
    frame->show();
  }
  CSpektaView* View() { return frame->View(); }
  void Click(int id) { QTest::mouseClick(View()->Button(id), Qt::LeftButton); }
  // Blocks of a tone of peak amplitude, as the measurement thread would.
  void Feed(int blocks, double amplitude = 3000.0) {
    std::vector<int16_t> block(kBlockSamples);
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < kBlockSamples; ++i)
        block[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * (fed_ + i) / 64000.0)));
      fed_ += kBlockSamples;
      sequence.ProcessBlock(block.data(), kBlockSamples);
    }
  }
  // A whole one-second test through to the tick that completes it.
  void RunTest() {
    Click(kCmdStart);
    QCOMPARE(View()->State(), int(kTesting));
    Feed(10);
    View()->Tick();
  }
  // Enabled Start, Avg., Save, Clear as "SASC" ("-" where disabled).
  QString Enabled() {
    QString s;
    const char letters[] = "SASC";
    for (int i = 0; i < 4; ++i) s += View()->ButtonEnabled(kCmdStart + i) ? QChar(letters[i]) : QChar('-');
    return s;
  }
  void Shot(const QString& name) { QVERIFY(!harness::SaveScreenshot(frame.get(), name).isEmpty()); }
  int64_t fed_ = 0;
};

QString ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Runs action on the modal dialog of template number id once it is the
// active one (dialogs opened from a dialog come after it).
void OnModal(int id, std::function<void(QDialog*)> action) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, id, action]() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog != nullptr && dialog->isVisible() && dialog->objectName() == QString::number(id)) {
      timer->stop();
      timer->deleteLater();
      action(dialog);
    }
  });
  timer->start();
}

void ClickOk(QDialog* d) {
  QTest::mouseClick(ui::dialogs::FindControl<QPushButton>(d, ui::dialogs::kOkName), Qt::LeftButton);
}

}  // namespace

class SpektaWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The completion beep plays on the null device here.
    qputenv("RM61_SOUND", "null");
  }

  void SettingsLoadRulesAndPassword() {
    QTemporaryDir dir;
    QSettings store(dir.filePath("spekta.ini"), QSettings::IniFormat);
    struct Case {
      int target, ambient, runTime;
      int wantTarget, wantAmbient, wantRunTime, wantGain;
    } cases[] = {{12000, 6000, 25, 11000, 6000, 20, -20},
                 {8000, 6000, 12, 8000, 6000, 12, 20},
                 {8500, 9000, 15, 8500, 7000, 15, 20},
                 {9500, 3000, 9, 9500, 4000, 20, 0}};
    for (const Case& c : cases) {
      store.setValue("Settings/TargetSPL", c.target);
      store.setValue("Settings/MaxAmbientSPL", c.ambient);
      store.setValue("Settings/RunTime", c.runTime);
      const SpektaSettings s = LoadSettings(store);
      QCOMPARE(s.targetSpl, c.wantTarget);
      QCOMPARE(s.maxAmbientSpl, c.wantAmbient);
      QCOMPARE(s.runTime, c.wantRunTime);
      QCOMPARE(GainForTarget(s.targetSpl), c.wantGain);
    }
    // The password is stored scrambled and read back plain; a damaged one
    // reads as none.
    SpektaSettings s = LoadSettings(store);
    s.password = "2718";
    s.input = 5;
    SaveSettings(store, s);
    QVERIFY(store.value("Settings/Password").toString() != "2718");
    QCOMPARE(store.value("Settings/Password").toString().size(), 8);
    QCOMPARE(LoadSettings(store).password, std::string("2718"));
    QCOMPARE(LoadSettings(store).input, 5);
    store.setValue("Settings/Password", "12AB");
    QCOMPARE(LoadSettings(store).password, std::string());
  }

  void StartWithoutServiceSaysSo() {
    client::jacket::JacketOptions options;
    options.port = client::testing::FreePort();
    client::jacket::CJacket61 jacket(client::jacket::JacketProgram::Spekta, options);
    client::testing::RecordingPrompts prompts;
    QVERIFY(!OpenModule(jacket, prompts));
    const auto shown = prompts.Shown_();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(QString::fromStdString(shown[0].text), QString("Unable to initialize the RM-61.  Cannot continue."));
  }

  void TestStatesAverageAndSave() {
    QTemporaryDir dir;
    harness::ScriptedPrompter prompter;
    Rig rig;
    QCOMPARE(rig.View()->State(), int(kReady));
    QCOMPARE(rig.View()->StatusText(), QString("Tap Start for Test"));
    QCOMPARE(rig.View()->ResultCaption(), QString("SPL Meter"));
    QCOMPARE(rig.Enabled(), QString("S---"));
    rig.Feed(20);
    rig.Shot("spekta_ready");

    rig.Click(kCmdStart);
    QCOMPARE(rig.View()->State(), int(kTesting));
    QCOMPARE(rig.View()->ButtonText(kCmdStart), QString("Stop"));
    QCOMPARE(rig.Enabled(), QString("S---"));
    rig.Feed(5);
    rig.View()->Tick();
    QCOMPARE(rig.View()->State(), int(kTesting));  // half way
    QCOMPARE(rig.View()->StatusText(), QString("Test in Progress"));
    rig.Shot("spekta_testing");
    rig.Feed(5);
    rig.View()->Tick();
    QCOMPARE(rig.View()->State(), int(kCompleted));
    QCOMPARE(rig.View()->StatusText(), QString("Test Completed"));
    QCOMPARE(rig.View()->ButtonText(kCmdStart), QString("Start"));
    QCOMPARE(rig.Enabled(), QString("SASC"));
    QVERIFY(rig.View()->Pending());
    QCOMPARE(rig.View()->Beeps(), 1);
    QCOMPARE(rig.View()->FlashFramesLeft(), kFlashFrames);
    const double first = rig.View()->LastTest().sti;
    QCOMPARE(rig.View()->ResultValue(), QString::asprintf("%.2f", first));
    rig.Shot("spekta_completed");
    // The flash runs its twenty frames and ends.
    QTRY_COMPARE_WITH_TIMEOUT(rig.View()->FlashFramesLeft(), 0, 5000);

    // Start with a pending test and an empty average asks to save it;
    // Cancel leaves everything as it was.
    prompter.QueueAnswer(PromptAnswer::Cancel);
    rig.Click(kCmdStart);
    QCOMPARE(prompter.Texts().value(0), QString("Would you like to save the last test results?"));
    QCOMPARE(rig.View()->State(), int(kCompleted));
    QVERIFY(rig.View()->Pending());

    rig.Click(kCmdAverage);
    QCOMPARE(rig.View()->Average().Count(), 1u);
    QCOMPARE(rig.View()->State(), int(kReady));
    QCOMPARE(rig.Enabled(), QString("S-SC"));

    // A second test; Start again asks to include it, Yes averages it.
    rig.RunTest();
    const double second = rig.View()->LastTest().sti;
    QCOMPARE(AverageLine(rig.View()->Average(), true, second),
             QString::asprintf("1 test avg-%.2f/Last test-%.2f", first, second));
    prompter.QueueAnswer(PromptAnswer::Yes);
    rig.Click(kCmdStart);
    QCOMPARE(prompter.Texts().last(), QString("Would you like to include the last test results in the average?"));
    QCOMPARE(rig.View()->Average().Count(), 2u);
    QCOMPARE(rig.View()->State(), int(kTesting));
    // Stop keeps the average and shows no last test.
    rig.Click(kCmdStart);
    QCOMPARE(rig.View()->State(), int(kReady));
    QVERIFY(!rig.View()->Pending());
    QCOMPARE(rig.View()->Average().Count(), 2u);
    QVERIFY(std::fabs(rig.View()->Average().Sti() - (first + second) / 2) < 1e-9);

    // Save: the average of two into the job file; the location goes on.
    const QString job = dir.filePath("Hall.sti");
    QVERIFY(rig.View()->Save(job));
    QCOMPARE(rig.View()->Average().Count(), 0u);
    QCOMPARE(rig.View()->Job().number, 1);
    QCOMPARE(rig.Enabled(), QString("S---"));
    const QString text = ReadAll(job);
    QVERIFY2(text.startsWith("=Spekta v1.1===MV0.0======\r\nHall\r\nNew Area\r\nLocation 001\r\n"), qPrintable(text));
    QVERIFY2(text.contains("\t2 Test Avg, Std. Dev.-"), qPrintable(text));
    QCOMPARE(rig.app.settings.lastFile, job.toStdString());

    // Clear: a pending test is asked about first; then an average is.
    rig.RunTest();
    rig.Click(kCmdAverage);
    prompter.QueueAnswer(PromptAnswer::No);
    rig.Click(kCmdClear);
    QCOMPARE(prompter.Texts().last(), QString("Would you like to save the average?"));
    QCOMPARE(rig.View()->Average().Count(), 0u);
    QCOMPARE(prompter.Unanswered(), 0);
  }

  void IndicatorPresenceAndModes() {
    harness::ScriptedPrompter prompter;
    Rig rig;
    rig.Click(kCmdStart);
    rig.Feed(1, 32767.0);  // one overloaded block
    QCOMPARE(rig.View()->Indicator(), QString("OVER"));
    for (int t = 0; t < 8; ++t) rig.View()->Tick();
    // The counter is gone after eight ticks; the test's sticky flag stays.
    QCOMPARE(rig.View()->Indicator(), QString("CLIP"));
    rig.Feed(9);
    rig.View()->Tick();
    QCOMPARE(rig.View()->State(), int(kCompleted));
    QVERIFY(rig.View()->LastTest().questionable);
    rig.View()->SetMode(kModeReport);
    rig.Shot("spekta_report_clipped");
    rig.View()->SetMode(kModeMain);
    harness::Tap(rig.View(), QPoint(100, 240));  // the indicator
    QCOMPARE(rig.View()->Indicator(), QString());

    // The module goes: data dropped, Start disabled; it comes back: ready.
    rig.jacket.present = false;
    rig.View()->OnPresence(false);
    QCOMPARE(rig.View()->State(), int(kUnavailable));
    QCOMPARE(rig.View()->StatusText(), QString("RM-61 Unavailable"));
    QCOMPARE(rig.View()->ResultValue(), QString("-.--"));
    QCOMPARE(rig.Enabled(), QString("----"));
    QVERIFY(!rig.View()->Pending());
    rig.Shot("spekta_unavailable");
    // It comes back with its own calibration constants.
    rig.jacket.present = true;
    std::array<double, kInputs> constants{};
    constants[0] = 12.5;
    ConstantsToPage(constants, rig.jacket.page);
    rig.View()->OnPresence(true);
    QCOMPARE(rig.View()->State(), int(kReady));
    QCOMPARE(rig.app.Constant(), 12.5);

    // Tabs: RTA shows its two buttons; Full/Normal is saved at once; Start
    // goes back to the main view.
    harness::Tap(rig.View(), QPoint(rig.View()->width() - 16 - 92 + 40, 20));
    QCOMPARE(rig.View()->Mode(), int(kModeRta));
    QVERIFY(rig.View()->Button(kCmdMark)->isVisible());
    QCOMPARE(rig.View()->ButtonText(kCmdFull), QString("Normal"));
    rig.Feed(10, 8000.0);
    rig.Click(kCmdMark);
    QVERIFY(rig.sequence.MarksValid());
    rig.Click(kCmdFull);
    QCOMPARE(rig.View()->ButtonText(kCmdFull), QString("Full"));
    QCOMPARE(rig.app.settings.rtaFullResolution, 1);
    rig.Shot("spekta_rta");
    // The smallest window keeps every button apart.
    rig.frame->resize(480, 400);
    QApplication::processEvents();
    QVERIFY(!rig.View()->Button(kCmdClear)->geometry().intersects(rig.View()->Button(kCmdMark)->geometry()));
    QVERIFY(rig.View()->Button(kCmdFull)->geometry().right() < rig.View()->width());
    rig.Shot("spekta_rta_480x400");
    rig.View()->SetMode(kModeMain);
    rig.Shot("spekta_main_480x400");
    rig.View()->SetMode(kModeRta);
    rig.Click(kCmdStart);
    QCOMPARE(rig.View()->Mode(), int(kModeMain));
    QCOMPARE(rig.View()->State(), int(kTesting));
  }

  void ArtAndGeometry() {
    // Tinting: black keeps black, mid-grey gives the tint, white stays
    // white; alpha blends over the background.
    const QColor tint(200, 100, 50);
    QCOMPARE(TintPixel(QColor(0, 0, 0), tint), QColor(0, 0, 0));
    QCOMPARE(TintPixel(QColor(128, 128, 128), tint), tint);
    QCOMPARE(TintPixel(QColor(255, 255, 255), tint), QColor(255, 255, 255));
    QImage one(1, 1, QImage::Format_ARGB32);
    one.setPixel(0, 0, qRgba(128, 128, 128, 0));
    QCOMPARE(TintBitmap(one, tint, QColor(10, 20, 30), true).pixelColor(0, 0), QColor(10, 20, 30));
    one.setPixel(0, 0, qRgba(255, 0, 0, 255));
    QCOMPARE(TintBitmap(one, tint, QColor(10, 20, 30), false).pixelColor(0, 0), QColor(255, 0, 0));
    QCOMPARE(SchemeColour(0, kRatingBad), QColor(0x9d, 0x08, 0x0d));
    QCOMPARE(SchemeColour(2, kPanel), QColor(0x00, 0x1f, 0x56));
    QCOMPARE(SchemesByName(), (std::array<int, 3>{0, 2, 1}));
    struct { double sti; int rating; } ratings[] = {{0.25, 0}, {0.26, 1}, {0.42, 1}, {0.58, 2}, {0.7499, 3}, {0.75, 4}};
    for (auto r : ratings) QCOMPARE(RatingOf(r.sti), r.rating);
    // Meter colours around target 85 +- 10, ambient 60.
    struct { double level; int colour; } bars[] = {{59.9, 10}, {60, 9}, {74.9, 9}, {75, 8}, {95, 8}, {95.1, 10}};
    for (auto b : bars) QCOMPARE(MeterColourIndex(b.level, 85, 10, 60), b.colour);
    QCOMPARE(MeterLabel(100.0), QString("100"));
    QCOMPARE(MeterLabel(99.95), QString("100.0"));  // "%.1f" below 100 dB
    QCOMPARE(MeterLabel(75.0), QString("75.0"));
    double bottom = 0, top = 0;
    RtaScale(false, 20, bottom, top);
    QCOMPARE(bottom, 40.0);
    QCOMPARE(top, 80.0);
    RtaScale(true, -20, bottom, top);
    QCOMPARE(bottom, 60.0);
    QCOMPARE(RtaBarHeight(70.0, 40.0, 80.0, 200), 150);
    QCOMPARE(RtaBarHeight(90.0, 40.0, 80.0, 200), 200);
    QCOMPARE(RtaBarHeight(30.0, 40.0, 80.0, 200), 0);
    const QImage strip = ProgressStrip(96);
    QCOMPARE(strip.size(), QSize(96 * 24, 96));
    // Each scheme draws the view; the tinted buttons take the scheme.
    for (int scheme = 0; scheme < 3; ++scheme) {
      harness::ScriptedPrompter prompter;
      Rig rig(true, scheme);
      QVERIFY(rig.View()->RebuildBitmaps());
      rig.Shot(QString("spekta_scheme%1").arg(scheme));
    }
  }

  void JobDialogModes() {
    QTemporaryDir dir;
    harness::ScriptedPrompter prompter;
    const QString existing = dir.filePath("Theatre.sti");
    JobRecord record;
    record.job = "Theatre", record.area = "Stalls", record.location = "Stage Left", record.locationNumber = 6;
    record.dateText = "1 May 26 10:00 Hours";
    std::string error;
    QVERIFY(AppendRecord(existing.toStdString(), record, error));
    Rig rig;
    // Open Job: the file dialog opens at once; the file's last place fills
    // the fields.
    prompter.QueueFile(existing);
    harness::OnNextModal([](QDialog* d) {
      QTest::qWait(50);
      QCOMPARE(d->windowTitle(), QString("Open Existing File"));
      QCOMPARE(ui::dialogs::FindControl<QLineEdit>(d, kIdArea)->text(), QString("Stalls"));
      QCOMPARE(ui::dialogs::FindControl<QLineEdit>(d, kIdLocation)->text(), QString("Stage Left"));
      QCOMPARE(ui::dialogs::FindControl<QLineEdit>(d, kIdNumber)->text(), QString("008"));
      harness::SaveScreenshot(d, "spekta_dialog_open_job");
      ClickOk(d);
    });
    rig.frame->Command(kCmdOpenJob);
    QCOMPARE(rig.View()->Job().name, QString("Theatre"));
    QCOMPARE(rig.View()->Job().number, 7);
    QCOMPARE(PlaceLine(rig.View()->Job()), QString("Stalls (Stage Left 008)"));

    // Area: editing the area resets the location.
    harness::OnNextModal([](QDialog* d) {
      QCOMPARE(d->windowTitle(), QString("Change Area / Locaton"));
      QVERIFY(!ui::dialogs::FindControl<QWidget>(d, kIdBrowse)->isVisible());
      auto* area = ui::dialogs::FindControl<QLineEdit>(d, kIdArea);
      area->selectAll();
      QTest::keyClicks(area, "Balcony");
      QCOMPARE(ui::dialogs::FindControl<QLineEdit>(d, kIdLocation)->text(), QString("Location"));
      QCOMPARE(ui::dialogs::FindControl<QLineEdit>(d, kIdNumber)->text(), QString("001"));
      harness::SaveScreenshot(d, "spekta_dialog_area");
      ClickOk(d);
    });
    rig.frame->Command(kCmdArea);
    QCOMPARE(PlaceLine(rig.View()->Job()), QString("Balcony (Location 001)"));

    // New Job over an existing name typed by hand asks before emptying it.
    prompter.QueueFile("");  // the file dialog that opens at once: cancelled
    prompter.QueueAnswer(PromptAnswer::Yes);
    harness::OnNextModal([&existing](QDialog* d) {
      QTest::qWait(50);
      auto* path = ui::dialogs::FindControl<QLineEdit>(d, kIdPath);
      path->selectAll();
      QTest::keyClicks(path, existing);
      ClickOk(d);
    });
    rig.frame->Command(kCmdNewJob);
    QCOMPARE(prompter.Texts().last(), QString("This file already exists. Do you want to replace it?"));
    QCOMPARE(QFileInfo(existing).size(), 0);
    QCOMPARE(rig.View()->Job().area, QString("New Area"));

    // Save through the dialog (mode 1) after a test.
    rig.RunTest();
    harness::OnNextModal([](QDialog* d) {
      QCOMPARE(d->windowTitle(), QString("Save Test Results"));
      harness::SaveScreenshot(d, "spekta_dialog_save");
      ClickOk(d);
    });
    rig.Click(kCmdSave);
    QVERIFY2(ReadAll(existing).contains("Single Test Result"), qPrintable(ReadAll(existing)));

    // View Job File and its exports.
    harness::OnNextModal([&dir](QDialog* d) {
      auto* view = static_cast<CDlgViewJobFile*>(d);
      QVERIFY(view->Text().contains("STI-PA-"));
      harness::SaveScreenshot(d, "spekta_dialog_view_job");
      QVERIFY(view->SaveAs(dir.filePath("out.csv")));
      QVERIFY(view->SaveAsWithoutReport(dir.filePath("short.txt")));
      ClickOk(d);
    });
    rig.frame->Command(kCmdViewJob);
    QVERIFY(ReadAll(dir.filePath("out.csv")).startsWith("Job,Area,Location,STI-PA,Average,dBAS,CIS,Date and Time"));
    QVERIFY(!ReadAll(dir.filePath("short.txt")).contains("Band\t"));
    // A job file that cannot be read: the error, no dialog.
    rig.View()->Job().path = dir.filePath("missing.sti");
    const size_t before = prompter.Shown().size();
    rig.frame->Command(kCmdViewJob);
    QCOMPARE(prompter.Shown().size(), before + 1);
    QVERIFY(prompter.Texts().last().contains("missing.sti"));
  }

  // The location number is refused unless it is a whole number from 1 to
  // 999, with a message that says so; the dialog stays open and keeps the
  // job as it was until a good number comes.
  void LocationNumberRefusesBadValues() {
    harness::ScriptedPrompter prompter;
    Rig rig;
    const int before = rig.View()->Job().number;
    bool allRefused = true;
    harness::OnNextModal([&](QDialog* d) {
      auto* number = ui::dialogs::FindControl<QLineEdit>(d, kIdNumber);
      for (const char* bad : {"abc", "0", "-1", "", "1e3", "4.5"}) {
        number->setText(bad);
        const auto shown = prompter.Texts().size();
        ClickOk(d);
        const bool refused = d->isVisible() && prompter.Texts().size() == shown + 1 &&
                             prompter.Texts().last() == "The location number must be a whole number from 1 to 999.";
        if (!refused) qWarning("location number %s was not refused", bad);
        allRefused = allRefused && refused;
      }
      QCOMPARE(rig.View()->Job().number, before);
      number->setText("12");
      ClickOk(d);
    });
    rig.frame->Command(kCmdArea);
    QVERIFY(allRefused);
    QCOMPARE(rig.View()->Job().number, 11);
  }

  void SettingsDialogs() {
    harness::ScriptedPrompter prompter;
    Rig rig;
    // Target SPL Reference corrects in order and sets the gain.
    harness::OnNextModal([](QDialog* d) {
      auto* target = ui::dialogs::FindControl<QLineEdit>(d, 1001);
      auto* range = ui::dialogs::FindControl<QLineEdit>(d, 1002);
      QCOMPARE(target->text(), QString("85.0"));
      target->setText("120");
      range->setText("3");
      harness::SaveScreenshot(d, "spekta_dialog_target");
      ClickOk(d);
    });
    rig.frame->Command(kCmdTargetSpl);
    QCOMPARE(rig.app.settings.targetSpl, 11000);
    QCOMPARE(rig.app.settings.targetSplRange, 500);
    QCOMPARE(rig.jacket.lastGain, -20);

    // Password entries.
    struct { const char* entry; const char* confirm; bool ok; } entries[] = {
        {"1234", "1234", true}, {"12 4", "12 4", false}, {"123", "123", false}, {"12a4", "12a4", false},
        {"1234", "1235", false}};
    for (auto e : entries) QCOMPARE(PasswordEntryAcceptable(e.entry, e.confirm), e.ok);

    // Preferences: More > Select Input behind the password; calibrating
    // against 94 dB; the constants go to page 101 on OK.
    rig.app.settings.password = "4321";
    rig.Feed(30);
    const double reading = rig.sequence.Dbas();
    OnModal(142, [&](QDialog* prefs) {
      harness::SaveScreenshot(prefs, "spekta_dialog_preferences");
      OnModal(147, [](QDialog* enter) {
        QCOMPARE(enter->windowTitle(), QString("Enter Password"));
        QTest::keyClicks(ui::dialogs::FindControl<QLineEdit>(enter, 1062), "4321");
        ClickOk(enter);
      });
      OnModal(149, [&](QDialog* input) {
        auto* dlg = static_cast<CDlgSelectInput*>(input);
        dlg->ShowCalibration(true);
        QVERIFY(dlg->CalibrationShown());
        dlg->Calibrate();
        QVERIFY(std::fabs(dlg->Constants()[0] - (94.0 - reading)) < 0.05);
        harness::SaveScreenshot(input, "spekta_dialog_select_input");
        // Line inputs hide the calibration section.
        dlg->SelectRadio(6);
        QVERIFY(!dlg->CalibrationShown());
        QCOMPARE(rig.jacket.lastInput, 2);
        dlg->SelectRadio(0);
        prompter.QueueAnswer(PromptAnswer::Yes);
        ClickOk(input);
      });
      static_cast<CDlgPreferences*>(prefs)->SelectInput();
      ui::dialogs::FindControl<QCheckBox>(prefs, kIdPlaySound)->setChecked(false);
      auto* scheme = ui::dialogs::FindControl<QComboBox>(prefs, kIdScheme);
      scheme->setCurrentIndex(scheme->findData(2));
      ClickOk(prefs);
    });
    rig.frame->Command(kCmdPreferences);
    QCOMPARE(prompter.Texts().last(),
             QString("You have changed either the current input, or a calibration constant.  Are you sure you want "
                     "to continue with the new settings?"));
    QVERIFY(rig.jacket.pageWritten);
    QVERIFY(std::fabs(ConstantsFromPage(rig.jacket.page)[0] - (94.0 - reading)) < 0.05);
    QCOMPARE(rig.app.settings.playSound, 0);
    QCOMPARE(rig.app.settings.colorScheme, 2);
    rig.Shot("spekta_after_preferences");
    // Without the sound setting the completion does not beep. (Preferences
    // gave the loop the run time of the settings again.)
    rig.sequence.SetRunTimeSeconds(1);
    rig.RunTest();
    QCOMPARE(rig.View()->State(), int(kCompleted));
    QCOMPARE(rig.View()->Beeps(), 0);
    QCOMPARE(rig.View()->FlashFramesLeft(), kFlashFrames);
    // Nor does it flash without the flash setting.
    rig.Click(kCmdAverage);
    rig.app.settings.flashScreen = 0;
    rig.RunTest();
    QCOMPARE(rig.View()->State(), int(kCompleted));
    QCOMPARE(rig.View()->FlashFramesLeft(), 0);
  }

  void HelpAndAbout() {
    QTemporaryDir dir;
    for (const char* name : {"02_b.txt", "01_Zeta Topic.txt", "1_short.txt", "ab_Wrong.txt", "03_x.md", "10_C.TXT"}) {
      QFile f(dir.filePath(name));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(name);
    }
    // "02_b.txt" is exactly eight characters: in; the pattern takes any
    // case of ".txt"; the order ignores case.
    QCOMPARE(HelpTopicFiles(dir.path()), QStringList({"01_Zeta Topic.txt", "02_b.txt", "10_C.TXT"}));
    QCOMPARE(HelpTopicName("01_Zeta Topic.txt"), QString("Zeta Topic"));
    QVERIFY(HelpTopicFiles(SPEKTA_HELP_DIR).size() >= 4);
    CHelpTopicsDlg help(SPEKTA_HELP_DIR, nullptr);
    help.show();
    QCOMPARE(ui::dialogs::FindControl<QComboBox>(&help, 1090)->currentText(), QString("Getting Started"));
    QVERIFY(ui::dialogs::FindControl<QPlainTextEdit>(&help, 1091)->toPlainText().contains("STIPA"));
    harness::SaveScreenshot(&help, "spekta_dialog_help");

    ScriptedJacket jacket;
    QCOMPARE(AboutModuleText(jacket), QString("RM-61 Revision: VM61 2.5.1\nDriver Version: 1.6.527 [test build]"));
    jacket.present = false;
    QCOMPARE(AboutModuleText(jacket), QString("RM-61 not present"));
    CAboutDlg about(jacket, nullptr);
    about.show();
    harness::SaveScreenshot(&about, "spekta_dialog_about");
  }

  // The window on the real service and the virtual module's STIPA signal:
  // a test through the measurement thread to its completion.
  void TestOnTheVirtualModule() {
    QTemporaryDir dir;
    const int port = client::testing::FreePort();
    {
      QFile scene(dir.filePath("stipa.scene"));
      QVERIFY(scene.open(QIODevice::WriteOnly));
      // Constant 83.3 dB: about right for the 50 mV/Pa microphone at +20 dB.
      scene.write("page 101 floats 83.3\nmic both: stipa 70 dB m 0.5 lines\n");
    }
    client::testing::QmgrProcess service(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE,
                                         dir.filePath("stipa.scene").toStdString(), port, {"--sim-speed=4"});
    QVERIFY(service.WaitForModule(120000));
    harness::ScriptedPrompter prompter;
    client::jacket::JacketOptions options;
    options.port = port;
    client::jacket::CJacket61 jacket(client::jacket::JacketProgram::Spekta, options);
    QVERIFY(jacket.Open());
    TestSequence sequence;
    // The measurement thread ends before the module connection, however
    // the test ends.
    struct StopAtEnd {
      TestSequence& s;
      ~StopAtEnd() { s.StopThread(); }
    } stopAtEnd{sequence};
    SpektaApp app(jacket, sequence);
    app.settings.runTime = 10;
    app.settings.playSound = 0;
    app.ReadConstants();
    app.ApplyToModule();
    {
      CMainFrame frame(app, 50);
      frame.show();
      QVERIFY(sequence.StartThread(jacket));
      QTRY_VERIFY_WITH_TIMEOUT(jacket.IsPresent(), 20000);
      frame.View()->OnPresence(true);
      QTRY_VERIFY_WITH_TIMEOUT(sequence.BlocksProcessed() > 5, 20000);
      QCOMPARE(frame.View()->State(), int(kReady));
      QVERIFY(sequence.LastPeak() > kUnderloadPeak);
      // The signal is 70 dB unweighted, spread over the octaves 125 Hz to
      // 8 kHz as measure/stipa.h gives them; A-weighted at the octaves'
      // centres that is the level below. The module's microphone at +20 dB
      // reads true with the constant 84.71 dB (the calibrator's 94 dB give
      // a sample RMS 32.02 dB under 106.02; the meter adds the constant,
      // less 49, and the 16-bit scale's 90.31 dB, less the gain), so the
      // scene's 83.3 reads 1.41 dB under the truth. The slow weighting
      // settles to 0.1 dB in about 3 s.
      double bandSum = 0, weightedSum = 0;
      for (int b = 0; b < measure::kStipaBands; ++b) {
        const double f = measure::StipaBandCentreHz(b), f2 = f * f;
        const double a = 20 * std::log10(12194.0 * 12194.0 * f2 * f2 /
                                         ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
                                          (f2 + 12194.0 * 12194.0))) + 2.0;
        bandSum += std::pow(10.0, measure::StipaBandLevelDb(b) / 10);
        weightedSum += std::pow(10.0, (measure::StipaBandLevelDb(b) + a) / 10);
      }
      const double dbasTruth = 70.0 + 10 * std::log10(weightedSum / bandSum) + (83.3 - 84.71);
      QTRY_VERIFY2_WITH_TIMEOUT(std::abs(sequence.Dbas() - dbasTruth) < 0.5,
                                qPrintable(QString("%1 dBAS against %2, constant %3")
                                               .arg(sequence.Dbas()).arg(dbasTruth).arg(app.Constant())),
                                20000);
      qInfo("%.2f dBAS against the computed %.2f", sequence.Dbas(), dbasTruth);
      frame.View()->SetMode(kModeRta);
      QTRY_VERIFY_WITH_TIMEOUT(sequence.RtaLevel(3) > 0.0, 20000);
      QVERIFY(!harness::SaveScreenshot(&frame, "spekta_module_rta").isEmpty());
      frame.View()->Command(kCmdStart);
      QCOMPARE(frame.View()->Mode(), int(kModeMain));
      QTRY_VERIFY_WITH_TIMEOUT(sequence.ProgressFrame() >= 4, 30000);
      QVERIFY(!harness::SaveScreenshot(&frame, "spekta_module_testing").isEmpty());
      // Ten seconds of samples at four times the module's pace; generous
      // on a loaded machine.
      QTRY_COMPARE_WITH_TIMEOUT(frame.View()->State(), int(kCompleted), 60000);
      // The true STI: m = 0.5 in every band through the level corrections at
      // the band levels the test measured, as the headless test holds it.
      const auto& last = frame.View()->LastTest();
      double trueM[7][2];
      double levelDb[8] = {};
      for (int k = 0; k < 7; ++k) {
        trueM[k][0] = trueM[k][1] = 0.5;
        levelDb[k] = last.bandLevel[static_cast<size_t>(k)];
      }
      const double truth = apps::spekta::testing::ReferenceSti(trueM, levelDb, app.settings.voice).sti;
      qInfo("STI %.3f against the true %.3f%s", last.sti, truth, last.questionable ? " (questionable)" : "");
      for (int k = 0; k < 7; ++k) {
        qInfo("band %d: %.1f dB, indices %.3f %.3f", k, last.bandLevel[static_cast<size_t>(k)],
              last.lowIndex[static_cast<size_t>(k)], last.highIndex[static_cast<size_t>(k)]);
      }
      // A gap in the stream on a loaded machine marks a test questionable,
      // as the program does; only such a test may stray.
      if (!last.questionable) {
        QVERIFY2(std::abs(last.sti - truth) < 0.03, qPrintable(QString("%1 against %2").arg(last.sti).arg(truth)));
      }
      QVERIFY(frame.View()->Pending());
      QVERIFY(!harness::SaveScreenshot(&frame, "spekta_module_completed").isEmpty());
      frame.View()->SetMode(kModeReport);
      QVERIFY(!harness::SaveScreenshot(&frame, "spekta_module_report").isEmpty());
      sequence.StopThread();
    }
    jacket.Close();
  }
};

QTEST_MAIN(SpektaWindowTest)
#include "spekta_window_test.moc"
