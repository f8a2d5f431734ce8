// Building blocks of the programs' dialogs, and the naming rule that lets
// code and window tests find a control: every control carries its control
// number as object name ("1002"), the OK and Cancel buttons are "IDOK" and
// "IDCANCEL", and a dialog is named by its template number ("162").
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

#include <initializer_list>
#include <utility>

#include "ui/dialogs/ex_controls.h"

class QAbstractButton;
class QButtonGroup;
class QDialogButtonBox;
class QGridLayout;
class QGroupBox;
class QLayout;
class QRadioButton;

namespace ui::dialogs {

inline constexpr const char* kOkName = "IDOK";
inline constexpr const char* kCancelName = "IDCANCEL";

// The object name of control number id.
inline QString ControlName(int id) { return QString::number(id); }

// The control number id of dialog (nullptr when there is none of type T).
template <class T = QWidget>
T* FindControl(const QWidget* dialog, int id) {
  return dialog->findChild<T*>(ControlName(id));
}
template <class T = QWidget>
T* FindControl(const QWidget* dialog, const char* name) {
  return dialog->findChild<T*>(QString::fromLatin1(name));
}

// An edit of an integer in low..high, showing value.
CExEdit* IntEdit(int id, int value, int low, int high);

// Numbers typed into an edit, checked when the dialog's OK comes rather than
// quietly mended while typing: the text (spaces around it allowed) must be
// a whole number, or a decimal number, within low..high.
bool ParseWholeNumber(const QString& text, int low, int high, int& value);
bool ParseDecimal(const QString& text, double low, double high, double& value);
// What the dialog tells the user when a field is refused:
// "<name> must be a whole number from <low> to <high>." or, for decimals,
// "<name> must be a number from <low> to <high>." (with decimals places).
QString WholeNumberRangeText(const QString& name, int low, int high);
QString DecimalRangeText(const QString& name, double low, double high, int decimals);

// Puts "label" (the field's buddy) in column 0 and field in column 1 of
// row; AddLabelled returns field.
void AddLabelledWidget(QGridLayout* grid, int row, const QString& label, QWidget* field);
template <class T>
T* AddLabelled(QGridLayout* grid, int row, const QString& label, T* field) {
  AddLabelledWidget(grid, row, label, field);
  return field;
}

// An edit with its up-down control beside it ("Target SPL:" 1001 with
// spin 1004), labelled in row of grid; the spin steps the edit.
struct SpinEdit {
  CExEdit* edit;
  CExSpinButtonCtrl* spin;
};
SpinEdit AddLabelledSpin(QGridLayout* grid, int row, const QString& label, int editId, int spinId);

// An exclusive group that may start with nothing checked; radios join it
// with their control number as group id.
QButtonGroup* RadioGroup(QObject* owner);
QRadioButton* AddRadio(QButtonGroup* group, QLayout* layout, const QString& text, int id);
// A titled box of radios in one column (items: text and control number),
// with the rest of the column left empty below them.
QGroupBox* RadioColumn(const QString& title, QButtonGroup* group,
                       std::initializer_list<std::pair<QString, int>> items);
// The checked radio's number, or fallback when none is checked.
int CheckedId(const QButtonGroup* group, int fallback = 0);

// The OK / Cancel row: OK (okText, the default button) accepts, Cancel
// rejects.
QDialogButtonBox* OkCancelRow(QDialog* dialog, const QString& okText = "OK");
// A row with OK alone.
QDialogButtonBox* OkRow(QDialog* dialog);

}  // namespace ui::dialogs
