// Message boxes and file dialogs: the Qt implementation and the shared rules
// (filters, default suffix, overwrite question).
#include "ui/platform/prompts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace ui::platform {
namespace {

Prompter* current = nullptr;

QtPrompter& QtOne() {
  static QtPrompter prompter;
  return prompter;
}

QFileDialog* MakeDialog(QWidget* parent, const FileDialogRequest& request) {
  auto* dialog = new QFileDialog(parent, request.caption);
  dialog->setNameFilters(NameFilters(request.filter));
  dialog->setDefaultSuffix(request.defaultSuffix);
  // The overwrite question goes through the prompter (ChooseSaveFile).
  dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog->setOption(QFileDialog::ReadOnly, false);
  const QFileInfo start(request.initialPath);
  if (!request.initialPath.isEmpty()) {
    if (start.isDir()) {
      dialog->setDirectory(request.initialPath);
    } else {
      dialog->setDirectory(start.absolutePath());
      dialog->selectFile(start.fileName());
    }
  }
  return dialog;
}

}  // namespace

Prompter& Prompts() { return current != nullptr ? *current : QtOne(); }

void SetPrompter(Prompter* prompter) { current = prompter; }

PromptAnswer Ask(QWidget* parent, const QString& caption, const QString& text,
                 PromptButtons buttons, PromptIcon icon) {
  return Prompts().Ask(parent, caption, text, buttons, icon);
}

void Tell(QWidget* parent, const QString& caption, const QString& text, PromptIcon icon) {
  Prompts().Ask(parent, caption, text, PromptButtons::Ok, icon);
}

QStringList NameFilters(const QString& windowsFilter) {
  QStringList parts = windowsFilter.split('|');
  while (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    const QString patterns = QString(parts[i + 1]).replace(';', ' ').trimmed();
    if (!description.contains('(')) description += " (" + patterns + ")";
    filters << description;
  }
  return filters;
}

QString WithDefaultSuffix(const QString& path, const QString& suffix) {
  if (suffix.isEmpty() || path.isEmpty()) return path;
  const QString name = QFileInfo(path).fileName();
  if (name.contains('.')) return path;
  return path + "." + suffix;
}

QString ChooseSaveFile(QWidget* parent, const FileDialogRequest& request) {
  FileDialogRequest ask = request;
  for (;;) {
    QString path = Prompts().SaveFileName(parent, ask);
    if (path.isEmpty()) return {};
    path = WithDefaultSuffix(path, request.defaultSuffix);
    if (!QFileInfo::exists(path)) return path;
    const QString question =
        QFileInfo(path).fileName() + " already exists.\nDo you want to replace it?";
    if (Prompts().Ask(parent, request.caption, question, PromptButtons::YesNo,
                      PromptIcon::Warning) == PromptAnswer::Yes) {
      return path;
    }
    ask.initialPath = path;
  }
}

PromptAnswer QtPrompter::Ask(QWidget* parent, const QString& caption, const QString& text,
                             PromptButtons buttons, PromptIcon icon) {
  QMessageBox box(parent);
  box.setWindowTitle(caption);
  box.setText(text);
  switch (icon) {
    case PromptIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case PromptIcon::Information: box.setIcon(QMessageBox::Information); break;
    case PromptIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case PromptIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case PromptIcon::Question: box.setIcon(QMessageBox::Question); break;
  }
  QMessageBox::StandardButton escape = QMessageBox::Ok;
  switch (buttons) {
    case PromptButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case PromptButtons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      escape = QMessageBox::Cancel;
      break;
    case PromptButtons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      escape = QMessageBox::No;
      break;
    case PromptButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      escape = QMessageBox::Cancel;
      break;
  }
  box.setEscapeButton(escape);
  const int result = box.exec();
  switch (result) {
    case QMessageBox::Yes: return PromptAnswer::Yes;
    case QMessageBox::No: return PromptAnswer::No;
    case QMessageBox::Cancel: return PromptAnswer::Cancel;
    case QMessageBox::Ok: return PromptAnswer::Ok;
    default: return escape == QMessageBox::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
  }
}

QString QtPrompter::SaveFileName(QWidget* parent, const FileDialogRequest& request) {
  QFileDialog* dialog = MakeDialog(parent, request);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  QString path;
  if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
    path = dialog->selectedFiles().first();
  }
  delete dialog;
  return path;
}

QString QtPrompter::OpenFileName(QWidget* parent, const FileDialogRequest& request) {
  QFileDialog* dialog = MakeDialog(parent, request);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  QString path;
  if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
    path = dialog->selectedFiles().first();
  }
  delete dialog;
  return path;
}

}  // namespace ui::platform
