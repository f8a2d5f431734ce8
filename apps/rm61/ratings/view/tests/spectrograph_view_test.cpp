// The spectrograph widget offscreen: what it shows is its image, tick after
// tick, and a screenshot of a sweeping tone.
#include <QImage>
#include <QSet>
#include <QTest>

#include <cmath>
#include <vector>

#include "apps/rm61/ratings/view/spectrograph_view.h"
#include "ui/platform/testing/gui_harness.h"

namespace apps::rm61 {

class SpectrographViewTest : public QObject {
  Q_OBJECT

 private:
  // Displayed 1/12-octave levels of a tone at band `peak` over pink-ish
  // noise at 40 dB.
  static std::vector<float> Levels(int peak) {
    std::vector<float> levels(121);
    for (int n = 0; n < 121; ++n) {
      levels[n] = static_cast<float>(40.0 + 10.0 * std::sin(n * 0.3) + 45.0 * std::exp(-0.05 * (n - peak) * (n - peak)));
    }
    return levels;
  }

 private slots:
  void ShowsItsImageTickAfterTick() {
    SpectrographView view;
    view.resize(400, 240);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int tick = 0; tick < 50; ++tick) {
      const std::vector<float> levels = Levels(10 + tick * 2);
      view.ShowLevels(levels.data(), 121, 0.0, 90.0);
    }
    const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const SpectrographImage* image = view.Image();
    QVERIFY(image != nullptr);
    QCOMPARE(shown.width(), image->Width());
    QCOMPARE(shown.height(), image->Height());
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        if (shown.pixel(x, y) != image->Pixel(x, y)) {
          QFAIL(qPrintable(QString("pixel %1,%2 differs").arg(x).arg(y)));
        }
      }
    }
    // The newest row is the tone's: its peak band is the hottest colour.
    const int peakX = (10 + 49 * 2) * 400 / 121 + 1;
    QCOMPARE(image->Pixel(peakX, 239), SpectrographPixel(BarFraction(240 - 240, 240, 240)));
    view.Clear();
    QCOMPARE(view.Image()->Pixel(peakX, 239), 0xFF000000u);
  }

  void RowCountFollowsTheButtonsAndSurvivesAResize() {
    SpectrographView view;
    view.resize(300, 200);
    QCOMPARE(view.RowCount(), 32);
    view.MoreRows();
    QCOMPARE(view.RowCount(), 64);
    view.MoreRows();  // 128 would not stay below 200 pixels
    QCOMPARE(view.RowCount(), 128);
    view.MoreRows();
    QCOMPARE(view.RowCount(), 128);
    view.resize(300, 100);
    const std::vector<float> levels = Levels(60);
    view.ShowLevels(levels.data(), 121, 0.0, 90.0);
    QCOMPARE(view.RowCount(), 64);  // as many as the smaller height allows
    for (int i = 0; i < 8; ++i) view.FewerRows();
    QCOMPARE(view.RowCount(), 2);
  }

  void ScreenshotOfASweep() {
    SpectrographView view;
    view.resize(760, 360);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int tick = 0; tick < 32; ++tick) {
      const std::vector<float> levels = Levels(8 + tick * 3);
      view.ShowLevels(levels.data(), 121, 0.0, 90.0);
    }
    const QString path = ui::platform::testing::SaveScreenshot(&view, "rm61_spectrograph");
    QVERIFY(!path.isEmpty());
    const QImage shot(path);
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 7) {
      for (int x = 0; x < shot.width(); x += 5) colours.insert(shot.pixel(x, y));
    }
    QVERIFY2(colours.size() > 50, "the screenshot should show a picture, not a blank");
  }
};

}  // namespace apps::rm61

QTEST_MAIN(apps::rm61::SpectrographViewTest)
#include "spectrograph_view_test.moc"
