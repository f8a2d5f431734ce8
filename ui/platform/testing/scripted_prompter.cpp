// The scripted prompter of the GUI tests.
#include "ui/platform/testing/scripted_prompter.h"

namespace ui::platform::testing {

ScriptedPrompter::ScriptedPrompter() { SetPrompter(this); }

ScriptedPrompter::~ScriptedPrompter() { SetPrompter(nullptr); }

QStringList ScriptedPrompter::Texts() const {
  QStringList texts;
  for (const auto& p : shown_) texts << p.text;
  return texts;
}

int ScriptedPrompter::Unanswered() const {
  int n = 0;
  for (const auto& p : shown_) n += p.answered ? 0 : 1;
  return n;
}

void ScriptedPrompter::Clear() {
  answers_.clear();
  files_.clear();
  shown_.clear();
  fileRequests_.clear();
}

PromptAnswer ScriptedPrompter::Ask(QWidget*, const QString& caption, const QString& text,
                                   PromptButtons buttons, PromptIcon) {
  ShownPrompt shown{caption, text, buttons, true};
  PromptAnswer answer;
  if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  } else {
    shown.answered = buttons == PromptButtons::Ok;  // an OK box needs no script
    answer = buttons == PromptButtons::Ok         ? PromptAnswer::Ok
             : buttons == PromptButtons::YesNo    ? PromptAnswer::No
                                                  : PromptAnswer::Cancel;
  }
  shown_.push_back(shown);
  return answer;
}

QString ScriptedPrompter::SaveFileName(QWidget*, const FileDialogRequest& request) {
  fileRequests_.push_back(request);
  if (files_.empty()) return {};
  QString path = files_.front();
  files_.pop_front();
  return path;
}

QString ScriptedPrompter::OpenFileName(QWidget* parent, const FileDialogRequest& request) {
  return SaveFileName(parent, request);
}

}  // namespace ui::platform::testing
