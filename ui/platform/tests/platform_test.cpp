// Tests of the platform layer: BMP bytes, file-dialog rules through the
// scripted prompter, the keyboard process, the display check, message boxes.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <thread>

#include "ui/platform/bmp.h"
#include "ui/platform/display.h"
#include "ui/platform/engine_prompts.h"
#include "ui/platform/presence_relay.h"
#include "ui/platform/keyboard.h"
#include "ui/platform/program.h"
#include "ui/platform/prompts.h"
#include "ui/platform/testing/gui_harness.h"
#include "ui/platform/testing/scripted_prompter.h"

using namespace ui::platform;

namespace {

// A jacket whose presence changes the test makes.
class StubJacket final : public client::jacket::CJacket {
 public:
  void Change(bool present) { NotifyPresence(present); }
  bool Open() override { return true; }
  void Close() override {}
  bool IsPresent() override { return false; }
  void SetGain(int, int) override {}
  void SetInput(int, uint8_t) override {}
  void SetStreaming(bool, bool, bool, int, int) override {}
  int GetSampleRate() override { return 64000; }
  int Read(void*, void*, int) override { return 0; }
  bool GetBuildTag(std::string&) override { return false; }
  bool GetDriverInfo(client::jacket::DriverInfo&) override { return false; }
  bool ReadPage(int, uint8_t*) override { return false; }
  bool WritePage(int, const uint8_t*) override { return false; }
  bool GetVersionString(std::string&) override { return false; }
};

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

class PlatformTest : public QObject {
  Q_OBJECT

 private slots:
  void BmpRowsArePaddedToFourBytesAndStoredBottomUp() {
    // Widths 1..5 cover every padding (3, 2, 1, 0 bytes).
    for (int width = 1; width <= 5; ++width) {
      QImage image(width, 2, QImage::Format_RGB32);
      image.fill(QColor(0, 0, 0));
      image.setPixelColor(0, 0, QColor(10, 20, 30));       // top-left
      image.setPixelColor(width - 1, 1, QColor(40, 50, 60));  // bottom-right
      const std::vector<uint8_t> b = EncodeBmp24(image);
      const uint32_t row = static_cast<uint32_t>((3 * width + 3) / 4 * 4);
      QCOMPARE(row % 4, 0u);
      QCOMPARE(b.size(), static_cast<size_t>(54 + 2 * row));
      QCOMPARE(b[0], uint8_t('B'));
      QCOMPARE(b[1], uint8_t('M'));
      QCOMPARE(U32(b, 2), 54 + 2 * row);     // file size
      QCOMPARE(U32(b, 10), 54u);             // pixel offset
      QCOMPARE(U32(b, 14), 40u);             // information header size
      QCOMPARE(U32(b, 18), uint32_t(width));
      QCOMPARE(U32(b, 22), 2u);              // positive: bottom-up
      QCOMPARE(b[26] | b[27] << 8, 1);       // planes
      QCOMPARE(b[28] | b[29] << 8, 24);      // bits
      QCOMPARE(U32(b, 30), 0u);              // no compression
      QCOMPARE(U32(b, 34), 2 * row);         // image size, padded rows
      QCOMPARE(U32(b, 38), 3780u);
      QCOMPARE(U32(b, 42), 3780u);
      // First stored row is the bottom one; blue, green, red.
      const size_t bottomRight = 54 + 3 * (width - 1);
      QCOMPARE(b[bottomRight], uint8_t(60));
      QCOMPARE(b[bottomRight + 2], uint8_t(40));
      QCOMPARE(b[54 + row], uint8_t(30));
      QCOMPARE(b[54 + row + 2], uint8_t(10));
      for (uint32_t pad = 3 * width; pad < row; ++pad) QCOMPARE(b[54 + pad], uint8_t(0));
    }
  }

