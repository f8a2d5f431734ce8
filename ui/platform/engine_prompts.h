// The engine's prompts shown as the program's message boxes: calls from any
// thread are handed to the user-interface thread and shown there.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

#include "client/prompts.h"

class QObject;

namespace ui::platform {

// Messages and questions through the platform prompts (so tests answer them
// with a scripted prompter), shown over the window given to SetParent.
//
// The window pointer is read and written only on the user-interface thread:
// a message from another thread is queued to that thread as a whole and
// looks the window up there, so closing the window while an acquisition
// thread reports something is safe. Messages still queued when the adapter is
// destroyed are dropped.
class EnginePrompts final : public client::Prompts {
 public:
  // guiObject: any object of the user-interface thread (the application).
  explicit EnginePrompts(QObject* guiObject);
  ~EnginePrompts() override;
  EnginePrompts(const EnginePrompts&) = delete;
  EnginePrompts& operator=(const EnginePrompts&) = delete;

  // Any thread; returns at once when called off the user-interface thread.
  void Message(const std::string& text, const std::string& caption) override;
  // On the user-interface thread it asks at once. From another thread it
  // waits for the answer, so that thread must not be one the user-interface
  // thread is waiting for.
  bool Question(const std::string& text, const std::string& caption) override;
  // The window the boxes stand over; nullptr for none. User-interface
  // thread only.
  void SetParent(QWidget* parent);

 private:
  bool OnGuiThread() const;
  void Show(const QString& text, const QString& caption);
  bool Ask(const QString& text, const QString& caption);

  // Lives on the user-interface thread; queued calls run in its context, so
  // they are dropped with it.
  std::unique_ptr<QObject> receiver_;
  QPointer<QWidget> parent_;
};

}  // namespace ui::platform
