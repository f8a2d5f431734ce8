// The on-screen keyboard started around dialogs with text entry: a
// configurable command (RM61_OSK, default "onboard") run with QProcess.
#pragma once

#include <QString>
#include <QStringList>

class QProcess;

namespace ui::platform {

class OnScreenKeyboard {
 public:
  // command: program and arguments separated by blanks; empty takes
  // RM61_OSK, else "onboard".
  explicit OnScreenKeyboard(QString command = {});
  ~OnScreenKeyboard();
  OnScreenKeyboard(const OnScreenKeyboard&) = delete;
  OnScreenKeyboard& operator=(const OnScreenKeyboard&) = delete;

  // Starts the keyboard unless it runs already; false when the command could
  // not be started (not installed): dialogs then go on without it.
  bool Start();
  // Ends the keyboard this object started (terminate, then kill after 1 s).
  void Stop();
  bool Running() const;
  const QString& Command() const { return command_; }

 private:
  QString command_;
  QProcess* process_ = nullptr;
};

// Starts the keyboard for the life of a dialog when enabled.
class KeyboardScope {
 public:
  KeyboardScope(OnScreenKeyboard& keyboard, bool enabled);
  ~KeyboardScope();
  KeyboardScope(const KeyboardScope&) = delete;
  KeyboardScope& operator=(const KeyboardScope&) = delete;

 private:
  OnScreenKeyboard& keyboard_;
  bool started_ = false;
};

}  // namespace ui::platform
