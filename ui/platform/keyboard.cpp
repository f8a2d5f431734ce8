// The on-screen keyboard process.
#include "ui/platform/keyboard.h"

#include <QProcess>

namespace ui::platform {

OnScreenKeyboard::OnScreenKeyboard(QString command) : command_(std::move(command)) {
  if (command_.isEmpty()) command_ = qEnvironmentVariable("RM61_OSK", "onboard");
}

OnScreenKeyboard::~OnScreenKeyboard() { Stop(); }

bool OnScreenKeyboard::Start() {
  if (Running()) return true;
  QStringList words = QProcess::splitCommand(command_);
  if (words.isEmpty()) return false;
  const QString program = words.takeFirst();
  delete process_;
  process_ = new QProcess;
  process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_->setStandardOutputFile(QProcess::nullDevice());
  process_->start(program, words);
  if (!process_->waitForStarted(3000)) {
    delete process_;
    process_ = nullptr;
    return false;
  }
  return true;
}

void OnScreenKeyboard::Stop() {
  if (process_ == nullptr) return;
  if (process_->state() != QProcess::NotRunning) {
    process_->terminate();
    if (!process_->waitForFinished(1000)) {
      process_->kill();
      process_->waitForFinished(1000);
    }
  }
  delete process_;
  process_ = nullptr;
}

bool OnScreenKeyboard::Running() const {
  return process_ != nullptr && process_->state() != QProcess::NotRunning;
}

KeyboardScope::KeyboardScope(OnScreenKeyboard& keyboard, bool enabled) : keyboard_(keyboard) {
  if (enabled && !keyboard_.Running()) started_ = keyboard_.Start();
}

KeyboardScope::~KeyboardScope() {
  if (started_) keyboard_.Stop();
}

}  // namespace ui::platform
