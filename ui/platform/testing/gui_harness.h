// Helpers of the GUI tests: screenshots into the build folder, answering
// modal dialogs from a timer, taps at view coordinates.
#pragma once

#include <QPoint>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace ui::platform::testing {

// RM61_SCREENSHOT_DIR (the build folder's "screenshots", set by CTest), else
// "screenshots" in the working folder; created when missing.
QString ScreenshotDir();
// Writes widget (and its children) as <dir>/<name>.png; the path, or empty
// on failure.
QString SaveScreenshot(QWidget* widget, const QString& name);
// The same with a popup window drawn over it where it stands on the screen.
QString SaveScreenshot(QWidget* window, QWidget* popup, const QString& name);

// Runs action on the next modal dialog that appears (polled every 10 ms from
// the event loop) within timeoutMs; returns at once. action must close the
// dialog. Gives up silently after the timeout, so the waiting test fails by
// its own check or by the test timeout.
void OnNextModal(std::function<void(QDialog*)> action, int timeoutMs = 5000);

// A press and release of the left button at point of widget (a tap).
void Tap(QWidget* widget, QPoint point);
// Press at from, release at to (a tap that slides).
void Slide(QWidget* widget, QPoint from, QPoint to);

}  // namespace ui::platform::testing
