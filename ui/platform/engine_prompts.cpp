// The engine's prompts on the user-interface thread.
#include "ui/platform/engine_prompts.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include "ui/platform/prompts.h"

namespace ui::platform {

EnginePrompts::EnginePrompts(QObject* guiObject) : receiver_(std::make_unique<QObject>()) {
  if (guiObject != nullptr) receiver_->moveToThread(guiObject->thread());
}

EnginePrompts::~EnginePrompts() = default;

bool EnginePrompts::OnGuiThread() const { return QThread::currentThread() == receiver_->thread(); }

void EnginePrompts::SetParent(QWidget* parent) { parent_ = parent; }

void EnginePrompts::Show(const QString& text, const QString& caption) {
  Tell(parent_.data(), caption, text, PromptIcon::Warning);
}

bool EnginePrompts::Ask(const QString& text, const QString& caption) {
  return ui::platform::Ask(parent_.data(), caption, text, PromptButtons::YesNo, PromptIcon::Question) ==
         PromptAnswer::Yes;
}

void EnginePrompts::Message(const std::string& text, const std::string& caption) {
  const QString t = QString::fromStdString(text);
  const QString c = QString::fromStdString(caption);
  if (OnGuiThread()) {
    Show(t, c);
    return;
  }
  // The calling thread goes on (an acquisition thread keeps retrying) while
  // the box is open.
  QMetaObject::invokeMethod(receiver_.get(), [this, t, c]() { Show(t, c); }, Qt::QueuedConnection);
}

bool EnginePrompts::Question(const std::string& text, const std::string& caption) {
  const QString t = QString::fromStdString(text);
  const QString c = QString::fromStdString(caption);
  if (OnGuiThread()) return Ask(t, c);
  bool answer = false;
  QMetaObject::invokeMethod(
      receiver_.get(), [this, t, c, &answer]() { answer = Ask(t, c); }, Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace ui::platform
