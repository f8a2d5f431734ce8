// A prompter for tests: answers message boxes and file dialogs from a queue
// and records every one shown, with its exact caption and text.
#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

#include "ui/platform/prompts.h"

namespace ui::platform::testing {

struct ShownPrompt {
  QString caption;
  QString text;
  PromptButtons buttons = PromptButtons::Ok;
  bool answered = true;  // false: nothing was queued for it
};

class ScriptedPrompter : public Prompter {
 public:
  // Puts itself in place of the Qt prompter until destroyed.
  ScriptedPrompter();
  ~ScriptedPrompter() override;

  // Answers for the next questions, in order.
  void QueueAnswer(PromptAnswer answer) { answers_.push_back(answer); }
  // Paths for the next file dialogs, in order ("" cancels).
  void QueueFile(const QString& path) { files_.push_back(path); }

  // Every box shown so far; an unqueued box is answered as if closed (Ok,
  // Cancel or No) and marked unanswered.
  const std::vector<ShownPrompt>& Shown() const { return shown_; }
  QStringList Texts() const;
  int Unanswered() const;
  // File dialogs requested so far.
  const std::vector<FileDialogRequest>& FileRequests() const { return fileRequests_; }
  void Clear();

  PromptAnswer Ask(QWidget* parent, const QString& caption, const QString& text,
                   PromptButtons buttons, PromptIcon icon) override;
  QString SaveFileName(QWidget* parent, const FileDialogRequest& request) override;
  QString OpenFileName(QWidget* parent, const FileDialogRequest& request) override;

 private:
  std::deque<PromptAnswer> answers_;
  std::deque<QString> files_;
  std::vector<ShownPrompt> shown_;
  std::vector<FileDialogRequest> fileRequests_;
};

}  // namespace ui::platform::testing
