// The engine's prompts on the user-interface thread.
#include "ui/platform/engine_prompts.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>
#include <future>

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
  // The answer comes back through a promise, so the hand-over is ordered
  // for every tool that checks threads, not only inside Qt's event queue.
  std::promise<bool> answer;
  std::future<bool> asked = answer.get_future();
  QMetaObject::invokeMethod(
      receiver_.get(), [this, t, c, &answer]() { answer.set_value(Ask(t, c)); },
      Qt::BlockingQueuedConnection);
  // Dropped unanswered (the adapter went away meanwhile): No.
  return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready && asked.get();
}

}  // namespace ui::platform
