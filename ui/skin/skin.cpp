// The skin controls, the page and the artwork registry.
#include "ui/skin/skin.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

#include <map>
#include <tuple>

#include "ui/skin/geometry.h"

namespace ui::skin {
namespace {

std::map<int, QImage>& Bitmaps() {
  static std::map<int, QImage> bitmaps;
  return bitmaps;
}

}  // namespace

void SetBitmap(int resourceId, const QImage& image) { Bitmaps()[resourceId] = image; }

QImage Bitmap(int resourceId) {
  const auto it = Bitmaps().find(resourceId);
  return it == Bitmaps().end() ? QImage() : it->second;
}

void ClearBitmaps() { Bitmaps().clear(); }

QFont CellFont(const QString& family, int cellHeightPx, int weight, bool antialias) {
  // Sizing by cell height asks the face for its ascent and descent once.
  static std::map<std::tuple<QString, int, int, bool>, QFont> cache;
  const auto key = std::make_tuple(family, cellHeightPx, weight, antialias);
  const auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  static bool substituted = false;
  if (!substituted) {
    for (const char* face : {"Tahoma", "Arial"}) {
      QFont::insertSubstitutions(face, {"DejaVu Sans", "Liberation Sans", "Sans Serif"});
    }
    substituted = true;
  }
  QFont font(family);
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setPixelSize(100);
  const double cellPer100 = QFontMetricsF(font).height();
  const int px = cellPer100 > 0 ? static_cast<int>(cellHeightPx * 100.0 / cellPer100) : cellHeightPx;
  font.setPixelSize(std::max(1, px));
  font.setHintingPreference(QFont::PreferFullHinting);
  if (!antialias) font.setStyleStrategy(QFont::NoAntialias);
  cache.emplace(key, font);
  return font;
}

QFont ChartLabelFont() { return CellFont("Arial", 16, 400, false); }

void DrawChartLevelGrid(QPainter& painter, int w, int h, double y0, double y1, double step,
                        double yScale, bool dotted, const QColor& frame, const QColor& grid) {
  const QFontMetrics metrics(painter.font());
  painter.setPen(frame);
  painter.drawLine(1, 0, 1, h - 1);
  for (const AxisLabel& line : YGridLines(h, y0, y1, step, yScale)) {
    if (dotted) {
      painter.setPen(QPen(grid, 0, Qt::DotLine));
      painter.drawLine(2, line.pos, w - 2, line.pos);
    } else {
      painter.setPen(QColor(200, 200, 200));
      painter.drawLine(2, line.pos, 2 + 8, line.pos);
    }
    painter.setPen(QColor(200, 200, 120));
    painter.drawText(3, line.pos - 2 - metrics.descent(), line.text);
  }
}

// ---- CSkinControl ---------------------------------------------------------

CSkinControl::CSkinControl(int kind, const SkinRect& rect, int id, CSkinPage* page,
                           SkinCallback callback)
    : rect_(rect), kind_(kind), callback_(std::move(callback)), id_(id), page_(page) {}

void CSkinControl::Draw(QPainter&) {}
void CSkinControl::Click() {}
void CSkinControl::Press() {}
void CSkinControl::Release() {}
void CSkinControl::Show(bool) {}
void CSkinControl::Update() {}

void CSkinControl::Notify(int value) {
  notified_ = value;
  if (callback_) callback_(id_, value);
}

// ---- CSkinButton ----------------------------------------------------------

CSkinButton::CSkinButton(int id, CSkinPage* page, SkinCallback callback, const SkinRect& rect,
                         int image)
    : CSkinControl(kPlain, rect, id, page, std::move(callback)),
      image_(image < 0 ? -image : image),
      latching_(image < 0) {}

void CSkinButton::Press() { pressed_ = true; }

void CSkinButton::Release() {
  if (!latched_) pressed_ = false;
}

void CSkinButton::Click() {
  if (latching_) {
    latched_ = !latched_;
    pressed_ = latched_;
  }
  if (callback_) callback_(id_, pressed_ ? 1 : 0);
}

void CSkinButton::Draw(QPainter& painter) {
  // The background shows the released look; only the pressed look is drawn.
  if (!pressed_ || image_ == 0) return;
  const QImage image = Bitmap(image_);
  if (!image.isNull()) painter.drawImage(rect_.left, rect_.top, image);
}

// ---- CSkinText ------------------------------------------------------------

CSkinText::CSkinText(int id, CSkinPage* page, const SkinRect& rect, const QString& text)
    : CSkinControl(kText, rect, id, page), text_(text) {}

QFont CSkinText::NormalFont() const { return CellFont(kFace, rect_.Height(), 400); }

QFont CSkinText::SmallFont() const {
  return CellFont(kFace, static_cast<int>(rect_.Height() * 0.6), 550);
}

std::vector<int> CSkinText::RunStarts() const {
  const std::vector<TextRun> runs = SplitRuns(text_);
  const QFontMetrics normal(NormalFont());
  const QFontMetrics small(SmallFont());
  std::vector<int> widths;
  int normalWidth = 0;
  int smallWidth = 0;
  for (const TextRun& run : runs) {
    const int w = run.kind == RunKind::Normal ? normal.horizontalAdvance(run.text)
                                              : small.horizontalAdvance(run.text);
    (run.kind == RunKind::Normal ? normalWidth : smallWidth) += w;
    widths.push_back(w);
  }
  int x = leftAligned_ ? rect_.left : CentredStart(rect_, normalWidth, smallWidth);
  std::vector<int> starts;
  for (int w : widths) {
    starts.push_back(x);
    x += w;
  }
  return starts;
}

void CSkinText::Draw(QPainter& painter) {
  if (hidden_) return;
  const std::vector<TextRun> runs = SplitRuns(text_);
  const std::vector<int> starts = RunStarts();
  const QFont normal = NormalFont();
  const QFont small = SmallFont();
  painter.save();
  painter.setPen(color_);
  for (size_t i = 0; i < runs.size(); ++i) {
    const QFont& font = runs[i].kind == RunKind::Normal ? normal : small;
    const int top = runs[i].kind == RunKind::Lowered
                        ? rect_.top + static_cast<int>(0.6 * rect_.Height())
                        : rect_.top;
    painter.setFont(font);
    painter.drawText(starts[i], top + QFontMetrics(font).ascent(), runs[i].text);
  }
  painter.restore();
}

// ---- CSkinMeter -----------------------------------------------------------

CSkinMeter::CSkinMeter(int id, CSkinPage* page, const SkinRect& rect)
    : CSkinControl(kPlain, rect, id, page) {}

void CSkinMeter::Draw(QPainter& painter) {
  const QImage bar = Bitmap(kBarImage);
  if (bar.isNull()) return;
  const double v = std::clamp(value_, 0.0, 1.0);
  const int h = rect_.Height();
  const int empty = static_cast<int>(MeterRow(v, rect_)) - rect_.top;
  if (empty >= h) return;
  painter.drawImage(QPoint(rect_.left, rect_.top + empty), bar,
                    QRect(0, empty, rect_.Width(), h - empty));
}

// ---- CSkinPage ------------------------------------------------------------

CSkinPage::CSkinPage(int background, QWidget* owner) : background_(background), owner_(owner) {}

CSkinPage::~CSkinPage() {
  while (!controls_.empty()) controls_.pop_back();  // newest first
}

void CSkinPage::Draw(QPainter& painter) {
  const QImage background = Bitmap(background_);
  if (!background.isNull()) painter.drawImage(0, 0, background);
  for (const auto& control : controls_) control->Draw(painter);
}

void CSkinPage::Update() {
  for (const auto& control : controls_) control->Update();
}

CSkinControl* CSkinPage::Add(std::unique_ptr<CSkinControl> control) {
  if (Find(control->Id()) != nullptr) return nullptr;
  controls_.push_back(std::move(control));
  return controls_.back().get();
}

CSkinButton* CSkinPage::AddButton(int id, SkinCallback callback, const SkinRect& rect, int image) {
  if (Find(id) != nullptr) return nullptr;
  return static_cast<CSkinButton*>(
      Add(std::make_unique<CSkinButton>(id, this, std::move(callback), rect, image)));
}

CSkinText* CSkinPage::AddText(int id, const SkinRect& rect, const QString& text) {
  if (Find(id) != nullptr) return nullptr;
  return static_cast<CSkinText*>(Add(std::make_unique<CSkinText>(id, this, rect, text)));
}

CSkinMeter* CSkinPage::AddMeter(int id, const SkinRect& rect) {
  if (Find(id) != nullptr) return nullptr;
  return static_cast<CSkinMeter*>(Add(std::make_unique<CSkinMeter>(id, this, rect)));
}

void CSkinPage::Show(bool show) {
  for (const auto& control : controls_) control->Show(show);
}

CSkinControl* CSkinPage::HitTest(int x, int y) const {
  for (const auto& control : controls_) {
    if (control->Rect().Contains(x, y)) return control.get();
  }
  return nullptr;
}

CSkinControl* CSkinPage::Find(int id) const {
  for (const auto& control : controls_) {
    if (control->Id() == id) return control.get();
  }
  return nullptr;
}

void CSkinPage::Notify(int id, int value) {
  CSkinControl* control = Find(id);
  if (control != nullptr && control->Kind() == CSkinControl::kNotified) control->Notify(value);
}

// ---- TapTracker -----------------------------------------------------------

CSkinControl* TapTracker::Press(CSkinPage* page, int x, int y) {
  pressed_ = page != nullptr ? page->HitTest(x, y) : nullptr;
  if (pressed_ != nullptr) pressed_->Press();
  return pressed_;
}

void TapTracker::Release(CSkinPage* page, int x, int y) {
  CSkinControl* pressed = pressed_;
  if (pressed != nullptr) pressed->Release();
  if (page == nullptr) return;
  if (mode_ == Mode::Popup) {
    if (pressed != nullptr && page->HitTest(x, y) == pressed) {
      pressed->Click();
    } else {
      pressed_ = nullptr;
    }
    return;
  }
  // A click may add controls to the page: walk by index.
  const auto& controls = page->Controls();
  for (size_t i = 0; i < controls.size(); ++i) {
    if (controls[i]->Rect().Contains(x, y)) controls[i]->Click();
  }
  pressed_ = nullptr;
}

void TapTracker::DoubleClick() {
  if (pressed_ != nullptr && pressed_->Kind() == CSkinControl::kText) pressed_->Click();
}

}  // namespace ui::skin
