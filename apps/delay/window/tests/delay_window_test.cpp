// The delay finder's window offscreen: the page idle, measuring and after an
// error with no service; a measurement done against the virtual module at
// 3.45 m; the About box. Screenshots of each into the build folder.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>

#include <QTemporaryDir>

#include <cmath>
#include <memory>

#include "apps/delay/delay_app.h"
#include "apps/delay/window/delay_window.h"
#include "client/testing/qmgr_process.h"
#include "ui/platform/engine_prompts.h"
#include "ui/platform/testing/gui_harness.h"

using namespace apps::delay;
using namespace apps::delay::window;
namespace harness = ui::platform::testing;

namespace {

// For kStart {17, 287, 177, 414} this gives (97, 350), inside the button.
QPoint Centre(const ui::skin::SkinRect& r) {
  return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Objects are built in dependency order: prompts, then the app using them, then the frame using
// the app. The frame ticks every 200 ms by default, so the page updates on its own.
struct Rig {
  std::unique_ptr<ui::platform::EnginePrompts> prompts;
  std::unique_ptr<CDelayApp> app;
  std::unique_ptr<CMainFrame> frame;
  Rig(const EngineOptions& options) {
    prompts = std::make_unique<ui::platform::EnginePrompts>(qApp);
    app = std::make_unique<CDelayApp>(*prompts, options);
    frame = std::make_unique<CMainFrame>(*app);
    prompts->SetParent(frame.get());
    frame->show();
  }
  // Resetting the frame joins any measurement through its destructor before acquisition stops. The
  // app and prompts are then destroyed in reverse member order.
  ~Rig() {
    frame.reset();
    app->StopAcquisition();
  }
  QString Text(int id) { return frame->View()->TextControl(id)->Text(); }
  void Shot(const QString& name) { QVERIFY(!harness::SaveScreenshot(frame.get(), name).isEmpty()); }
};

}  // namespace

class DelayWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void IdleMeasuringAndError() {
    EngineOptions options;
    // Nothing listens on a free port, so the app finds no service. The null sound device plays
    // nothing.
    options.port = client::testing::FreePort();
    options.device = [] { return ui::soundout::MakeDevice(ui::soundout::Backend::kNull); };
    Rig rig(options);
    QCOMPARE(rig.frame->size(), QSize(800, 480));
    QCOMPARE(rig.Text(layout::kStartText), QString("Start"));
    QCOMPARE(rig.Text(layout::kStatusText), QString(""));
    QCOMPARE(rig.Text(layout::kMillisecondsText), QString("Milliseconds: 0.0"));
    QCOMPARE(rig.Text(layout::kFeetText), QString("Feet: 0.00"));
    QCOMPARE(rig.Text(layout::kMetresText), QString("Meters: 0.00"));
    QCOMPARE(rig.frame->View()->TextControl(layout::kMetresText)->Color(), QColor(128, 128, 128));
    rig.Shot("delay_page_idle");

    harness::Tap(rig.frame->View(), Centre(layout::kStart));
    // The window stays live while it measures: the page shows it.
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text(layout::kStatusText), QString("Measuring"), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text(layout::kStartText), QString("Stop"), 2000);
    QVERIFY(rig.app->Busy());
    rig.Shot("delay_page_measuring");
    // A second press while measuring does nothing.
    harness::Tap(rig.frame->View(), Centre(layout::kStart));
    // Calling Measure directly returns false while the first measurement is still running.
    QVERIFY(!rig.app->Measure());

    // With no service the measurement ends in the error. The 10 s timeout covers the measurement
    // and the ticks that follow it.
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text(layout::kStatusText), QString("Error - Increase Volume"),
                              10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.Text(layout::kStartText), QString("Start"), 2000);
    QCOMPARE(rig.Text(layout::kMillisecondsText), QString("Milliseconds: 0.0"));
    rig.Shot("delay_page_error");
  }

  void AboutBox() {
    EngineOptions options;
    options.port = client::testing::FreePort();
    options.device = [] { return ui::soundout::MakeDevice(ui::soundout::Backend::kNull); };
    Rig rig(options);
    bool seen = false;
    // The handler runs once the dialog is open under exec and accepts it, so exec returns and
    // OnAbout can finish.
    harness::OnNextModal([&](QDialog* d) {
      seen = d->windowTitle() == "About delay" && d->objectName() == "100";
      const auto labels = d->findChildren<QLabel*>();
      bool module = false;
      for (QLabel* label : labels) {
        if (label->text().contains("Queue Manager Service is not running")) module = true;
      }
      seen = seen && module;
      harness::SaveScreenshot(d, "delay_dialog_about");
      d->accept();
    });
    rig.frame->OnAbout();
    QVERIFY(seen);
  }

  void DoneAgainstTheVirtualModule() {
    QTemporaryDir dir;
    QFile scene(dir.filePath("path.scene"));
    QVERIFY(scene.open(QIODevice::WriteOnly));
    // The scene places the microphone path at 3.45 m and loops the electrical channel back.
    scene.write("mic 1: loopback speaker 94 dB at 3.45 m\nline 2: loopback electrical 0.1 V\n");
    scene.close();
    const std::string socket = dir.filePath("sim.sock").toStdString();
    // The variable is set before the service starts so the spawned process inherits the socket
    // path.
    qputenv("RM61_SIM_SOCKET", QByteArray::fromStdString(socket));
    const int port = client::testing::FreePort();
    client::testing::QmgrProcess service(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE,
                                         scene.fileName().toStdString(), port);
    QVERIFY(service.WaitForModule());
    EngineOptions options;
    options.port = port;
    // socket is captured by value, so the factory stays valid after this scope.
    options.device = [socket] { return ui::soundout::MakeLoopbackDevice(socket); };
    Rig rig(options);
    rig.app->StartAcquisition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.app->Acquiring(), 20000);
    // Up to three presses: on a loaded machine a pulse can miss the
    // recorded second, which the page reports as the error.
    for (int press = 0; press < 3 && rig.Text(layout::kStatusText) != "Done"; ++press) {
      harness::Tap(rig.frame->View(), Centre(layout::kStart));
      QTRY_VERIFY_WITH_TIMEOUT(rig.app->Busy(), 2000);
      QTRY_VERIFY_WITH_TIMEOUT(!rig.app->Busy(), 10000);
      // A direct Tick refreshes the status at once, so the loop condition reads this press's
      // result.
      rig.frame->View()->Tick();
    }
    QCOMPARE(rig.Text(layout::kStatusText), QString("Done"));
    // The path is 640.07 frames long and the onset method is good to one
    // frame (15.6 us: 0.02 ft, 0.005 m), so the last digit may move by one.
    const auto value = [&rig](int id, const QString& label) {
      const QString text = rig.Text(id);
      // A missing label returns -1, which fails the tolerance checks below.
      if (!text.startsWith(label)) return -1.0;
      return text.mid(label.size()).toDouble();
    };
    QCOMPARE(rig.Text(layout::kMillisecondsText), QString("Milliseconds: 10.0"));
    QVERIFY2(std::abs(value(layout::kFeetText, "Feet: ") - 11.32) <= 0.021,
             qPrintable(rig.Text(layout::kFeetText)));
    QVERIFY2(std::abs(value(layout::kMetresText, "Meters: ") - 3.45) <= 0.011,
             qPrintable(rig.Text(layout::kMetresText)));
    rig.Shot("delay_page_done");
    qunsetenv("RM61_SIM_SOCKET");
  }
};

QTEST_MAIN(DelayWindowTest)
#include "delay_window_test.moc"
