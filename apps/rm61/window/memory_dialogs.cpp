// The File/Memory and Subtract/Offset Data dialogs.
#include "apps/rm61/window/memory_dialogs.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace apps::rm61::window {

namespace {

QPushButton* MakeButton(const char* text, const QString& name) {
  auto* button = new QPushButton(QString::fromLatin1(text));
  button->setObjectName(name);
  // With autoDefault off, pressing Enter in the dialog does not click one of these buttons.
  button->setAutoDefault(false);
  button->setMinimumHeight(30);
  return button;
}

QLineEdit* MakeNameField(const QString& name) {
  auto* field = new QLineEdit;
  field->setObjectName(name);
  field->setReadOnly(true);
  // The fields only display names. Refresh fills them from memories_.
  field->setFocusPolicy(Qt::NoFocus);
  field->setMinimumWidth(150);
  return field;
}

// Button group ids must not be -1: a curve c has the id c + 2.
int IdOf(int curve) { return curve + 2; }
int CurveOf(int id) { return id - 2; }

}  // namespace

CMemoryDlg::CMemoryDlg(const SpectrumMemories& memories, bool portrait, Handler handler, QWidget* parent)
    : QDialog(parent), memories_(memories), handler_(std::move(handler)) {
  setObjectName(portrait ? "163" : "110");
  setWindowTitle("File/Memory");
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->setVerticalSpacing(portrait ? 2 : 4);
  layout->addLayout(grid);
  // act builds one slot per action and row. Each click calls the handler and then Refresh, so the
  // names show the change at once.
  auto act = [this](Action action, int row) {
    return [this, action, row] {
      handler_(action, row);
      Refresh();
    };
  };
  for (int row = 0; row < kMemoryRows; ++row) {
    // The preferred row is labelled "P". The other rows are numbered from 1.
    const QString label = row == kPreferredRow ? "P" : QString::number(row + 1);
    names_[row] = MakeNameField(QStringLiteral("name%1").arg(row));
    QPushButton* store = MakeButton("Store", QStringLiteral("store%1").arg(row));
    QPushButton* load = MakeButton("Load", QStringLiteral("load%1").arg(row));
    QPushButton* clear = MakeButton("Clear", QStringLiteral("clear%1").arg(row));
    connect(store, &QPushButton::clicked, this, act(Action::Store, row));
    connect(load, &QPushButton::clicked, this, act(Action::Load, row));
    connect(clear, &QPushButton::clicked, this, act(Action::Clear, row));
    // Portrait uses two grid rows per memory, so row r takes grid rows 2r and 2r + 1.
    if (portrait) {
      // Two lines a memory: its name over its buttons.
      grid->addWidget(new QLabel(label), 2 * row, 0);
      grid->addWidget(names_[row], 2 * row, 1, 1, 3);
      grid->addWidget(store, 2 * row + 1, 1);
      grid->addWidget(load, 2 * row + 1, 2);
      grid->addWidget(clear, 2 * row + 1, 3);
    } else {
      grid->addWidget(new QLabel(label), row, 0);
      grid->addWidget(names_[row], row, 1);
      grid->addWidget(store, row, 2);
      grid->addWidget(load, row, 3);
      grid->addWidget(clear, row, 4);
    }
  }
  auto* peak = new QHBoxLayout;
  peakName_ = MakeNameField("peakName");
  QPushButton* storePeak = MakeButton("Store Peak", "storePeak");
  // Actions that do not belong to a row pass -1.
  connect(storePeak, &QPushButton::clicked, this, act(Action::StorePeak, -1));
  peak->addWidget(peakName_);
  peak->addWidget(storePeak);
  layout->addLayout(peak);
  auto* bottom = new QHBoxLayout;
  QPushButton* clearAll = MakeButton("Clear All", "clearAll");
  QPushButton* done = MakeButton("Done", "done");
  connect(clearAll, &QPushButton::clicked, this, act(Action::ClearAll, -1));
  // Done only closes the dialog. Each action has already gone through handler_ when its button was
  // clicked.
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(clearAll);
  bottom->addStretch();
  bottom->addWidget(done);
  layout->addLayout(bottom);
  Refresh();
}

