// Dialog building blocks.
#include "ui/dialogs/dialog_helpers.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QRadioButton>
#include <QVBoxLayout>

namespace ui::dialogs {

// Builds the pieces the dialogs share: validated edits, range parsers with their error texts,
// labelled rows, radio groups and OK or OK/Cancel rows. The widgets here are created without a
// parent argument and get one when added to a layout or button box; validators and button groups
// take their owner at once. Radio buttons take object names from their ids and the OK and Cancel
// buttons from kOkName and kCancelName, and CheckedId maps a group's answer back to those ids. The
// parsers write their result only when the text parses and lies within the range.
CExEdit* IntEdit(int id, int value, int low, int high) {
  auto* edit = new CExEdit(id, QString::number(value));
  // Parented to the edit, so it is deleted with it.
  edit->setValidator(new QIntValidator(low, high, edit));
  return edit;
}

bool ParseWholeNumber(const QString& text, int low, int high, int& value) {
  bool ok = false;
  // Base 10 refuses forms such as "0x10", and trimming allows surrounding spaces.
  const int parsed = text.trimmed().toInt(&ok, 10);
  if (!ok || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

bool ParseDecimal(const QString& text, double low, double high, double& value) {
  bool ok = false;
  const double parsed = text.trimmed().toDouble(&ok);
  // toDouble takes "inf" and "nan"; the range test refuses both.
  if (!ok || !(parsed >= low && parsed <= high)) return false;
  value = parsed;
  return true;
}

QString WholeNumberRangeText(const QString& name, int low, int high) {
  return QString("%1 must be a whole number from %2 to %3.").arg(name).arg(low).arg(high);
}

QString DecimalRangeText(const QString& name, double low, double high, int decimals) {
  // DecimalRangeText("Level", 0, 1.5, 1) reads "Level must be a number from 0.0 to 1.5."
  return QString("%1 must be a number from %2 to %3.")
      .arg(name, QString::number(low, 'f', decimals), QString::number(high, 'f', decimals));
}

void AddLabelledWidget(QGridLayout* grid, int row, const QString& label, QWidget* field) {
  auto* caption = new QLabel(label);
  // The buddy lets the label's shortcut letter move focus to the field.
  caption->setBuddy(field);
  grid->addWidget(caption, row, 0);
  grid->addWidget(field, row, 1);
}

SpinEdit AddLabelledSpin(QGridLayout* grid, int row, const QString& label, int editId, int spinId) {
  auto* field = new QWidget;
  auto* line = new QHBoxLayout(field);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  SpinEdit pair{new CExEdit(editId), new CExSpinButtonCtrl(spinId)};
  // Stretch 1 gives the edit the spare width; the spin button keeps its own size.
  line->addWidget(pair.edit, 1);
  line->addWidget(pair.spin);
  pair.spin->SetBuddy(pair.edit);
  AddLabelledWidget(grid, row, label, field);
  return pair;
}

QButtonGroup* RadioGroup(QObject* owner) {
  auto* group = new QButtonGroup(owner);
  group->setExclusive(true);
  return group;
}

QRadioButton* AddRadio(QButtonGroup* group, QLayout* layout, const QString& text, int id) {
  auto* radio = new QRadioButton(text);
  // The same id names the radio and identifies it in the group, so checkedId answers that control
  // id.
  radio->setObjectName(ControlName(id));
  group->addButton(radio, id);
  layout->addWidget(radio);
  return radio;
}

QGroupBox* RadioColumn(const QString& title, QButtonGroup* group,
                       std::initializer_list<std::pair<QString, int>> items) {
  auto* box = new QGroupBox(title);
  auto* column = new QVBoxLayout(box);
  for (const auto& [text, id] : items) AddRadio(group, column, text, id);
  // The stretch keeps the radios packed at the top of a taller box.
  column->addStretch();
  return box;
}

int CheckedId(const QButtonGroup* group, int fallback) {
  const int id = group->checkedId();
  // checkedId is -1 while no button is checked.
  return id < 0 ? fallback : id;
}

QDialogButtonBox* OkCancelRow(QDialog* dialog, const QString& okText) {
  auto* box = new QDialogButtonBox;
  auto* ok = new CExButton(0, okText);
  ok->setObjectName(kOkName);
  // The default button takes Enter, which accepts the dialog.
  ok->setDefault(true);
  box->addButton(ok, QDialogButtonBox::AcceptRole);
  auto* cancel = new CExButton(0, "Cancel");
  cancel->setObjectName(kCancelName);
  box->addButton(cancel, QDialogButtonBox::RejectRole);
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return box;
}

QDialogButtonBox* OkRow(QDialog* dialog) {
  auto* box = new QDialogButtonBox;
  auto* ok = new CExButton(0, "OK");
  ok->setObjectName(kOkName);
  ok->setDefault(true);
  box->addButton(ok, QDialogButtonBox::AcceptRole);
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  return box;
}

}  // namespace ui::dialogs
