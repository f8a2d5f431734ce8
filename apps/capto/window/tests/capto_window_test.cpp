// Capto's window offscreen: the view states through Rec, Pause and Play, the
// gain keys, the menus, settings and dialogs, and a recording and its
// playback against the virtual module. Screenshots of each state and dialog
// into the build folder.
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "apps/capto/player.h"
#include "apps/capto/recorder.h"
#include "apps/capto/tests/capto_fixture.h"
#include "apps/capto/wav_header.h"
#include "apps/capto/window/capto_window.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/recording_prompts.h"
#include "ui/dialogs/dialog_helpers.h"
#include "ui/platform/testing/gui_harness.h"
#include "ui/platform/testing/scripted_prompter.h"
#include "ui/soundout/sound_out.h"

using namespace capto;
using namespace capto::window;
namespace harness = ui::platform::testing;

namespace {

ui::soundout::CSoundOut::DeviceFactory NullSound() {
  return [] { return ui::soundout::MakeDevice(ui::soundout::Backend::kNull); };
}

// The window on a jacket (the fake one or the real one on the service).
struct Rig {
  client::testing::RecordingPrompts prompts;
  Settings settings;
  std::unique_ptr<CRecorder> recorder;
  std::unique_ptr<CPlayer> player;
  std::unique_ptr<CMainFrame> frame;
  explicit Rig(client::jacket::CJacket& jacket) {
    recorder = std::make_unique<CRecorder>(jacket, prompts);
    player = std::make_unique<CPlayer>(*recorder, prompts, NullSound());
    frame = std::make_unique<CMainFrame>(jacket, *recorder, *player, settings, 0);
    frame->show();
  }
  ~Rig() {
    frame.reset();
    player->StopPlayback();
    recorder->Shutdown();
  }
  CCaptoView* View() { return frame->View(); }
  void Click(int id) {
    QTest::mouseClick(ui::dialogs::FindControl<QWidget>(View(), id), Qt::LeftButton);
  }
  // Enabled Rec, Pause, Play as "RPY" letters ("-" where disabled).
  QString Enabled() {
    QString s;
    s += View()->ButtonEnabled(kRecButton) ? 'R' : '-';
    s += View()->ButtonEnabled(kPauseButton) ? 'P' : '-';
    s += View()->ButtonEnabled(kPlayButton) ? 'Y' : '-';
    return s;
  }
  void Shot(const QString& name) { QVERIFY(!harness::SaveScreenshot(frame.get(), name).isEmpty()); }
};

// The regions painted in a widget.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QWidget* widget) { widget->installEventFilter(this); }
  QRegion painted;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
    return false;
  }
};

// A recorder file of frames mono frames of a ramp, written directly.
void WriteMonoFile(const std::string& path, int frames) {
  capto::Header header = capto::BuildHeader(0);
  capto::SetSizes(header, capto::kHeaderBytes + 2u * frames);
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (int n = 0; n < frames; ++n) {
    const uint16_t v = static_cast<uint16_t>(n * 7);
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  capto::testing::WriteBytes(path, bytes);
}

// Presses, moves and releases the left button on a widget, one event each.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

}  // namespace

class CaptoWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void SettingsKeepTheirBounds() {
    QTemporaryDir dir;
    QSettings store(dir.filePath("capto.ini"), QSettings::IniFormat);
    struct Case {
      int scheme, input, gain;
      int wantScheme, wantInput, wantGain;
    } cases[] = {{2, 7, 20, 2, 7, 20}, {3, 8, 21, 0, 0, 20}, {-1, -1, -21, 0, 0, -20}, {1, 6, 7, 1, 6, 7}};
    for (const Case& c : cases) {
      store.setValue("Settings/ColorScheme", c.scheme);
      store.setValue("Input/Input", c.input);
      store.setValue("Settings/Gain", c.gain);
      const Settings s = LoadSettings(store);
      QCOMPARE(s.colorScheme, c.wantScheme);
      QCOMPARE(s.input, c.wantInput);
      QCOMPARE(s.gain, c.wantGain);
    }
    // The password goes back exactly as it was stored.
    store.setValue("Settings/Password", "k#9\x01z");
    Settings s = LoadSettings(store);
    store.remove("Settings/Password");
    SaveSettings(store, s);
    QCOMPARE(store.value("Settings/Password").toString(), QString("k#9\x01z"));
    // Start-up maps inputs 2 and 3 to type 0 (no input sent), Select Input
    // maps them to 1.
    const int startup[] = {0, 0, 0, 0, 1, 0, 2, 2};
    const int selected[] = {0, 0, 1, 1, 1, 0, 2, 2};
    for (int i = 0; i < kInputCount; ++i) {
      QCOMPARE(StartupJacketType(i), startup[i]);
      QCOMPARE(SelectedJacketType(i), selected[i]);
    }
  }

  void StartWithoutServiceSaysSo() {
    client::jacket::JacketOptions options;
    options.port = client::testing::FreePort();
    client::jacket::CJacket61 jacket(client::jacket::JacketProgram::Capto, options);
    client::testing::RecordingPrompts prompts;
    QVERIFY(!OpenJacket(jacket, Settings{}, prompts));
    const auto shown = prompts.Shown_();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(QString::fromStdString(shown[0].text), QString("Unable to initialize the RM-61.  Cannot continue."));
  }

  void StatesButtonsAndKeys() {
    capto::testing::TempDir dir;
    capto::testing::FakeJacket jacket;
    jacket.present = false;
    Rig rig(jacket);
    QCOMPARE(rig.View()->State(), int(kNoModule));
    QCOMPARE(rig.Enabled(), QString("---"));
    QCOMPARE(rig.View()->StatusLines().mid(0, 2),
             QStringList({"No RM-61", "Please attach the RM-61 module"}));
    rig.Shot("capto_state0_no_module");
    jacket.present = true;
    rig.View()->OnPresence(true);
    QCOMPARE(rig.View()->State(), int(kNoFile));
    QCOMPARE(rig.Enabled(), QString("---"));
    rig.Shot("capto_state1_no_file");

    QVERIFY(rig.recorder->Start());
    QVERIFY(rig.frame->NewFile(QString::fromStdString(dir.File("take"))));
    QCOMPARE(rig.recorder->WorkingPath(), dir.File("take.wav"));
    QCOMPARE(rig.View()->State(), int(kStopped));
    // A file of only a header: nothing to play.
    QCOMPARE(rig.Enabled(), QString("R--"));
    QCOMPARE(rig.View()->StatusLines()[1], QString("Tap [Rec] to begin recording"));
    QVERIFY(rig.View()->StatusLines().contains("Length: 00:00:00"));

    rig.Click(kRecButton);
    QCOMPARE(rig.View()->State(), int(kRecording));
    QCOMPARE(rig.View()->Text(kRecButton), QString("Stop"));
    QCOMPARE(rig.Enabled(), QString("RP-"));
    // File commands that recording ignores look disabled in the menu.
    rig.frame->UpdateFileMenu();
    for (int id : {kCmdNew, kCmdOpen, kCmdSaveAs, kCmdErase, kCmdSelectInput}) QVERIFY(!rig.frame->Action(id)->isEnabled());
    // A full-scale block sets the sticky clip flag.
    jacket.a = [](int64_t n) -> int16_t { return n % 2 ? 32767 : -32768; };
    jacket.Feed(8);
    QVERIFY(capto::testing::WaitFor([&] { return rig.recorder->Frames() >= 8 * 2048; }));
    QVERIFY(capto::testing::WaitFor([&] { return rig.recorder->QueuedBytes() == 0; }));
    rig.View()->Tick();
    QVERIFY(rig.recorder->StickyClip() != 0);
    QCOMPARE(rig.View()->Indicator(), QString("OVER"));
    rig.Shot("capto_state3_recording");

    // Pause with nothing queued: 5; Resume: 3 with the clip flags kept.
    rig.Click(kPauseButton);
    QCOMPARE(rig.View()->State(), int(kPausedEmpty));
    QCOMPARE(rig.View()->Text(kPauseButton), QString("Resume"));
    QCOMPARE(rig.View()->StatusLines()[0], QString("Paused"));
    rig.Shot("capto_state5_paused");
    rig.Click(kPauseButton);
    QCOMPARE(rig.View()->State(), int(kRecording));
    QVERIFY(rig.recorder->StickyClip() != 0);

    // Tapping the indicator clears them; the recording goes on.
    harness::Tap(rig.View(), QPoint(480, rig.View()->height() - 44));
    QCOMPARE(rig.recorder->StickyClip(), 0u);
    QVERIFY(rig.recorder->IsRecording());
    rig.Click(kRecButton);
    // The stop is taken with the next block; until then it is writing.
    QCOMPARE(rig.View()->State(), int(kWriting));
    QCOMPARE(rig.Enabled(), QString("R--"));
    QCOMPARE(rig.View()->StatusLines()[0], QString("Writing"));
    jacket.Feed(1);
    QTRY_COMPARE_WITH_TIMEOUT((rig.View()->Tick(), rig.View()->State()), int(kStopped), 5000);
    QCOMPARE(rig.Enabled(), QString("R-Y"));
    QCOMPARE(rig.View()->StatusLines()[1],
             QString("Tap [Rec] to continue recording or [Play] to listen to the recording"));
    rig.Shot("capto_state2_stopped");

    rig.Click(kPlayButton);
    QCOMPARE(rig.View()->State(), int(kPlaying));
    QCOMPARE(rig.Enabled(), QString("-PY"));
    QCOMPARE(rig.View()->Text(kPlayButton), QString("Stop"));
    rig.Click(kPauseButton);
    QCOMPARE(rig.View()->State(), int(kPlayPaused));
    QCOMPARE(rig.View()->Text(kPauseButton), QString("Resume"));
    rig.Shot("capto_state8_playback_paused");
    rig.Click(kPauseButton);
    QCOMPARE(rig.View()->State(), int(kPlaying));
    rig.Click(kPlayButton);
    QCOMPARE(rig.View()->State(), int(kStopped));

    // Losing the module shows state 0; its return the file's state.
    rig.View()->OnPresence(false);
    QCOMPARE(rig.View()->State(), int(kNoModule));
    rig.View()->OnPresence(true);
    QCOMPARE(rig.View()->State(), int(kStopped));

    // Gain keys: +20 at most, -20 at least.
    QCOMPARE(rig.settings.gain, 0);
    QTest::keyClick(rig.frame.get(), Qt::Key_Up);
    QTest::keyClick(rig.frame.get(), Qt::Key_Up);
    QCOMPARE(rig.settings.gain, 20);
    QVERIFY(rig.View()->StatusLines().contains("Gain:  20dB"));
    QTest::keyClick(rig.frame.get(), Qt::Key_PageDown);
    QTest::keyClick(rig.frame.get(), Qt::Key_Left);
    QTest::keyClick(rig.frame.get(), Qt::Key_Down);
    QCOMPARE(rig.settings.gain, -20);
    QVERIFY(rig.View()->StatusLines().contains("Gain: -20dB"));
  }

  void MenusAndDialogs() {
    capto::testing::TempDir dir;
    capto::testing::FakeJacket jacket;
    Rig rig(jacket);
    QVERIFY(rig.recorder->Start());
    // High Pass Filter: the chosen corner is checked and in effect.
    QVERIFY(rig.frame->Action(kCmdHpNone)->isChecked());
    rig.frame->Action(kCmdHp80)->trigger();
    QVERIFY(rig.frame->Action(kCmdHp80)->isChecked());
    QVERIFY(!rig.frame->Action(kCmdHpNone)->isChecked());
    QCOMPARE(rig.recorder->HighPassCorner(), 80);
    QVERIFY(rig.View()->StatusLines().contains("HP Filter: 80 Hz"));

    // Select Input: input 2 sends type 1 to the jacket.
    harness::OnNextModal([](QDialog* d) {
      QCOMPARE(d->objectName(), QString("140"));
      harness::SaveScreenshot(d, "capto_dialog_select_input");
      ui::dialogs::FindControl<QRadioButton>(d, 1012)->setChecked(true);
      d->accept();
    });
    rig.frame->Action(kCmdSelectInput)->trigger();
    QCOMPARE(rig.recorder->Input(), 2);
    QCOMPARE(rig.settings.input, 2);
    QCOMPARE(jacket.lastInputType, 1);
    QVERIFY(rig.View()->StatusLines().contains("Input: RM 2P"));

    // A mono recording, then the stereo input: asked, Cancel keeps all.
    QVERIFY(rig.frame->NewFile(QString::fromStdString(dir.File("mono.wav"))));
    rig.Click(kRecButton);
    jacket.Feed(2);
    QVERIFY(capto::testing::WaitFor([&] { return rig.recorder->Frames() >= 2 * 2048; }));
    rig.Click(kRecButton);
    jacket.Feed(1);
    QTRY_COMPARE_WITH_TIMEOUT((rig.View()->Tick(), rig.View()->State()), int(kStopped), 5000);
    {
      harness::ScriptedPrompter prompter;
      prompter.QueueAnswer(ui::platform::PromptAnswer::Cancel);
      rig.frame->SelectInput(6);
      QCOMPARE(prompter.Shown().size(), size_t(1));
      QVERIFY(prompter.Shown()[0].text.startsWith("The new input selection uses a different number of channels"));
      QCOMPARE(rig.recorder->Input(), 2);
      QVERIFY(rig.recorder->HasWorkingFile());
      // Yes closes the file and asks for a new one; cancelling that dialog
      // abandons the change.
      prompter.QueueAnswer(ui::platform::PromptAnswer::Yes);
      prompter.QueueFile(QString());
      rig.frame->SelectInput(6);
      QCOMPARE(prompter.FileRequests().size(), size_t(1));
      QVERIFY(!rig.recorder->HasWorkingFile());
      QCOMPARE(rig.recorder->Input(), 2);
      QCOMPARE(rig.settings.input, 2);
      QCOMPARE(rig.recorder->Channels(), 1);
      QCOMPARE(jacket.lastInputType, 1);
      QCOMPARE(rig.View()->State(), int(kNoFile));
      // Yes with a new file: the input changes and the new file is stereo.
      QVERIFY(rig.frame->OpenFile(QString::fromStdString(dir.File("mono.wav"))));
      prompter.QueueAnswer(ui::platform::PromptAnswer::Yes);
      prompter.QueueFile(QString::fromStdString(dir.File("stereo")));
      rig.frame->SelectInput(6);
      QCOMPARE(rig.recorder->WorkingPath(), dir.File("stereo.wav"));
      QCOMPARE(rig.recorder->Channels(), 2);
      QCOMPARE(rig.settings.input, 6);
      QCOMPARE(jacket.lastInputType, 2);
      QCOMPARE(rig.View()->State(), int(kStopped));
      // Back to the mono file; No closes it: no working file.
      rig.frame->SelectInput(2);
      QVERIFY(rig.frame->OpenFile(QString::fromStdString(dir.File("mono.wav"))));
      QCOMPARE(rig.recorder->Input(), 2);
      prompter.QueueAnswer(ui::platform::PromptAnswer::No);
      rig.frame->SelectInput(6);
      QCOMPARE(rig.recorder->Input(), 6);
      QVERIFY(!rig.recorder->HasWorkingFile());
      QCOMPARE(rig.View()->State(), int(kNoFile));
      QCOMPARE(jacket.lastInputType, 2);
    }

    // Preferences: sorted schemes carrying their index.
    harness::OnNextModal([](QDialog* d) {
      QCOMPARE(d->objectName(), QString("142"));
      auto* combo = ui::dialogs::FindControl<QComboBox>(d, 1059);
      QCOMPARE(combo->itemText(0), QString("Black with White Text"));
      QCOMPARE(combo->itemText(1), QString("Blue with Yellow Text"));
      QCOMPARE(combo->itemText(2), QString("White with Black Text"));
      harness::SaveScreenshot(d, "capto_dialog_preferences");
      combo->setCurrentIndex(2);
      d->accept();
    });
    rig.frame->Action(kCmdPreferences)->trigger();
    QCOMPARE(rig.settings.colorScheme, 1);
    rig.Shot("capto_scheme1_no_file");

    bool about = false;
    harness::OnNextModal([&](QDialog* d) {
      about = d->windowTitle() == "About Capto" && d->objectName() == "100";
      bool named = false;
      for (QLabel* label : d->findChildren<QLabel*>()) named = named || label->text().startsWith("Capto ");
      about = about && named;
      harness::SaveScreenshot(d, "capto_dialog_about");
      d->accept();
    });
    rig.frame->Action(kCmdAbout)->trigger();
    QVERIFY(about);
    QCOMPARE(AboutJacketText(jacket), QString("RM-61 Revision: \r\nDriver Version: Unknown"));
    jacket.present = false;
    QCOMPARE(AboutJacketText(jacket), QString("RM-61 not present"));
    jacket.present = true;
    bool help = false;
    harness::OnNextModal([&](QDialog* d) {
      help = d->objectName() == "150";
      harness::SaveScreenshot(d, "capto_dialog_help_topics");
      d->accept();
    });
    rig.frame->Action(kCmdHelp)->trigger();
    QVERIFY(help);
  }

  void PausedAndStoppedWhileBuffersAreQueued() {
    capto::testing::TempDir dir;
    capto::testing::FakeJacket jacket;
    Rig rig(jacket);  // threads not started yet: the writer stands still
    QVERIFY(rig.frame->NewFile(QString::fromStdString(dir.File("queued"))));
    rig.Click(kRecButton);
    std::array<int16_t, capto::kBlockFrames> a{}, b{};
    for (int i = 0; i < capto::kBlockFrames; ++i) a[i] = static_cast<int16_t>(i * 5);
    for (int n = 0; n < 32; ++n) rig.recorder->ProcessBlock(a.data(), b.data());
    // Pause with buffers queued: 6 until they are written.
    rig.Click(kPauseButton);
    QCOMPARE(rig.View()->State(), int(kPausedWriting));
    QCOMPARE(rig.Enabled(), QString("RP-"));
    // 32 blocks queued, nothing written yet: the length counts them.
    QVERIFY(rig.View()->StatusLines().contains("Buffer: 128.0 KB"));
    QVERIFY(rig.View()->StatusLines().contains("Length: 00:00:01"));
    rig.View()->Tick();
    QCOMPARE(rig.View()->State(), int(kPausedWriting));
    rig.Shot("capto_state6_paused_writing");
    rig.Click(kPauseButton);
    QCOMPARE(rig.View()->State(), int(kRecording));
    rig.Click(kRecButton);
    QCOMPARE(rig.View()->State(), int(kWriting));
    QCOMPARE(rig.Enabled(), QString("R--"));
    rig.Shot("capto_state4_writing");
    // The writer runs: the queue drains, the stop completes without a
    // block, and the view comes to Stopped.
    QVERIFY(rig.recorder->Start());
    QTRY_COMPARE_WITH_TIMEOUT((rig.View()->Tick(), rig.View()->State()), int(kStopped), 5000);
    QCOMPARE(capto::testing::ReadBytes(dir.File("queued.wav")).size(), size_t(1076 + 32 * 4096));
  }

  void TintFollowsLuminanceAndAlpha() {
    // Tint (200, 100, 50) over the background (10, 20, 30).
    struct Case {
      QRgb source;
      bool tinted;
      QRgb want;
    } cases[] = {
        {qRgba(0, 0, 0, 255), true, qRgb(0, 0, 0)},
        {qRgba(64, 64, 64, 255), true, qRgb(100, 50, 25)},       // r <= 128 scales the tint
        {qRgba(128, 128, 128, 255), true, qRgb(200, 100, 50)},   // the tint itself
        {qRgba(191, 191, 191, 255), true, qRgb(227, 176, 151)},  // blended towards white
        {qRgba(255, 255, 255, 255), true, qRgb(255, 255, 255)},
        {qRgba(255, 0, 0, 255), true, qRgb(118, 59, 29)},        // luminance of red: 76
        {qRgba(128, 128, 128, 0), true, qRgb(10, 20, 30)},       // transparent: the background
        {qRgba(128, 128, 128, 128), true, qRgb(105, 60, 40)},    // half over the background
        {qRgba(30, 60, 90, 255), false, qRgb(30, 60, 90)},       // untinted keeps its colours
        {qRgba(30, 60, 90, 51), false, qRgb(14, 28, 42)},
    };
    for (const Case& c : cases) {
      QImage source(1, 1, QImage::Format_ARGB32);
      source.setPixel(0, 0, c.source);
      const QImage out = TintBitmap(source, QColor(200, 100, 50), QColor(10, 20, 30), c.tinted);
      QCOMPARE(out.format(), QImage::Format_RGB888);
      QCOMPARE(QColor(out.pixel(0, 0)), QColor(c.want));
    }
    QVERIFY(TintBitmap(QImage(), Qt::red, Qt::black).isNull());
    // The faces need a 288 x 96 strip; a failed build leaves what was there.
    Bitmaps bitmaps;
    QVERIFY(BuildBitmaps(ButtonArtwork(), 2, bitmaps));
    QCOMPARE(bitmaps.buttonFaces.size(), QSize(288, 96));
    QCOMPARE(bitmaps.caption, SchemeColour(2, kButtonCaptionRole));
    QVERIFY(!BuildBitmaps(QImage(96, 96, QImage::Format_ARGB32), 0, bitmaps));
    QVERIFY(!BuildBitmaps(QImage(), 0, bitmaps));
    QCOMPARE(bitmaps.buttonFaces.size(), QSize(288, 96));
  }

  void StartUpAndExitInTheirOrder() {
    QTemporaryDir settingsDir;
    QSettings store(settingsDir.filePath("capto.ini"), QSettings::IniFormat);
    AppOptions options;
    options.tickMs = 0;
    options.sound = NullSound();
    {
      // An application that never started writes no settings.
      capto::testing::FakeJacket jacket;
      client::testing::RecordingPrompts prompts;
      CCaptoApp idle(jacket, store, prompts, options);
    }
    QVERIFY(store.allKeys().isEmpty());
    {
      // Artwork that cannot be tinted ends the start-up with its message,
      // before any window or thread.
      capto::testing::FakeJacket jacket;
      client::testing::RecordingPrompts prompts;
      AppOptions bad = options;
      bad.artwork = QImage(96, 96, QImage::Format_ARGB32);
      CCaptoApp app(jacket, store, prompts, bad);
      QVERIFY(!app.InitInstance());
      const auto shown = prompts.Shown_();
      QCOMPARE(shown.size(), size_t(1));
      QCOMPARE(QString::fromStdString(shown[0].text), QString("Initialization failure.  Cannot continue."));
      QVERIFY(app.Frame() == nullptr);
      app.ExitInstance();
      QVERIFY(!jacket.open);
    }

    // Exit while recording: the blocks the capture thread has taken are all
    // written and the header finalised before the file closes.
    capto::testing::TempDir dir;
    store.setValue("Settings/Gain", -20);
    capto::testing::FakeJacket jacket;
    client::testing::RecordingPrompts prompts;
    {
      CCaptoApp app(jacket, store, prompts, options);
      QVERIFY(app.InitInstance());
      QVERIFY(jacket.open);
      QCOMPARE(jacket.gains.at(0), std::make_pair(-20, -20));
      QVERIFY(app.Frame()->isVisible());
      QCOMPARE(app.Frame()->View()->State(), int(kNoFile));
      // The buttons wear the tinted faces of the scheme.
      auto* rec = ui::dialogs::FindControl<ui::dialogs::CBitmapButton>(app.Frame()->View(), kRecButton);
      QVERIFY(rec != nullptr);
      QCOMPARE(rec->Strip().size(), QSize(288, 96));
      QCOMPARE(rec->State(), ui::dialogs::FaceState::Disabled);
      QVERIFY(app.Frame()->NewFile(QString::fromStdString(dir.File("exit.wav"))));
      QTest::mouseClick(rec, Qt::LeftButton);
      QCOMPARE(app.Frame()->View()->State(), int(kRecording));
      QTest::keyClick(app.Frame(), Qt::Key_Up);
      jacket.Feed(6);
      QVERIFY(capto::testing::WaitFor([&] { return app.Recorder()->BlocksSeen() == 6; }));
      app.Frame()->Command(kCmdExit);
      QVERIFY(!app.Frame()->isVisible());
      app.ExitInstance();
      QVERIFY(app.Frame() == nullptr);
      QVERIFY(!jacket.open);
    }
    const auto bytes = capto::testing::ReadBytes(dir.File("exit.wav"));
    QCOMPARE(bytes.size(), size_t(1076 + 6 * 4096));
    QCOMPARE(capto::ReadU32(&bytes[1072]), uint32_t(6 * 4096));
    QCOMPARE(capto::ReadU32(&bytes[4]), uint32_t(1068 + 6 * 4096));
    QCOMPARE(store.value("Settings/Gain").toInt(), 0);
    QVERIFY(prompts.Shown_().empty());
  }

  void RedrawsTheWholeViewEveryFourthTick() {
    capto::testing::TempDir dir;
    capto::testing::FakeJacket jacket;
    Rig rig(jacket);
    QVERIFY(rig.recorder->Start());
    QVERIFY(rig.frame->NewFile(QString::fromStdString(dir.File("ticks"))));
    QApplication::processEvents();
    CCaptoView* view = rig.View();
    PaintLog log(view);
    auto tick = [&] {
      log.painted = QRegion();
      view->Tick();
      QApplication::processEvents();
      return log.painted;
    };
    const QRegion whole(view->rect());
    for (int round = 0; round < 2; ++round) {
      QCOMPARE(tick(), whole);
      for (int i = 0; i < 3; ++i) QCOMPARE(tick(), QRegion(view->StatusRect()));
    }
    // With a clip flag to show, the indicator is redrawn between as well.
    jacket.a = [](int64_t) -> int16_t { return 0; };
    jacket.Feed(1);
    QVERIFY(capto::testing::WaitFor([&] { return rig.recorder->BlocksSeen() == 1; }));
    QCOMPARE(tick(), whole);
    QCOMPARE(view->Indicator(), QString("UNDER"));
    QCOMPARE(tick(), QRegion(view->StatusRect()) + QRegion(view->IndicatorRect()));
  }

  void KeyCode197ReappliesTheGain() {
    capto::testing::FakeJacket jacket;
    Rig rig(jacket);
    QTest::keyClick(rig.frame.get(), Qt::Key_Up);
    QCOMPARE(jacket.gains.back(), std::make_pair(20, 20));
    const size_t before = jacket.gains.size();
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, 0, 197, 0);
    QApplication::sendEvent(rig.frame.get(), &key);
    QCOMPARE(jacket.gains.size(), before + 1);
    QCOMPARE(jacket.gains.back(), std::make_pair(20, 20));
    QCOMPARE(rig.settings.gain, 20);
    // Another native code does nothing to the gain.
    QKeyEvent other(QEvent::KeyPress, 0, Qt::NoModifier, 0, 196, 0);
    QApplication::sendEvent(rig.frame.get(), &other);
    QCOMPARE(jacket.gains.size(), before + 1);
  }

  void DraggingOnThePositionBarSeeks() {
    capto::testing::TempDir dir;
    capto::testing::FakeJacket jacket;
    Rig rig(jacket);
    QVERIFY(rig.recorder->Start());
    constexpr int kFrames = 20 * 64000;  // long enough to be playing throughout
    WriteMonoFile(dir.File("drag.wav"), kFrames);
    QVERIFY(rig.frame->OpenFile(QString::fromStdString(dir.File("drag.wav"))));
    rig.Click(kPlayButton);
    QCOMPARE(rig.View()->State(), int(kPlaying));
    CCaptoView* view = rig.View();
    const QRect bar = view->PositionBar();
    auto expected = [&](int x) {
      return uint64_t{1076} + 2 * (uint64_t{kFrames} * static_cast<uint64_t>(x - bar.left()) / bar.width());
    };
    const int y = bar.center().y();
    const int quarter = bar.left() + bar.width() / 4;
    // Held: paused, and the position follows the pointer.
    SendMouse(view, QEvent::MouseButtonPress, QPoint(quarter, y), Qt::LeftButton);
    QCOMPARE(view->State(), int(kPlayPaused));
    QVERIFY(rig.player->IsPaused());
    QCOMPARE(rig.player->Position(), expected(quarter));
    const int threeQuarters = bar.left() + 3 * bar.width() / 4;
    SendMouse(view, QEvent::MouseMove, QPoint(threeQuarters, y), Qt::LeftButton);
    QCOMPARE(rig.player->Position(), expected(threeQuarters));
    // Past the end of the bar the position stops at the end.
    SendMouse(view, QEvent::MouseMove, QPoint(bar.right() + 50, y + 30), Qt::LeftButton);
    QCOMPARE(rig.player->Position(), uint64_t{1076} + 2u * kFrames);
    SendMouse(view, QEvent::MouseMove, QPoint(threeQuarters, y), Qt::LeftButton);
    rig.Shot("capto_dragging_position_bar");
    // Released: playing again from there.
    SendMouse(view, QEvent::MouseButtonRelease, QPoint(threeQuarters, y), Qt::NoButton);
    QCOMPARE(view->State(), int(kPlaying));
    QVERIFY(!rig.player->IsPaused());
    QVERIFY(capto::testing::WaitFor([&] { return rig.player->Position() > expected(threeQuarters); }));
    QVERIFY(rig.player->Position() < expected(threeQuarters) + 2u * 64000 * 5);
    // From a paused playback a tap seeks and leaves it paused.
    rig.Click(kPauseButton);
    QCOMPARE(view->State(), int(kPlayPaused));
    harness::Tap(view, QPoint(quarter, y));
    QCOMPARE(view->State(), int(kPlayPaused));
    QVERIFY(rig.player->IsPaused());
    QCOMPARE(rig.player->Position(), expected(quarter));
    rig.Click(kPlayButton);
    QCOMPARE(view->State(), int(kStopped));
  }

  void StopWithTheModuleAwayFinishesWriting() {
    // The virtual module, its firmware already running so that it comes up
    // at once, leaves the bus a few seconds after the service starts (the
    // fault's time counts from the service's start).
    constexpr int kUnplugAtS = 5;
    const std::filesystem::path scene = std::filesystem::temp_directory_path() /
                                        ("capto-unplug-" + std::to_string(::getpid()) + ".scene");
    std::ofstream(scene) << "firmware running\nmic both: pink 70 dB\nat " << kUnplugAtS << " s: unplug for 4 s\n";
    QTemporaryDir dir;
    const int port = client::testing::FreePort();
    const auto start = std::chrono::steady_clock::now();
    client::testing::QmgrProcess service(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scene.string(), port);
    QVERIFY(service.WaitForModule());
    client::jacket::JacketOptions options;
    options.port = port;
    client::jacket::CJacket61 jacket(client::jacket::JacketProgram::Capto, options);
    client::testing::RecordingPrompts openPrompts;
    QVERIFY(OpenJacket(jacket, Settings{}, openPrompts));
    {
      Rig rig(jacket);
      QTRY_VERIFY_WITH_TIMEOUT(jacket.IsPresent(), 20000);
      rig.View()->OnPresence(true);
      QVERIFY(rig.recorder->Start());
      QVERIFY(rig.frame->NewFile(dir.filePath("away.wav")));
      rig.Click(kRecButton);
      QVERIFY(rig.recorder->IsRecording());
      qInfo("recording %.1f s after the service's start",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kUnplugAtS * 1000 - 1500)) {
        std::filesystem::remove(scene);
        QSKIP("the module came up too late to record before it leaves");
      }
      // Blocks stop when the module goes.
      uint64_t seen = rig.recorder->BlocksSeen();
      auto still = std::chrono::steady_clock::now();
      QTRY_VERIFY_WITH_TIMEOUT(
          [&] {
            const uint64_t now = rig.recorder->BlocksSeen();
            if (now != seen) {
              seen = now;
              still = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - still > std::chrono::milliseconds(400);
          }(),
          15000);
      std::filesystem::remove(scene);
      QVERIFY(rig.recorder->Frames() > 0);
      rig.Click(kRecButton);
      QCOMPARE(rig.View()->State(), int(kWriting));
      // No block takes the stop: the engine completes it and the view
      // follows, with the module still away.
      QTRY_COMPARE_WITH_TIMEOUT((rig.View()->Tick(), rig.View()->State()), int(kStopped), 5000);
      QCOMPARE(rig.recorder->BlocksSeen(), seen);
      const uint64_t end = rig.recorder->WritePosition();
      const auto bytes = capto::testing::ReadBytes(dir.filePath("away.wav").toStdString());
      QCOMPARE(bytes.size(), size_t(end));
      QCOMPARE(uint64_t{capto::ReadU32(&bytes[1072])}, end - 1076);
      QCOMPARE(rig.recorder->Frames(), (end - 1076) / 2);
    }
    jacket.Close();
  }

  void RecordsAndPlaysFromTheVirtualModule() {
    QTemporaryDir dir;
    const int port = client::testing::FreePort();
    client::testing::QmgrProcess service(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, "", port);
    QVERIFY(service.WaitForModule());
    client::jacket::JacketOptions options;
    options.port = port;
    client::jacket::CJacket61 jacket(client::jacket::JacketProgram::Capto, options);
    client::testing::RecordingPrompts openPrompts;
    QVERIFY(OpenJacket(jacket, Settings{}, openPrompts));
    {
      Rig rig(jacket);
      QTRY_VERIFY_WITH_TIMEOUT(jacket.IsPresent(), 20000);
      rig.View()->OnPresence(true);
      QVERIFY(rig.recorder->Start());
      QVERIFY(rig.frame->NewFile(dir.filePath("live.wav")));
      rig.Click(kRecButton);
      QCOMPARE(rig.View()->State(), int(kRecording));
      QTRY_VERIFY_WITH_TIMEOUT(rig.recorder->Frames() >= 32000, 20000);
      rig.View()->Tick();
      rig.Shot("capto_live_recording");
      rig.Click(kRecButton);
      QTRY_COMPARE_WITH_TIMEOUT((rig.View()->Tick(), rig.View()->State()), int(kStopped), 10000);
      QVERIFY(rig.View()->StatusLines().contains("Input: RM61M"));
      QVERIFY(rig.recorder->PeakA() > 0);
      rig.Click(kPlayButton);
      QCOMPARE(rig.View()->State(), int(kPlaying));
      rig.View()->Tick();
      rig.Shot("capto_state7_playing");
      // The module's own words in the About box.
      const QString about = AboutJacketText(jacket);
      QVERIFY2(about.startsWith("RM-61 Revision: ") && about.contains("\r\nDriver Version: 1.6.527 ("),
               qPrintable(about));
      // The null device plays in real time: the end stops it by itself.
      QTRY_COMPARE_WITH_TIMEOUT((rig.View()->Tick(), rig.View()->State()), int(kStopped), 20000);
    }
    jacket.Close();
  }
};

QTEST_MAIN(CaptoWindowTest)
#include "capto_window_test.moc"
