// The skin controls: lightweight controls drawn on a page's background
// bitmap (buttons, texts with raised and lowered runs, a bar meter), the
// page that holds them, and the artwork they are drawn from, keyed by
// resource number.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "ui/skin/geometry.h"

class QPainter;
class QWidget;

namespace ui::skin {

// The artwork of a program, by resource number. A missing number gives a
// null image: the control then draws nothing of it.
void SetBitmap(int resourceId, const QImage& image);
QImage Bitmap(int resourceId);
void ClearBitmaps();

// A font whose cell (ascent + descent) is cellHeightPx high, as the skin
// sizes its fonts; family falls back to DejaVu Sans where it is missing.
QFont CellFont(const QString& family, int cellHeightPx, int weight, bool antialias = true);

// The charts' label font.
QFont ChartLabelFont();

// Draws a chart's left frame line and its level grid, w x h pixels, with the
// painter's font for the labels: dotted lines across the chart, or short
// ticks at the left edge.
void DrawChartLevelGrid(QPainter& painter, int w, int h, double y0, double y1, double step,
                        double yScale, bool dotted, const QColor& frame, const QColor& grid);

class CSkinPage;

// Called with (id, state): a button's pressed state after a click, or the
// value of a notification.
using SkinCallback = std::function<void(int id, int state)>;

class CSkinControl {
 public:
  enum Kind { kPlain = 0, kText = 2, kNotified = 3 };

  CSkinControl(int kind, const SkinRect& rect, int id, CSkinPage* page, SkinCallback callback = {});
  virtual ~CSkinControl() = default;
  CSkinControl(const CSkinControl&) = delete;
  CSkinControl& operator=(const CSkinControl&) = delete;

  virtual void Draw(QPainter& painter);
  // A tap released inside the control.
  virtual void Click();
  virtual void Press();
  virtual void Release();
  // Only controls with a window of their own act on it.
  virtual void Show(bool show);
  // Refresh from the program's state; nothing here.
  virtual void Update();

  int Kind() const { return kind_; }
  int Id() const { return id_; }
  const SkinRect& Rect() const { return rect_; }
  CSkinPage* Page() const { return page_; }
  // Notification (kind 3): stores value and passes it to the callback.
  void Notify(int value);
  int NotifiedValue() const { return notified_; }

 protected:
  SkinRect rect_;
  int kind_;
  SkinCallback callback_;
  int id_;
  CSkinPage* page_;
  int notified_ = 0;
};

class CSkinButton : public CSkinControl {
 public:
  // image: resource number of the pressed look, 0 for none; negative makes a
  // latching button whose image is the absolute value.
  CSkinButton(int id, CSkinPage* page, SkinCallback callback, const SkinRect& rect, int image);

  void Draw(QPainter& painter) override;
  void Click() override;
  void Press() override;
  void Release() override;

  bool Pressed() const { return pressed_; }
  bool Latched() const { return latched_; }
  bool Latching() const { return latching_; }
  int Image() const { return image_; }
  // Sets the look directly (indicators switched on by the program).
  void SetPressed(bool pressed) { pressed_ = pressed; }
  void SetLatched(bool latched) { latched_ = latched; pressed_ = latched; }

 private:
  int image_;
  bool pressed_ = false;
  bool latched_ = false;
  bool latching_;
};

class CSkinText : public CSkinControl {
 public:
  static constexpr const char* kFace = "Tahoma";
  CSkinText(int id, CSkinPage* page, const SkinRect& rect, const QString& text);

  void Draw(QPainter& painter) override;

  void SetText(const QString& text) { text_ = text; }
  const QString& Text() const { return text_; }
  void SetColor(const QColor& color) { color_ = color; }
  const QColor& Color() const { return color_; }
  void SetHidden(bool hidden) { hidden_ = hidden; }
  bool Hidden() const { return hidden_; }
  void SetLeftAligned(bool left) { leftAligned_ = left; }
  // Where each run starts (x), as Draw places them.
  std::vector<int> RunStarts() const;
  QFont NormalFont() const;
  QFont SmallFont() const;

 private:
  QString text_;
  QColor color_ = Qt::black;
  bool hidden_ = false;
  bool leftAligned_ = false;
};

class CSkinMeter : public CSkinControl {
 public:
  static constexpr int kBarImage = 131;
  CSkinMeter(int id, CSkinPage* page, const SkinRect& rect);
  void Draw(QPainter& painter) override;
  void SetValue(double value) { value_ = value; }
  double Value() const { return value_; }

 private:
  double value_ = 0;
};

// One full-window page: background bitmap and controls in creation order
// (the order of drawing and of hit testing).
class CSkinPage {
 public:
  CSkinPage(int background, QWidget* owner);
  virtual ~CSkinPage();
  CSkinPage(const CSkinPage&) = delete;
  CSkinPage& operator=(const CSkinPage&) = delete;

  // Background and every control, in creation order.
  virtual void Draw(QPainter& painter);
  // Update() of every control; pages of a program write their texts here.
  virtual void Update();

  // Each add returns the new control, or nullptr when the id is taken.
  CSkinButton* AddButton(int id, SkinCallback callback, const SkinRect& rect, int image);
  CSkinText* AddText(int id, const SkinRect& rect, const QString& text);
  CSkinMeter* AddMeter(int id, const SkinRect& rect);
  // Takes a control made by the caller (chart wrappers); nullptr, and the
  // control deleted, when the id is taken.
  CSkinControl* Add(std::unique_ptr<CSkinControl> control);

  void Show(bool show);
  // The first control, in creation order, that contains the point.
  CSkinControl* HitTest(int x, int y) const;
  CSkinControl* Find(int id) const;
  // A notification from a child window: the kind-3 control of that id.
  void Notify(int id, int value);

  int Background() const { return background_; }
  QWidget* Owner() const { return owner_; }
  const std::vector<std::unique_ptr<CSkinControl>>& Controls() const { return controls_; }

 private:
  int background_;
  QWidget* owner_;
  std::vector<std::unique_ptr<CSkinControl>> controls_;
};

// The tap rules of views and popups.
// Views: Release() on the pressed control, then Click() on every control of
// the page under the release point. Popups: Click() only when the release
// ends on the pressed control.
class TapTracker {
 public:
  enum class Mode { View, Popup };
  explicit TapTracker(Mode mode) : mode_(mode) {}
  // The pressed control, or nullptr.
  CSkinControl* Press(CSkinPage* page, int x, int y);
  void Release(CSkinPage* page, int x, int y);
  // Popups: a double tap clicks the pressed control if it is a text.
  void DoubleClick();
  CSkinControl* Pressed() const { return pressed_; }
  void Forget() { pressed_ = nullptr; }

 private:
  Mode mode_;
  CSkinControl* pressed_ = nullptr;
};

}  // namespace ui::skin
