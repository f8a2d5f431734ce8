// What the window's tests do as a user would, shared by them: wait for
// results to be taken, click a panel button or a dialog's button.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QString>
#include <QTest>

#include <cstdint>

#include "apps/rm61/window/rm61_window.h"

namespace apps::rm61::window {

// Waits (up to 30 s) until the frame has taken count more results.
inline bool WaitTicks(CRm61Frame& frame, int count) {
  const int64_t until = frame.TicksTaken() + count;
  for (int i = 0; i < 3000 && frame.TicksTaken() < until; ++i) QTest::qWait(10);
  return frame.TicksTaken() >= until;
}

// Clicks panel button id; false when it is not shown or not enabled.
inline bool Click(CRm61Frame& frame, int id) {
  CRm61Button* b = frame.Button(id);
  if (b == nullptr || !b->isEnabled()) return false;
  QTest::mouseClick(b, Qt::LeftButton);
  return true;
}

// Clicks a named child of a dialog; false when it is not there.
inline bool ClickIn(QDialog* dialog, const QString& name) {
  auto* button = dialog->findChild<QAbstractButton*>(name);
  if (button == nullptr) return false;
  QTest::mouseClick(button, Qt::LeftButton);
  return true;
}

}  // namespace apps::rm61::window