void CMemoryDlg::Refresh() {
  for (int row = 0; row < kMemoryRows; ++row) names_[row]->setText(QString::fromStdString(memories_.NameText(row)));
  peakName_->setText(QString::fromStdString(memories_.PeakNameText()));
}

// A row outside 0..kMemoryRows-1 reads row 0's field.
QString CMemoryDlg::NameText(int row) const { return names_[row < 0 || row >= kMemoryRows ? 0 : row]->text(); }

QString CMemoryDlg::PeakText() const { return peakName_->text(); }

QString CSubtractDlg::CurveName(int curve) {
  // The checks run in order: live, average, preferred. Any other curve is numbered from 1.
  if (curve == kLiveCurve) return "R";
  if (curve == kAverageCurve) return "A";
  if (curve == kPreferredRow) return "P";
  return QString::number(curve + 1);
}

CSubtractDlg::CSubtractDlg(std::span<const int> choices, bool portrait, QWidget* parent) : QDialog(parent) {
  setObjectName(portrait ? "164" : "112");
  setWindowTitle("Subtract/Offset Data");
  auto* layout = new QVBoxLayout(this);
  // Portrait stacks the S1 box over the S2 box. Landscape puts them side by side.
  auto* columns = portrait ? static_cast<QBoxLayout*>(new QVBoxLayout) : new QHBoxLayout;
  layout->addLayout(columns);
  auto column = [&](const char* title, const char* prefix, int checked) {
    auto* box = new QGroupBox(QString::fromLatin1(title));
    auto* grid = new QGridLayout(box);
    // A QButtonGroup is exclusive by default, so each column holds at most one checked curve.
    auto* group = new QButtonGroup(this);
    // Portrait lays six radio buttons on a line, landscape two.
    const int perLine = portrait ? 6 : 2;
    int i = 0;
    for (int curve : choices) {
      auto* radio = new QRadioButton(CurveName(curve));
      radio->setObjectName(QString::fromLatin1(prefix) + CurveName(curve));
      group->addButton(radio, IdOf(curve));
      grid->addWidget(radio, i / perLine, i % perLine);
      // checked is a position in choices, not a curve number.
      if (i == checked) radio->setChecked(true);
      ++i;
    }
    columns->addWidget(box);
    return group;
  };
  // S1 starts on the live spectrum, S2 on the first curve after it.
  s1_ = column("S1", "s1_", 0);
  // With a single choice, both columns start on that curve.
  s2_ = column("S2", "s2_", choices.size() > 1 ? 1 : 0);
  auto* buttons = new QHBoxLayout;
  QPushButton* subtract = MakeButton("Subtract (S1-S2)", "subtract");
  QPushButton* nic = MakeButton("NIC (S1-S2)", "nic");
  QPushButton* cancel = MakeButton("CANCEL", "cancel");
  connect(subtract, &QPushButton::clicked, this, [this] { Finish(Choice::Subtract); });
  connect(nic, &QPushButton::clicked, this, [this] { Finish(Choice::Nic); });
  connect(cancel, &QPushButton::clicked, this, [this] { Finish(Choice::Cancel); });
  buttons->addWidget(subtract);
  buttons->addWidget(nic);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

void CSubtractDlg::Finish(Choice choice) {
  // The choice is stored before the dialog closes, so the caller can read it once exec returns.
  choice_ = choice;
  if (choice == Choice::Cancel) {
    reject();
  } else {
    accept();
  }
}

// The group's checked id is mapped back to the curve through IdOf's offset.
int CSubtractDlg::S1() const { return CurveOf(s1_->checkedId()); }

int CSubtractDlg::S2() const { return CurveOf(s2_->checkedId()); }

}  // namespace apps::rm61::window
