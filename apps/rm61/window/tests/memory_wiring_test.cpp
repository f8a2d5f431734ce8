// The spectrum memories on the RTA screens, offscreen against the queue
// manager on the virtual module (70 dB SPL tones at the octave centres):
// the File/Memory dialog's store, load and clear with its messages, the
// difference of two memories and its NIC, quick store's one warning, the
// memory cursor and details, and the preferred-curve editor whose curve
// comes back after a restart on another scale.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/rm61/files/config_file.h"
#include "apps/rm61/files/spectrum_file.h"
#include "apps/rm61/ratings/noise_ratings.h"
#include "apps/rm61/window/analyzer_app.h"
#include "apps/rm61/window/frame_wiring.h"
#include "apps/rm61/window/geometry.h"
#include "apps/rm61/window/memory_dialogs.h"
#include "apps/rm61/window/memory_wiring.h"
#include "apps/rm61/window/rm61_window.h"
#include "apps/rm61/window/tests/wiring_test_support.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/recording_prompts.h"
#include "ui/platform/keyboard.h"
#include "ui/platform/testing/gui_harness.h"
#include "ui/platform/testing/scripted_prompter.h"

using namespace apps::rm61;
using namespace apps::rm61::window;
namespace harness = ui::platform::testing;
using client::testing::RecordingPrompts;
using ui::platform::PromptAnswer;

namespace {

// A spectrum file of level(b) dB in engine band b.
void WriteSpectrum(const QString& path, const std::function<double(int)>& level) {
  Spectrum s;
  for (int b = 0; b < kBands; ++b) s.amplitude[b] = static_cast<float>(AmplitudeOfLevel(level(b)));
  s.levelDb = 80.0F;
  s.dateText = SpectrumDateLine(std::time(nullptr));
  std::ofstream(path.toStdString()) << FormatSpectrumFile(s, {});
}

// The engine band of displayed third-octave band n.
int ThirdBand(int n) { return DisplayedBandIndex(Resolution::Third, n); }

QStringList MenuCommands(CRm61Frame& frame) {
  std::unique_ptr<QMenu> menu(frame.BuildContextMenu());
  QStringList ids;
  for (QAction* a : menu->actions()) ids << a->objectName();
  return ids;
}

}  // namespace

class MemoryWiringTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir home_;
  QString user_;
  QString other_;
  std::string scenePath_;
  std::unique_ptr<client::testing::QmgrProcess> qmgr_;
  RecordingPrompts prompts_;
  std::unique_ptr<AnalyzerApp> app_;

 private slots:
  void initTestCase() {
    user_ = home_.path() + "/VornUser";
    other_ = home_.path() + "/elsewhere";
    qputenv("RM61_USER_DIR", user_.toUtf8());
    QVERIFY(QDir().mkpath(user_));
    QVERIFY(QDir().mkpath(other_));
    scenePath_ = (home_.path() + "/octaves.scene").toStdString();
    std::ofstream(scenePath_) << "firmware running\n"
                                 "mic both: multitone 125 250 500 1000 2000 4000 8000 Hz 70 dB each\n"
                                 "page 101 floats 88.07 88.07 88.07 88.07 88.07 88.07 88.07 88.07\n";
    qmgr_ = std::make_unique<client::testing::QmgrProcess>(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scenePath_,
                                                           client::testing::FreePort());
    QVERIFY(qmgr_->WaitForModule());
    AppOptions options;
    options.port = qmgr_->Port();
    app_ = std::make_unique<AnalyzerApp>(prompts_, options);
    QVERIFY(app_->Connect() == StartStatus::Ready);
    app_->StartAcquisition();
    app_->LoadCalibration();
  }

  void cleanupTestCase() {
    if (app_) app_->Shutdown();
  }

  // File/Memory: names of full, empty and unstored rows; Store asks for a
  // file starting at the memory's own name, Load takes a file (a damaged
  // one is refused and the memory keeps what it had), Clear asks first,
  // Store Peak needs the maximum-hold curve, Clear All empties every row.
  // The memory cursor and details follow the memory last loaded.
  void fileMemoryDialog() {
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    frame.show();
    frame.ApplyScale(0, 90, 15);
    frame.StartMeasuring();
    QVERIFY(WaitTicks(frame, 10));
    harness::ScriptedPrompter prompter;
    QVERIFY(Click(frame, cmd::kMemoryFirst + 1));  // "2" stores the live spectrum
    const QString flat = other_ + "/flat60.vsf";
    WriteSpectrum(flat, [](int) { return 60.0; });
    const QString damaged = other_ + "/damaged.vsf";
    std::ofstream(damaged.toStdString()) << "VORN Spectrum File\nday\nSamples:\t241\n";
    const QString saved = other_ + "/saved2.vsf";

    struct Seen {
      QString name, title, row1, row0, rowP, peak, afterLoad, afterDamaged, afterCancel, afterClear;
      QStringList texts;
      QString saveStart, loadStart;
      bool dialog = false;
    } seen;
    harness::OnNextModal([&](QDialog* d) {
      auto* dlg = dynamic_cast<CMemoryDlg*>(d);
      if (dlg == nullptr) {
        d->reject();
        return;
      }
      seen.dialog = true;
      seen.name = dlg->objectName();
      seen.title = dlg->windowTitle();
      seen.row0 = dlg->NameText(0);
      seen.row1 = dlg->NameText(1);
      seen.rowP = dlg->NameText(kPreferredRow);
      seen.peak = dlg->PeakText();
      harness::SaveScreenshot(dlg, "rm61-memory-dialog-110");
      ClickIn(dlg, "store0");  // empty
      prompter.QueueFile(saved);
      ClickIn(dlg, "store1");
      if (!prompter.FileRequests().empty()) seen.saveStart = prompter.FileRequests().back().initialPath;
      prompter.QueueFile(flat);
      ClickIn(dlg, "load4");
      if (prompter.FileRequests().size() > 1) seen.loadStart = prompter.FileRequests().back().initialPath;
      seen.afterLoad = dlg->NameText(4);
      prompter.QueueFile(damaged);
      ClickIn(dlg, "load4");
      seen.afterDamaged = dlg->NameText(4);
      prompter.QueueAnswer(PromptAnswer::Cancel);
      ClickIn(dlg, "clear1");
      seen.afterCancel = dlg->NameText(1);
      prompter.QueueAnswer(PromptAnswer::Ok);
      ClickIn(dlg, "clear1");
      seen.afterClear = dlg->NameText(1);
      ClickIn(dlg, "storePeak");  // the maximum-hold curve is off
      prompter.QueueFile(flat + "/inside-a-file.vsf");
      ClickIn(dlg, "store4");
      seen.texts = prompter.Texts();
      ClickIn(dlg, "done");
    });
    frame.OnCommand(cmd::kMemory);
    QVERIFY(seen.dialog);
    QCOMPARE(seen.name, QString("110"));
    QCOMPARE(seen.title, QString("File/Memory"));
    QCOMPARE(seen.row0, QString("1 *Empty*"));
    QCOMPARE(seen.row1, QString("Scratch2.vsf"));
    QCOMPARE(seen.rowP, QString("P *Empty*"));
    QCOMPARE(seen.peak, QString("*Unavailable*"));
    QCOMPARE(seen.saveStart, user_ + "/Scratch2.vsf");
    QVERIFY(QFile::exists(saved));
    // The folder of the file saved is where the next dialog starts.
    QCOMPARE(seen.loadStart, other_ + "/Spectrum.vsf");
    QCOMPARE(seen.afterLoad, QString("flat60.vsf"));
    QCOMPARE(seen.afterDamaged, QString("flat60.vsf"));
    QCOMPARE(seen.afterCancel, QString("Scratch2.vsf"));
    QCOMPARE(seen.afterClear, QString("2 *Empty*"));
    QCOMPARE(seen.texts.size(), 6);
    const QStringList expected = {"No spectrum to store", "Invalid Sample Length :-(", "Clear This Memory?",
                                  "Clear This Memory?", "No Peak to store"};
    QCOMPARE(seen.texts.mid(0, 5), expected);
    QVERIFY2(seen.texts[5].startsWith("Cannot create File :-("), qPrintable(seen.texts[5]));
    QCOMPARE(prompter.Shown()[5].caption, QString("Error"));
    QCOMPARE(prompter.Shown()[0].caption, QString("Memory in Use"));
    QCOMPARE(prompter.Shown()[1].caption, QString("Error"));
    QCOMPARE(prompter.Shown()[2].caption, QString("WARNING"));
    QCOMPARE(prompter.Shown()[4].caption, QString("No Peak"));
    QCOMPARE(std::string(frame.Button(cmd::kMemoryFirst + 1)->Caption()), std::string("2"));

    // Memory 5 is selected: the memory cursor reads its 60 dB and the
    // details name it.
    QVERIFY(wiring.Memories().Slot(4).shown);
    QStringList menu = MenuCommands(frame);
    QVERIFY2(menu.contains("40102") && menu.contains("173"), qPrintable(menu.join(",")));
    frame.MutableSettings().cursorBand = 17;
    frame.OnCommand(cmd::kMemoryCursor);
    QCOMPARE(frame.Settings().cursor, CursorKind::Memory);
    QCOMPARE(QString(frame.CursorHz()), QString("1000 Hz"));
    QCOMPARE(QString(frame.CursorDb()), QString("60.0 dB"));
    prompter.Clear();
    frame.OnCommand(cmd::kShowMemoryDetails);
    QCOMPARE(prompter.Shown().size(), size_t{1});
    QCOMPARE(prompter.Shown()[0].caption, QString("Memory Curve"));
    QVERIFY2(prompter.Shown()[0].text.contains(" \nNo.5 Memory\nSPL=80.0\nWeighting:F\nDetector:Fast"),
             qPrintable(prompter.Shown()[0].text));
    QVERIFY(Click(frame, cmd::kMemoryFirst + 2));  // "3": another curve over the bars
    // The cursor follows the memory just stored at once.
    QCOMPARE(wiring.Memory().Selected(), 2);
    std::vector<float> third;
    wiring.Memories().DisplayedLevels(2, Resolution::Third, third);
    QCOMPARE(QString(frame.CursorDb()), QString::asprintf("%4.1f dB", third[17]));
    QVERIFY(WaitTicks(frame, 3));
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-memory-curves-over-bars").isEmpty());

    // With the maximum-hold curve the peak can be stored; Clear All empties
    // every memory and the memory cursor gives way.
    frame.OnCommand(cmd::kPeakHold);
    QVERIFY(WaitTicks(frame, 3));
    const QString peak = other_ + "/peak.vsf";
    QString peakBefore, peakAfter;
    QStringList names;
    harness::OnNextModal([&](QDialog* d) {
      auto* dlg = dynamic_cast<CMemoryDlg*>(d);
      if (dlg == nullptr) {
        d->reject();
        return;
      }
      peakBefore = dlg->PeakText();
      prompter.QueueFile(peak);
      ClickIn(dlg, "storePeak");
      peakAfter = dlg->PeakText();
      prompter.QueueAnswer(PromptAnswer::Ok);
      ClickIn(dlg, "clearAll");
      for (int row = 0; row < kMemoryRows; ++row) names << dlg->NameText(row);
      ClickIn(dlg, "done");
    });
    frame.OnCommand(cmd::kMemory);
    QCOMPARE(peakBefore, QString("PK *Not Stored*"));
    QCOMPARE(peakAfter, QString("peak.vsf"));
    QVERIFY(QFile::exists(peak));
    QCOMPARE(names.filter("*Empty*").size(), kMemoryRows);
    QCOMPARE(frame.Settings().cursor, CursorKind::Decay);
    QVERIFY(!MenuCommands(frame).contains("173"));

    // Portrait: dialog 163 with the same rows.
    CRm61Frame portrait(*app_, WindowSize{480, 800});
    FrameWiring portraitWiring(portrait, *app_);
    portrait.show();
    QString portraitName;
    harness::OnNextModal([&](QDialog* d) {
      portraitName = d->objectName();
      harness::SaveScreenshot(d, "rm61-memory-dialog-163");
      if (!ClickIn(d, "done")) d->reject();
    });
    portrait.OnCommand(cmd::kMemory);
    QCOMPARE(portraitName, QString("163"));
  }

  // Subtract: nothing to subtract says so; two memories 30 dB apart show
  // 30 dB bars on a scale of six steps around 0, restored when the dialog
  // is used again; NIC switches to thirds and rates a difference of 30 + c
  // NIC 32, and with one band 9 dB lower NIC 29; the LED screen is refused
  // meanwhile.
  void subtractAndNic() {
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    frame.show();
    frame.ApplyScale(0, 90, 15);
    frame.StartMeasuring();
    QVERIFY(WaitTicks(frame, 5));
    harness::ScriptedPrompter prompter;
    frame.OnCommand(cmd::kSubtract);
    QCOMPARE(prompter.Texts(), QStringList{"Insufficient Spectra"});
    QCOMPARE(prompter.Shown()[0].caption, QString("Cannot subtract"));

    // Memory 1 at 80 dB; memory 2 at 50 dB but 80 - (30 + c) in the rated
    // thirds; memory 3 as memory 2 with its 500 Hz third 9 dB higher.
    std::array<double, kBands> quiet;
    quiet.fill(50.0);
    for (int i = 0; i < 16; ++i) quiet[ThirdBand(kNicFirstThird + i)] = 80.0 - (30.0 + kNicContour[i]);
    const QString loud = other_ + "/loud.vsf", rated = other_ + "/rated.vsf", dent = other_ + "/dent.vsf";
    WriteSpectrum(loud, [](int) { return 80.0; });
    WriteSpectrum(rated, [&](int b) { return quiet[b]; });
    std::array<double, kBands> dented = quiet;
    dented[ThirdBand(kNicFirstThird + 6)] += 9.0;
    WriteSpectrum(dent, [&](int b) { return dented[b]; });
    QVERIFY(wiring.Memories().Load(0, loud.toStdString(), 0).ok);
    QVERIFY(wiring.Memories().Load(1, rated.toStdString(), 0).ok);
    QVERIFY(wiring.Memories().Load(2, dent.toStdString(), 0).ok);
    QVERIFY(Click(frame, cmd::kMemoryFirst + 3));  // "4": the live spectrum, stored at 1/3

    QStringList offered;
    auto subtract = [&](const QString& s1, const QString& s2, const QString& button, const QString& shot) {
      QString name;
      harness::OnNextModal([=, &name, &offered](QDialog* d) {
        name = d->objectName() + "/" + d->windowTitle();
        offered.clear();
        for (QRadioButton* r : d->findChildren<QRadioButton*>(QRegularExpression("^s2_"))) offered << r->text();
        ClickIn(d, "s1_" + s1);
        ClickIn(d, "s2_" + s2);
        if (!shot.isEmpty()) harness::SaveScreenshot(d, shot);
        if (!ClickIn(d, button)) d->reject();
      });
      frame.OnCommand(cmd::kSubtract);
      return name;
    };
    frame.OnCommand(cmd::kOctave);
    QCOMPARE(subtract("1", "2", "subtract", "rm61-subtract-dialog-112"), QString("112/Subtract/Offset Data"));
    // Every memory is offered whatever the resolution it was stored at; "A"
    // only while averaging.
    QCOMPARE(offered, QStringList({"R", "1", "2", "3", "4"}));
    MemoryWiring& memory = wiring.Memory();
    QVERIFY(memory.DifferenceShown());
    QVERIFY(!memory.NicShown());
    QCOMPARE(frame.Settings().scaleMinDb, -45.0);
    QCOMPARE(frame.Settings().scaleMaxDb, 45.0);
    QCOMPARE(frame.Settings().resolution, Resolution::Octave);
    for (int n = 0; n < 10; ++n) QVERIFY2(std::abs(memory.DifferenceDb(n) - 30.0) < 0.01, qPrintable(QString::number(n)));
    QVERIFY(!MenuCommands(frame).contains("40107"));  // no NC over a difference
    QTest::keyClick(&frame, Qt::Key_Up);              // the scale moves below 0 dB
    QCOMPARE(frame.Settings().scaleMinDb, -60.0);
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-difference-view").isEmpty());
    // The scale kept for the next start is the one the view replaced.
    Rm61Config config;
    wiring.StoreConfig(config);
    QCOMPARE(config.scaleMinDb, 0);
    QCOMPARE(config.scaleMaxDb, 90);
    subtract("1", "2", "cancel", "");
    QVERIFY(!memory.DifferenceShown());
    QCOMPARE(frame.Settings().scaleMinDb, 0.0);
    QCOMPARE(frame.Settings().scaleMaxDb, 90.0);

    subtract("1", "2", "nic", "");
    QVERIFY(memory.NicShown());
    QCOMPARE(frame.Settings().resolution, Resolution::Third);
    for (int i = 0; i < 16; ++i) {
      QVERIFY(std::abs(memory.DifferenceDb(kNicFirstThird + i) - (30.0 + kNicContour[i])) < 0.01);
    }
    QCOMPARE(memory.Nic(), 32);
    frame.OnCommand(cmd::kDecayCursor);  // any command refreshes the readout
    QCOMPARE(QString(frame.LevelText()), QString("NIC 32"));
    QVERIFY(!harness::SaveScreenshot(&frame, "rm61-nic-view").isEmpty());
    frame.OnCommand(cmd::kModeLeds);
    QCOMPARE(frame.Settings().mode, Mode::Rta);

    subtract("1", "3", "nic", "");
    QCOMPARE(memory.Nic(), 29);
    // Set Preferred leaves the view with its scale; finishing an editor
    // that changed nothing makes no preferred curve.
    frame.OnCommand(cmd::kSetPreferred);
    QVERIFY(memory.Editing());
    QVERIFY(!memory.DifferenceShown());
    QCOMPARE(frame.Settings().scaleMinDb, 0.0);
    frame.OnCommand(cmd::kSetPreferred);
    QVERIFY(!memory.Editing());
    QVERIFY(!wiring.Memories().Filled(kPreferredRow));
    subtract("1", "3", "cancel", "");
    QVERIFY(!memory.DifferenceShown());
    QCOMPARE(frame.Settings().scaleMinDb, 0.0);
    frame.OnCommand(cmd::kModeLeds);  // allowed again
    QCOMPARE(frame.Settings().mode, Mode::RtaLeds);
    frame.OnCommand(cmd::kAverage);
    QVERIFY(WaitTicks(frame, 2));
    subtract("R", "A", "cancel", "");
    QCOMPARE(offered, QStringList({"R", "A", "1", "2", "3", "4"}));

    // Portrait: dialog 164.
    CRm61Frame portrait(*app_, WindowSize{480, 800});
    FrameWiring portraitWiring(portrait, *app_);
    QVERIFY(portraitWiring.Memories().Load(0, loud.toStdString(), 0).ok);
    QString portraitName;
    harness::OnNextModal([&](QDialog* d) {
      portraitName = d->objectName();
      harness::SaveScreenshot(d, "rm61-subtract-dialog-164");
      if (!ClickIn(d, "cancel")) d->reject();
    });
    portrait.OnCommand(cmd::kSubtract);
    QCOMPARE(portraitName, QString("164"));
  }

  // Quick store (0xC5) fills memories 1, 2, 3 in turn; the warning comes
  // the first time a memory is already filled, stores nothing when
  // declined and is not asked again once confirmed; while averaging the
  // key pauses instead.
  void quickStoreWarnsOnce() {
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    frame.show();
    frame.ApplyScale(0, 90, 15);
    frame.StartMeasuring();
    QVERIFY(WaitTicks(frame, 5));
    harness::ScriptedPrompter prompter;
    const SpectrumMemories& m = wiring.Memories();
    QTest::keyClick(&frame, Qt::Key_F5);
    QVERIFY(m.Filled(0));
    QVERIFY(prompter.Shown().empty());
    prompter.QueueAnswer(PromptAnswer::Cancel);
    QTest::keyClick(&frame, Qt::Key_F5);
    QVERIFY(!m.Filled(1));
    prompter.QueueAnswer(PromptAnswer::Ok);
    QTest::keyClick(&frame, Qt::Key_F5);
    QVERIFY(m.Filled(1));
    QTest::keyClick(&frame, Qt::Key_F5);
    QVERIFY(m.Filled(2));
    QCOMPARE(prompter.Texts(), QStringList({"Existing Scratch Memory Data Locations May be Overwritten",
                                            "Existing Scratch Memory Data Locations May be Overwritten"}));
    QCOMPARE(prompter.Shown()[0].caption, QString("Warning"));
    QCOMPARE(prompter.Shown()[0].buttons, ui::platform::PromptButtons::OkCancel);
    QVERIFY(frame.Button(cmd::kMemoryFirst + 2)->Lit());
    QCOMPARE(wiring.Memory().Selected(), 2);

    frame.OnCommand(cmd::kAverage);
    QVERIFY(WaitTicks(frame, 2));
    QTest::keyClick(&frame, Qt::Key_F5);
    QVERIFY(!m.Filled(3));
    QVERIFY(frame.Display().Paused());
  }

  // The preferred curve: the editor on thirds moves its band with ">>" and
  // a tap and steps it with Zoom Out / Zoom In and the arrow keys; Finish
  // writes Preferred.vsf and shows P; a restart on a scale of another
  // centre gives the same curve.
  void preferredEditorSurvivesRestart() {
    Rm61Config config;
    std::array<double, 31> edited{};
    {
      CRm61Frame frame(*app_, WindowSize{800, 480});
      FrameWiring wiring(frame, *app_);
      frame.show();
      frame.ApplyScale(0, 90, 15);
      frame.StartMeasuring();
      frame.OnCommand(cmd::kOctave);
      QVERIFY(WaitTicks(frame, 5));
      MemoryWiring& memory = wiring.Memory();
      frame.OnCommand(cmd::kSetPreferred);
      QVERIFY(memory.Editing());
      QCOMPARE(frame.Settings().resolution, Resolution::Third);
      QCOMPARE(std::string(frame.Button(cmd::kZoomIn)->Caption()), std::string("Level Down"));
      QCOMPARE(std::string(frame.Button(cmd::kZoomOut)->Caption()), std::string("Level Up"));
      // Of the screen's own items only "Finish Preferred" (the test-wave
      // items of every screen stay).
      QCOMPARE(MenuCommands(frame).filter(QRegularExpression("^(?!200$|201$)")), QStringList{"40108"});
      QCOMPARE(frame.Settings().cursorBand, 17);
      QVERIFY(Click(frame, cmd::kRight));
      QVERIFY(Click(frame, cmd::kRight));
      for (int i = 0; i < 3; ++i) QVERIFY(Click(frame, cmd::kZoomOut));
      // A tap on the 250 Hz third (band 11).
      const ScreenLayout& l = frame.Layout();
      const int bands = frame.Display().BandCount();
      const QPoint tap(SlotLeft(l.plot, bands, 11) + SlotWidth(l.plot, bands) / 2 - l.graph.x,
                       l.plot.y + l.plot.h / 2 - l.graph.y);
      harness::Tap(frame.Spectrum(), tap);
      QCOMPARE(frame.Settings().cursorBand, 11);
      QVERIFY(Click(frame, cmd::kZoomIn));
      QVERIFY(Click(frame, cmd::kZoomIn));
      QTest::keyClick(&frame, Qt::Key_Up);  // Level Up
      edited[19] = 3.0;
      edited[11] = -1.0;
      for (int n = 0; n < 31; ++n) QCOMPARE(memory.Editor()->Values()[n], edited[n]);
      frame.OnCommand(cmd::kDecayCursor);
      QCOMPARE(QString(frame.CursorDb()), QString("-1.0 dB"));
      QVERIFY(!harness::SaveScreenshot(&frame, "rm61-preferred-editor").isEmpty());

      frame.OnCommand(cmd::kSetPreferred);  // Finish Preferred
      QVERIFY(!memory.Editing());
      QVERIFY(QFile::exists(user_ + "/Preferred.vsf"));
      QCOMPARE(wiring.Memories().NameText(kPreferredRow), std::string("Preferred.vsf"));
      QCOMPARE(memory.Selected(), kPreferredRow);
      QVERIFY(frame.Button(cmd::kPreferred)->Lit());
      QCOMPARE(std::string(frame.Button(cmd::kZoomIn)->Caption()), std::string("Zoom In"));
      QVERIFY(!harness::SaveScreenshot(&frame, "rm61-preferred-curve").isEmpty());
      harness::ScriptedPrompter prompter;
      frame.OnCommand(cmd::kShowMemoryDetails);
      QCOMPARE(prompter.Shown().size(), size_t{1});
      QCOMPARE(prompter.Shown()[0].caption, QString("Preferred Curve"));
      // R - P: the live thirds above the curve as drawn on the scale
      // centred at 45 dB (an empty third on the centre).
      harness::OnNextModal([](QDialog* d) {
        ClickIn(d, "s1_R");
        ClickIn(d, "s2_P");
        if (!ClickIn(d, "subtract")) d->reject();
      });
      frame.OnCommand(cmd::kSubtract);
      QVERIFY(memory.DifferenceShown());
      QVERIFY(std::abs(memory.DifferenceDb(17) - (frame.Display().Live(17) - 45.0)) < 1.0);
      QVERIFY(std::abs(memory.DifferenceDb(19) - (frame.Display().Live(19) - 48.0)) < 1.0);
      harness::OnNextModal([](QDialog* d) {
        if (!ClickIn(d, "cancel")) d->reject();
      });
      frame.OnCommand(cmd::kSubtract);
      QVERIFY(!memory.DifferenceShown());
      QCOMPARE(frame.Settings().scaleMinDb, 0.0);
      // P hides and shows its curve.
      QVERIFY(Click(frame, cmd::kPreferred));
      QVERIFY(!wiring.Memories().Slot(kPreferredRow).shown);
      QVERIFY(!frame.Button(cmd::kPreferred)->Lit());
      QVERIFY(Click(frame, cmd::kPreferred));
      QVERIFY(wiring.Memories().Slot(kPreferredRow).shown);
      frame.ApplyScale(30, 120, 15);  // centre 75 instead of 45
      wiring.StoreConfig(config);
    }
    CRm61Frame next(*app_, WindowSize{800, 480});
    FrameWiring nextWiring(next, *app_);
    nextWiring.ApplyConfig(config);
    QCOMPARE(next.Settings().scaleMinDb, 30.0);
    QVERIFY(nextWiring.Memories().Filled(kPreferredRow));
    const std::array<double, 31> values = nextWiring.Memories().PreferredValues();
    for (int n = 0; n < 31; ++n) {
      QVERIFY2(std::abs(values[n] - edited[n]) < 0.01, qPrintable(QString("%1: %2").arg(n).arg(values[n])));
    }
  }

  // With the On Screen Keyboard option the keyboard runs while a memory's
  // file dialog is open, and only then.
  void keyboardAroundFileDialogs() {
    qputenv("RM61_OSK", "sleep 30");
    CRm61Frame frame(*app_, WindowSize{800, 480});
    FrameWiring wiring(frame, *app_);
    frame.show();
    struct Prompter : harness::ScriptedPrompter {
      FrameWiring* wiring = nullptr;
      QList<bool> running;
      QString OpenFileName(QWidget* parent, const ui::platform::FileDialogRequest& request) override {
        running << wiring->Keyboard().Running();
        return ScriptedPrompter::OpenFileName(parent, request);
      }
    } prompter;
    prompter.wiring = &wiring;
    for (bool on : {false, true}) {
      if (frame.Settings().onScreenKeyboard != on) frame.OnCommand(cmd::kOnScreenKeyboard);
      harness::OnNextModal([](QDialog* d) {
        ClickIn(d, "load0");
        if (!ClickIn(d, "done")) d->reject();
      });
      frame.OnCommand(cmd::kMemory);
    }
    QCOMPARE(prompter.running, QList<bool>({false, true}));
    QVERIFY(!wiring.Keyboard().Running());
    QVERIFY(!wiring.Memories().Filled(0));  // the cancelled dialog changed nothing
    qunsetenv("RM61_OSK");
  }
};

QTEST_MAIN(MemoryWiringTest)
#include "memory_wiring_test.moc"