  void BmpWidthRoundedUpToFourPixelsForCaptures() {
    QImage image(798, 3, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QImage padded = PadWidthToFour(image);
    QCOMPARE(padded.width(), 800);
    QCOMPARE(padded.pixelColor(797, 0), QColor(Qt::white));
    QCOMPARE(padded.pixelColor(798, 0), QColor(Qt::black));
    QCOMPARE(EncodeBmp24(padded).size(), size_t(54 + 3 * 800 * 3));
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.bmp");
    QVERIFY(WriteBmp24(path, padded));
    QCOMPARE(QFile(path).size(), qint64(54 + 3 * 800 * 3));
    QVERIFY(!WriteBmp24(dir.filePath("missing/capture.bmp"), padded));
  }

  void WindowsFiltersBecomeNameFilters() {
    QCOMPARE(NameFilters("LEQ Files (*.leq)|*.leq|All Files (*.*)|*.*||"),
             QStringList({"LEQ Files (*.leq)", "All Files (*.*)"}));
    QCOMPARE(NameFilters("Bitmaps|*.bmp;*.dib||"), QStringList({"Bitmaps (*.bmp *.dib)"}));
    QCOMPARE(NameFilters(""), QStringList());
    QCOMPARE(WithDefaultSuffix("/tmp/job", "leq"), QString("/tmp/job.leq"));
    QCOMPARE(WithDefaultSuffix("/tmp/job.dat", "leq"), QString("/tmp/job.dat"));
    QCOMPARE(WithDefaultSuffix("/tmp/a.b/job", "leq"), QString("/tmp/a.b/job.leq"));
  }

  void SaveDialogAddsSuffixAndAsksBeforeReplacing() {
    QTemporaryDir dir;
    QFile existing(dir.filePath("old.leq"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();
    testing::ScriptedPrompter prompts;
    const FileDialogRequest request{"Save As", "LEQ Files (*.leq)|*.leq||", "leq", dir.path()};

    prompts.QueueFile(dir.filePath("new"));
    QCOMPARE(ChooseSaveFile(nullptr, request), dir.filePath("new.leq"));
    QCOMPARE(int(prompts.Shown().size()), 0);

    // No to the overwrite question shows the dialog again; Yes takes the name.
    prompts.QueueFile(dir.filePath("old"));
    prompts.QueueAnswer(PromptAnswer::No);
    prompts.QueueFile(dir.filePath("old"));
    prompts.QueueAnswer(PromptAnswer::Yes);
    QCOMPARE(ChooseSaveFile(nullptr, request), dir.filePath("old.leq"));
    QCOMPARE(int(prompts.Shown().size()), 2);
    QCOMPARE(prompts.Shown()[0].text, QString("old.leq already exists.\nDo you want to replace it?"));
    QCOMPARE(prompts.Shown()[0].caption, QString("Save As"));
    QCOMPARE(int(prompts.FileRequests().size()), 3);

    prompts.QueueFile("");  // cancelled
    QCOMPARE(ChooseSaveFile(nullptr, request), QString());
  }

  void ScriptedPrompterMarksQuestionsNobodyAnswered() {
    testing::ScriptedPrompter prompts;
    Tell(nullptr, "Hardware Error", "RM61 Jacket is not present");
    QCOMPARE(Ask(nullptr, "Calibrate", "Continue?", PromptButtons::YesNo), PromptAnswer::No);
    QCOMPARE(prompts.Unanswered(), 1);
    QCOMPARE(prompts.Texts(), QStringList({"RM61 Jacket is not present", "Continue?"}));
  }

  void EnginePromptsQueueMessagesFromOtherThreadsToTheWindowThread() {
    testing::ScriptedPrompter prompts;
    EnginePrompts engine(qApp);
    auto window = std::make_unique<QWidget>();
    engine.SetParent(window.get());
    // A worker reports while the window goes away on this thread: nothing is
    // shown on the worker, and every message arrives here once.
    std::thread worker([&] {
      for (int i = 0; i < 50; ++i) engine.Message("Level " + std::to_string(i), "Notice");
    });
    window.reset();
    engine.SetParent(nullptr);
    worker.join();
    QCOMPARE(int(prompts.Shown().size()), 0);
    QTRY_COMPARE(int(prompts.Shown().size()), 50);
    QCOMPARE(prompts.Shown().front().caption, QString("Notice"));
    QCOMPARE(prompts.Shown().back().text, QString("Level 49"));

    // A question from a worker waits for the answer given on this thread.
    prompts.QueueAnswer(PromptAnswer::Yes);
    bool answer = false;
    std::atomic<bool> done{false};
    std::thread asker([&] {
      answer = engine.Question("Continue?", "TWA Settings");
      done = true;
    });
    QTRY_VERIFY(done.load());
    asker.join();
    QVERIFY(answer);
    // On this thread it asks at once.
    QVERIFY(!engine.Question("Continue?", "Calibrate"));
    QCOMPARE(prompts.Unanswered(), 1);
  }

  void PresenceChangesArriveOnTheWindowThreadInOrder() {
    StubJacket jacket;
    std::vector<bool> seen;
    std::vector<bool> onGuiThread;
    {
      PresenceRelay relay(jacket, qApp, [&](bool present) {
        seen.push_back(present);
        onGuiThread.push_back(QThread::currentThread() == qApp->thread());
      });
      std::thread status([&] {
        jacket.Change(false);
        jacket.Change(true);
      });
      status.join();
      QVERIFY(seen.empty());  // queued, not called on the status thread
      QTRY_COMPARE(int(seen.size()), 2);
      QCOMPARE(seen, (std::vector<bool>{false, true}));
      QCOMPARE(onGuiThread, (std::vector<bool>{true, true}));
      jacket.Change(false);  // still queued when the relay goes
    }
    QCoreApplication::processEvents();
    QCOMPARE(int(seen.size()), 2);
    jacket.Change(true);  // no relay: nobody is called
    QCoreApplication::processEvents();
    QCOMPARE(int(seen.size()), 2);
  }

  void QtMessageBoxShowsCaptionTextAndButtons() {
    QString title, text;
    int buttons = 0;
    testing::OnNextModal([&](QDialog* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      QVERIFY(box != nullptr);
      title = box->windowTitle();
      text = box->text();
      buttons = int(box->buttons().size());
      box->button(QMessageBox::No)->click();
    });
    QtPrompter qt;
    const PromptAnswer answer =
        qt.Ask(nullptr, "TWA Settings", "Changing the TWA settings will reset the run.  Continue ?",
               PromptButtons::YesNoCancel, PromptIcon::Question);
    QCOMPARE(answer, PromptAnswer::No);
    QCOMPARE(title, QString("TWA Settings"));
    QCOMPARE(text, QString("Changing the TWA settings will reset the run.  Continue ?"));
    QCOMPARE(buttons, 3);
  }

  void KeyboardStartsAndEndsItsProcess() {
    OnScreenKeyboard keyboard("sleep 30");
    {
      KeyboardScope scope(keyboard, true);
      QVERIFY(keyboard.Running());
    }
    QVERIFY(!keyboard.Running());
    {
      KeyboardScope scope(keyboard, false);
      QVERIFY(!keyboard.Running());
    }
    OnScreenKeyboard missing("/nonexistent/keyboard --flag");
    QVERIFY(!missing.Start());
    QVERIFY(!missing.Running());
    missing.Stop();
  }

  void NoDisplayIsReportedInOneLine() {
    const QByteArray qpa = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    std::string why;
    const bool none = !DisplayAvailable(&why);
    qputenv("DISPLAY", ":5");
    const bool withX = DisplayAvailable();
    qunsetenv("DISPLAY");
    if (!qpa.isEmpty()) qputenv("QT_QPA_PLATFORM", qpa);
    if (!display.isEmpty()) qputenv("DISPLAY", display);
    if (!wayland.isEmpty()) qputenv("WAYLAND_DISPLAY", wayland);
    QVERIFY(none);
    QVERIFY(withX);
    QVERIFY(!why.empty());
    QVERIFY(why.find('\n') == std::string::npos);
  }

  void ProgramWithoutADisplayIsNotReady() {
    const QByteArray qpa = qgetenv("QT_QPA_PLATFORM");
    qunsetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    int argc = 1;
    char name[] = "probe";
    char* argv[] = {name, nullptr};
    bool ready = true;
    int status = 0;
    {
      CProgram program(argc, argv, {.command = "probe", .name = "Probe"});
      ready = program.Ready();
      status = program.ExitStatus();
    }
    qputenv("QT_QPA_PLATFORM", qpa);
    if (!display.isEmpty()) qputenv("DISPLAY", display);
    if (!wayland.isEmpty()) qputenv("WAYLAND_DISPLAY", wayland);
    QVERIFY(!ready);
    QCOMPARE(status, 1);
  }

  void SecondInstanceAsksTheFirstToComeForward() {
    const QString key = QString("guard test %1").arg(QCoreApplication::applicationPid());
    int calls = 0;
    {
      CInstanceGuard first(key);
      first.SetOnAnotherStart([&calls]() { ++calls; });
      QVERIFY(first.Acquire());
      QVERIFY(first.Held());
      CInstanceGuard second(key);
      QVERIFY(!second.Acquire());
      QVERIFY(!second.Held());
      QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
      CInstanceGuard third(key);
      QVERIFY(!third.Acquire());
      QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 10000);
    }
    // Once the first is gone the key is free again.
    CInstanceGuard later(key);
    QVERIFY(later.Acquire());
  }
};

QTEST_MAIN(PlatformTest)
#include "platform_test.moc"
