// Ohmra's window offscreen: the page, keys, units, the calibration dialog,
// the screen capture, and the page measuring a loudspeaker model on the
// virtual module through the loopback sound output.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>

#include "apps/ohmra/window/ohmra_window.h"
#include "client/testing/qmgr_process.h"
#include "ui/platform/bmp.h"
#include "ui/platform/testing/gui_harness.h"
#include "ui/platform/testing/scripted_prompter.h"
#include "ui/soundout/sound_device.h"

using namespace apps::ohmra;
using namespace apps::ohmra::window;
using ui::platform::testing::SaveScreenshot;

namespace {

EngineOptions QuietOptions() {
  EngineOptions options;
  options.soundFactory = [] { return ui::soundout::MakeDevice(ui::soundout::Backend::kNull); };
  options.port = client::testing::FreePort();  // nobody listens
  return options;
}

QString TextOf(COhmraView* view, int id) {
  return static_cast<ui::skin::CSkinText*>(view->Control(id))->Text();
}

uint32_t U32(const std::vector<uint8_t>& b, int at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

class OhmraWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void MenusKeysAndUnits() {
    client::StderrPrompts prompts("ohmra");
    COhmraApp app(prompts, OhmraSettings{}, QuietOptions());
    CMainFrame frame(app, 0);
    frame.show();
    COhmraView* view = frame.View();
    QVERIFY(!frame.IndexAction()->isEnabled());
    QVERIFY(frame.UnitAction(0)->isChecked());
    view->Tick();
    QCOMPARE(TextOf(view, kStartTextId), QString("Start"));
    QCOMPARE(TextOf(view, kFrequencyBase + 0), QString("10.4 Hz"));  // band 10
    QCOMPARE(view->Chart()->Y1(), 240.0);
    QCOMPARE(view->Chart()->Y0(), -40.0);

    // Up four times reaches index 8; once more changes nothing.
    for (int i = 0; i < 5; ++i) QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(view->Chart()->Y1(), 6000.0);
    frame.UnitAction(1)->trigger();
    QVERIFY(frame.UnitAction(1)->isChecked() && !frame.UnitAction(0)->isChecked());
    QCOMPARE(view->Chart()->Y1(), 2400.0);
    QCOMPARE(view->Chart()->Y0(), -400.0);
    SaveScreenshot(&frame, "ohmra-watts-us");
    frame.UnitAction(2)->trigger();
    QCOMPARE(view->Chart()->Y1(), 6000.0);
    SaveScreenshot(&frame, "ohmra-watts-eu");
    frame.UnitAction(0)->trigger();

    // Arrows move the active cursor, clamped; a press on the chart puts it there.
    QTest::keyClick(view, Qt::Key_Right);
    QCOMPARE(app.CursorBand(0), 11);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(300, 360));  // cursor 1 button
    QCOMPARE(app.ActiveCursor(), 0);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(470, 360));  // cursor 2 button
    QCOMPARE(app.ActiveCursor(), 1);
    QTest::mousePress(view->Chart(), Qt::LeftButton, {}, QPoint(view->Chart()->width() - 1, 50));
    QTest::mouseRelease(view->Chart(), Qt::LeftButton, {}, QPoint(view->Chart()->width() - 1, 50));
    QCOMPARE(app.CursorBand(1), 143);
    QTest::keyClick(view, Qt::Key_Right);
    QCOMPARE(app.CursorBand(1), 143);
    view->Tick();
    QCOMPARE(TextOf(view, kFrequencyBase + 1), QString("22.6 kHz"));
    QCOMPARE(static_cast<ui::skin::CSkinText*>(view->Control(kValueBase + 1))->Color(), QColor(255, 255, 70));
    QCOMPARE(static_cast<ui::skin::CSkinText*>(view->Control(kValueBase + 0))->Color(), QColor(Qt::black));
    SaveScreenshot(&frame, "ohmra-ohms");
  }

  void CalibrationDialog() {
    client::StderrPrompts prompts("ohmra");
    COhmraApp app(prompts, OhmraSettings{}, QuietOptions());
    CMainFrame frame(app, 0);
    frame.show();
    bool checked = false;
    ui::platform::testing::OnNextModal([&](QDialog* dialog) {
      QCOMPARE(dialog->objectName(), QString("165"));
      QCOMPARE(dialog->windowTitle(), QString("Calibrate"));
      QVERIFY(app.Measuring());
      bool labelFound = false;
      for (QLabel* label : dialog->findChildren<QLabel*>()) labelFound |= label->text() == "Known Impedance:";
      QVERIFY(labelFound);
      QCOMPARE(dialog->findChild<QLabel*>("1018")->text(), QString("499.000"));
      QCOMPARE(dialog->findChild<QLineEdit*>("1017")->text(), QString("0"));
      dialog->findChild<QLineEdit*>("1017")->setText("330");
      dialog->findChild<QPushButton*>("1016")->click();  // Manual
      QCOMPARE(dialog->findChild<QLabel*>("1018")->text(), QString("330.000"));
      SaveScreenshot(&frame, dialog, "ohmra-calibrate");
      checked = true;
      dialog->findChild<QPushButton*>("IDOK")->click();
    });
    frame.OnCalibrate();
    QVERIFY(checked);
    QCOMPARE(app.Reference(), 330.0f);
    QVERIFY(!app.Measuring());  // the dialog started it: it ends with the dialog
    app.SetMeasuring(false);
  }

  void CaptureBmpLayout() {
    // A window 803 pixels wide: the bitmap is 804 wide, its last column black.
    QImage window(803, 10, QImage::Format_RGB888);
    window.fill(QColor(200, 100, 50));
    const QImage padded = ui::platform::PadWidthToFour(window);
    QCOMPARE(padded.width(), 804);
    const std::vector<uint8_t> bmp = ui::platform::EncodeBmp24(padded);
    QCOMPARE(int(bmp.size()), 54 + 3 * 804 * 10);
    QCOMPARE(bmp[0], uint8_t('B'));
    QCOMPARE(U32(bmp, 2), uint32_t(54 + 3 * 804 * 10));
    QCOMPARE(U32(bmp, 10), 54u);
    QCOMPARE(U32(bmp, 18), 804u);
    QCOMPARE(U32(bmp, 22), 10u);
    QCOMPARE(U32(bmp, 34), uint32_t(3 * 804 * 10));
    QCOMPARE(U32(bmp, 38), 3780u);
    for (int row = 0; row < 10; ++row) {
      const int last = 54 + row * 3 * 804 + 3 * 803;
      QCOMPARE(bmp[last] | bmp[last + 1] | bmp[last + 2], 0);
      QCOMPARE(bmp[last - 3], uint8_t(50));  // blue of the last real column
    }

    // The menu's capture writes the window; one that cannot be created is said.
    client::StderrPrompts prompts("ohmra");
    COhmraApp app(prompts, OhmraSettings{}, QuietOptions());
    CMainFrame frame(app, 0);
    frame.show();
    QTemporaryDir dir;
    ui::platform::testing::ScriptedPrompter prompter;
    prompter.QueueFile(dir.filePath("capture.bmp"));
    frame.OnCapture();
    QVERIFY(QFile::exists(dir.filePath("capture.bmp")));
    QCOMPARE(prompter.FileRequests().at(0).defaultSuffix, QString("bmp"));
    QCOMPARE(QFile(dir.filePath("capture.bmp")).size(), qint64(54 + 3 * ((frame.width() + 3) / 4 * 4) * frame.height()));
    prompter.QueueFile(dir.filePath("no/such/folder/capture.bmp"));
    frame.OnCapture();
    QCOMPARE(prompter.Shown().size(), size_t(1));
    QVERIFY(prompter.Texts().at(0).contains("could not be created"));
  }

  void MeasuresALoudspeakerModel() {
    QTemporaryDir dir;
    const QString scene = dir.filePath("speaker.scene");
    QFile file(scene);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("firmware running\n"
               "input 0x0990 channel 1: loopback electrical 0.15 V\n"
               "input 0x0990 channel 2: loopback load speaker re 6 ohm le 0.5 mH fs 50 Hz qes 0.4 qms 4 "
               "ref 499 ohm 0.15 V\n");
    file.close();
    ::setenv("RM61_SIM_SOCKET", dir.filePath("sim.sock").toLocal8Bit().constData(), 1);
    ::setenv("RM61_SOUND", "loopback", 1);
    const int port = client::testing::FreePort();
    client::testing::QmgrProcess service(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scene.toStdString(), port);
    QVERIFY(service.WaitForModule());
    client::StderrPrompts prompts("ohmra");
    EngineOptions options;
    options.port = port;
    OhmraSettings settings;
    settings.cursors = {37, 89, 137};  // resonance, 1 kHz, 16 kHz
    COhmraApp app(prompts, settings, options);
    CMainFrame frame(app, 300);
    frame.show();
    app.StartAcquisition();
    QTest::mouseClick(frame.View(), Qt::LeftButton, {}, QPoint(90, 350));  // Start
    QVERIFY(app.Measuring());
    QTRY_VERIFY_WITH_TIMEOUT(app.StepsRun() >= 600, 30000);  // 6 s of samples
    frame.View()->Tick();
    COhmraView* view = frame.View();
    QCOMPARE(TextOf(view, kStartTextId), QString("Stop"));
    QCOMPARE(TextOf(view, kFrequencyBase + 0), QString("49.6 Hz"));
    // Each cursor shows the analyser's value of its band (one decimal).
    const BandValues& z = app.Impedance();
    for (int i = 0; i < 3; ++i) {
      const int band = app.CursorBand(i);
      QVERIFY2(std::abs(TextOf(view, kValueBase + i).toDouble() - z[band]) <= 0.051,
               qPrintable(QString("cursor %1 shows %2, band %3 holds %4")
                              .arg(i).arg(TextOf(view, kValueBase + i)).arg(band).arg(z[band])));
    }
    // Near the resonance (the model's 65.9 ohm at 49.6 Hz) a single 6 s
    // reading wanders by several per cent, but stays well inside this range.
    const double atResonance = TextOf(view, kValueBase + 0).toDouble();
    QVERIFY2(atResonance > 50.0 && atResonance < 72.0, qPrintable(TextOf(view, kValueBase + 0)));
    // At 1 kHz the model's |Z| is 6.47 ohm, which the analyser holds within
    // 3 % from 300 Hz up (near the resonance single readings of 6 s wander
    // by several per cent: docs/ohmra-accuracy.md).
    const double f = BandFrequencyHz(89), fs = 50.0, qms = 4.0, re = 6.0;
    const std::complex<double> model =
        re + std::complex<double>(0.0, 2 * M_PI * f * 0.0005) +
        re * qms / 0.4 / std::complex<double>(1.0, qms * (f / fs - fs / f));
    QVERIFY2(std::abs(z[89] / std::abs(model) - 1.0) < 0.03,
             qPrintable(QString("%1 against %2").arg(z[89]).arg(std::abs(model))));
    QCOMPARE(TextOf(view, kStatusId), QString(""));
    SaveScreenshot(&frame, "ohmra-loudspeaker");
    app.SetMeasuring(false);
    app.StopAcquisition();
  }
};

QTEST_MAIN(OhmraWindowTest)
#include "ohmra_window_test.moc"
