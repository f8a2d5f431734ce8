// CceDlg: the base of every touch dialog. It keeps four fonts made for the
// display it opens on (9 and 8 point, normal and bold) with their metrics
// for layout, draws its title text (control 1000, at the dialog's foot) in
// the highlight colour, and can carry a small menu bar ("More", "Password").
#pragma once

#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QString>

#include <array>

class QMenu;
class QMenuBar;

namespace ui::dialogs {

// The pixel height of a font of points at dpi pixels per inch:
// points x dpi / 72, rounded half up (12 px for 9 pt at 96 dpi, 15 at 120).
int FontPixelHeight(int points, int dpi);

// The face the dialogs ask for; where it is not installed, DialogFace()
// answers a sans face that is (DejaVu Sans, else the system's sans).
inline constexpr const char* kDialogFace = "Tahoma";
QString DialogFace();

// One dialog font: DialogFace() at FontPixelHeight(points, dpi) pixels.
QFont DialogFont(int points, bool bold, int dpi);

class CceDlg : public QDialog {
  Q_OBJECT

 public:
  enum FontIndex : int { kFont9 = 0, kFont9Bold, kFont8, kFont8Bold, kFonts };
  // The dialog's title text at its foot.
  static constexpr int kTitleId = 1000;

  // templateId names the dialog (its object name, "142"), so window tests
  // find it as they find its controls.
  explicit CceDlg(int templateId, QWidget* parent = nullptr);
  ~CceDlg() override;

  const QFont& Font(FontIndex index) const { return fonts_[index]; }
  const QFontMetrics& Metrics(FontIndex index) const { return metrics_[index]; }
  // The pixels per inch the fonts were made for.
  int FontDpi() const { return dpi_; }
  // Makes the four fonts for dpi and gives the dialog the 9-point one.
  void CreateFonts(int dpi);

  // A menu in the dialog's own menu bar (made on first use).
  QMenu* AddMenu(const QString& title);
  QMenuBar* MenuBar() const { return menuBar_; }

 protected:
  // Runs once, when the dialog is first shown: after the fonts are made for
  // its display and the title text is coloured. Dialogs fill their values
  // here.
  virtual void OnInitDialog() {}
  void showEvent(QShowEvent* event) override;

 private:
  void InitDialog();

  std::array<QFont, kFonts> fonts_;
  std::array<QFontMetrics, kFonts> metrics_;
  int dpi_ = 0;
  bool initialised_ = false;
  QMenuBar* menuBar_ = nullptr;
};

}  // namespace ui::dialogs
