// Helpers of the GUI tests.
#include "ui/platform/testing/gui_harness.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace ui::platform::testing {

QString ScreenshotDir() {
  QString dir = qEnvironmentVariable("RM61_SCREENSHOT_DIR", "screenshots");
  QDir().mkpath(dir);
  return dir;
}

QString SaveScreenshot(QWidget* widget, const QString& name) {
  const QString path = ScreenshotDir() + "/" + name + ".png";
  const QPixmap picture = widget->grab();
  return picture.save(path, "PNG") ? path : QString();
}

QString SaveScreenshot(QWidget* window, QWidget* popup, const QString& name) {
  const QString path = ScreenshotDir() + "/" + name + ".png";
  QPixmap picture = window->grab();
  QPainter painter(&picture);
  painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)),
                     popup->grab());
  painter.end();
  return picture.save(path, "PNG") ? path : QString();
}

void OnNextModal(std::function<void(QDialog*)> action, int timeoutMs) {
  auto* timer = new QTimer;
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, action, timeoutMs]() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog != nullptr && dialog->isVisible()) {
      timer->stop();
      timer->deleteLater();
      action(dialog);
    } else if (clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

void Tap(QWidget* widget, QPoint point) {
  QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, point);
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, point);
}

void Slide(QWidget* widget, QPoint from, QPoint to) {
  QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(widget, to);
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, to);
}

}  // namespace ui::platform::testing
