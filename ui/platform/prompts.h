// Message boxes and file dialogs behind one interface, so that tests can
// answer them and read the exact captions and texts a program shows.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace ui::platform {

enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class PromptAnswer { Ok, Cancel, Yes, No };
enum class PromptIcon { None, Information, Warning, Error, Question };

struct FileDialogRequest {
  QString caption;
  // Filter in the "Text (*.x)|*.x|All Files (*.*)|*.*||" form.
  QString filter;
  QString defaultSuffix;  // without the dot, "leq"; empty for none
  QString initialPath;    // folder or file to start in
};

// What a program shows. The Qt implementation opens real dialogs; tests put
// a scripted one in its place with SetPrompter.
class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual PromptAnswer Ask(QWidget* parent, const QString& caption, const QString& text,
                           PromptButtons buttons, PromptIcon icon) = 0;
  // The chosen path, or empty when cancelled. No overwrite question here:
  // ChooseSaveFile asks it through Ask.
  virtual QString SaveFileName(QWidget* parent, const FileDialogRequest& request) = 0;
  virtual QString OpenFileName(QWidget* parent, const FileDialogRequest& request) = 0;
};

// The prompter in use (the Qt one unless a test set another).
Prompter& Prompts();
// Puts prompter in place (not owned); nullptr restores the Qt one.
void SetPrompter(Prompter* prompter);

// Shortcuts through Prompts().
PromptAnswer Ask(QWidget* parent, const QString& caption, const QString& text,
                 PromptButtons buttons = PromptButtons::Ok, PromptIcon icon = PromptIcon::None);
void Tell(QWidget* parent, const QString& caption, const QString& text,
          PromptIcon icon = PromptIcon::None);

// Save dialog with the default suffix added to a name that has none and,
// when the file exists, the question "<name> already exists.\nDo you want
// to replace it?" (caption: the dialog's caption, Yes/No); No shows the
// dialog again. Empty when cancelled.
QString ChooseSaveFile(QWidget* parent, const FileDialogRequest& request);

// "LEQ Files (*.leq)|*.leq|All Files (*.*)|*.*||" as Qt name filters:
// {"LEQ Files (*.leq)", "All Files (*.*)"}. A description without its
// patterns in brackets gets them added.
QStringList NameFilters(const QString& windowsFilter);
// path with "." + suffix added when its file name has no suffix.
QString WithDefaultSuffix(const QString& path, const QString& suffix);

// The Qt implementation: QMessageBox and QFileDialog.
class QtPrompter : public Prompter {
 public:
  PromptAnswer Ask(QWidget* parent, const QString& caption, const QString& text,
                   PromptButtons buttons, PromptIcon icon) override;
  QString SaveFileName(QWidget* parent, const FileDialogRequest& request) override;
  QString OpenFileName(QWidget* parent, const FileDialogRequest& request) override;
};

}  // namespace ui::platform
