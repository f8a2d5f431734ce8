// The SCOPE and POLARITY screens.
#include "apps/rm61/window/scope_screens.h"

#include <QPaintEvent>
#include <QPolygon>
#include <QResizeEvent>

#include <algorithm>
#include <array>
#include <cmath>

namespace apps::rm61::window {

namespace {

const QColor kScopeBackground(0, 0, 0);
const QColor kScopeGrid(60, 60, 60);
const QColor kScopeAxis(110, 110, 110);
const QColor kScopeText(200, 200, 200);
const QColor kTrace1(40, 220, 60);
const QColor kTrace2(255, 200, 0);
// Earlier traces, newest first, fading.
const std::array<QColor, 9> kPersistent = {QColor(30, 150, 200), QColor(40, 120, 190), QColor(60, 100, 170),
                                           QColor(70, 85, 150),  QColor(75, 75, 130),  QColor(70, 65, 110),
                                           QColor(65, 55, 95),   QColor(55, 50, 80),   QColor(45, 45, 65)};
// The top margin is the strip above the graph where paintEvent writes the volts per division, the
// time base and the flags; the other margins only keep the graph off the widget's edges.
constexpr int kMarginLeft = 8, kMarginTop = 30, kMarginRight = 8, kMarginBottom = 8;

}  // namespace

// Trace points are in graph coordinates, so each is shifted by origin (the graph's top left) into
// widget coordinates; an empty trace returns before the pen is changed.
void DrawScopeTrace(QPainter& painter, QPoint origin, const std::vector<TracePoint>& points, const QColor& colour) {
  if (points.empty()) return;
  QPolygon line(static_cast<int>(points.size()));
  for (size_t i = 0; i < points.size(); ++i) {
    line.setPoint(static_cast<int>(i), origin.x() + points[i].x, origin.y() + points[i].y);
  }
  painter.setPen(QPen(colour, 1));
  painter.drawPolyline(line);
}

void DrawScopeGrid(QPainter& painter, const QRect& graph) {
  const int w = graph.width() - 1, h = graph.height() - 1;
  // Width and height are first rounded down to multiples of 30 and 20, then split into 6 and 4
  // divisions: a 600×401 graph gives w=599 → 570/6 = 95 px and h=400 → 400/4 = 100 px. The max(1,
  // …) keeps the step above zero for graphs under 30 or 20 px, where the loops below would never
  // end.
  const int divX = std::max(1, w / 30 * 30 / 6), divY = std::max(1, h / 20 * 20 / 4);
  const int midY = graph.top() + h / 2;
  painter.setPen(kScopeGrid);
  for (int x = graph.left(); x <= graph.right(); x += divX) painter.drawLine(x, graph.top(), x, graph.bottom());
  // Horizontal lines go in pairs symmetric about the centre line and continue until both sides
  // have passed the graph's edges.
  for (int k = 1; midY - k * divY >= graph.top() || midY + k * divY <= graph.bottom(); ++k) {
    painter.drawLine(graph.left(), midY - k * divY, graph.right(), midY - k * divY);
    painter.drawLine(graph.left(), midY + k * divY, graph.right(), midY + k * divY);
  }
  // The centre axis and the border are drawn after the grid so they lie over it; the rectangle is
  // shrunk by one pixel because a stroked QRect extends one pen width past its size.
  painter.setPen(kScopeAxis);
  painter.drawLine(graph.left(), midY, graph.right(), midY);
  painter.drawRect(graph.adjusted(0, 0, -1, -1));
}

// ---- scope ------------------------------------------------------------------

CScopeScreen::CScopeScreen(QWidget* parent) : QWidget(parent) {
  setObjectName("scope");
  // paintEvent fills the whole widget itself, so Qt is told not to erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The clock runs from construction; Sweep passes its elapsed milliseconds to the engine.
  clock_.start();
  // scope_ is still null here, so the first engine starts from 10 V per division.
  MakeEngine();
}

QRect CScopeScreen::Graph() const {
  return rect().adjusted(kMarginLeft, kMarginTop, -kMarginRight, -kMarginBottom);
}

void CScopeScreen::MakeEngine() {
  const QRect g = Graph();
  const double voltsPerDiv = scope_ ? scope_->VoltsPerDiv() : 10.0;
  // The engine's size is the graph less one pixel, at least 1 wide and 20 high; the new engine
  // replaces the old one only at the end, so the old volts per division can still be read above.
  auto scope = std::make_unique<Scope>(std::max(1, g.width() - 1), std::max(20, g.height() - 1));
  // The volts per division, stepped to where it was.
  for (int i = 0; i < 20 && scope->VoltsPerDiv() > voltsPerDiv * (1 + 1e-9); ++i) scope->VoltsDown();
  for (int i = 0; i < 20 && scope->VoltsPerDiv() < voltsPerDiv * (1 - 1e-9); ++i) scope->VoltsUp();
  scope->SetDual(dual_);
  scope->SetXy(xy_);
  // The engine offers only a toggle for the trigger and only single steps for persistence, so the
  // kept fields are replayed onto the fresh engine.
  if (trigger_) scope->ToggleTrigger();
  scope->SetAutoScale(autoScale_);
  for (int i = 0; i < persistence_; ++i) scope->IncreasePersistence();
  scope->ApplyScale(calibrationDb_, gainDb_);
  scope_ = std::move(scope);
}

void CScopeScreen::ApplyScale(double calibrationDb, double gainDb) {
  calibrationDb_ = calibrationDb;
  gainDb_ = gainDb;
  // The values are kept as well, so MakeEngine can apply them again after a resize.
  scope_->ApplyScale(calibrationDb, gainDb);
  update();
}

void CScopeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The engine is rebuilt only when the size really changed.
  if (event->oldSize() != event->size()) MakeEngine();
}

void CScopeScreen::Sweep(const float* ch1, const float* ch2, int inputType) {
  scope_->Sweep(ch1, ch2, inputType, static_cast<long>(clock_.elapsed()));
  ++sweeps_;
  update();
}

// Dual trace and XY exclude each other: turning one on clears the other, and both flags are pushed
// so the engine matches the fields.
void CScopeScreen::SetDual(bool on) {
  dual_ = on;
  if (on) xy_ = false;
  scope_->SetDual(dual_);
  scope_->SetXy(xy_);
  update();
}

void CScopeScreen::SetXy(bool on) {
  xy_ = on;
  if (on) dual_ = false;
  scope_->SetDual(dual_);
  scope_->SetXy(xy_);
  update();
}

void CScopeScreen::ToggleTrigger() {
  trigger_ = !trigger_;
  scope_->ToggleTrigger();
  update();
}

void CScopeScreen::SetAutoScale(bool on) {
  autoScale_ = on;
  scope_->SetAutoScale(on);
}

void CScopeScreen::IncreasePersistence() {
  // The count is kept within 0..10, so MakeEngine replays at most ten steps.
  persistence_ = std::min(10, persistence_ + 1);
  scope_->IncreasePersistence();
}

void CScopeScreen::DecreasePersistence() {
  persistence_ = std::max(0, persistence_ - 1);
  scope_->DecreasePersistence();
}

void CScopeScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kScopeBackground);
  const QRect g = Graph();
  DrawScopeGrid(p, g);
  // Traces are clipped to the graph so they cannot spill into the margins or the text strip.
  p.setClipRect(g);
  const QPoint origin = g.topLeft();
  if (xy_) {
    DrawScopeTrace(p, origin, scope_->XyFigure(), kTrace1);
  } else {
    if (!dual_) {
      const auto behind = scope_->PersistentTraces();
      // Persistent traces are drawn from the oldest to the newest so the newest lies on top, and
      // it gets kPersistent[0], the brightest colour; the modulo wraps a tenth trace (k=9) back to
      // the first colour.
      for (size_t k = behind.size(); k-- > 0;) DrawScopeTrace(p, origin, behind[k], kPersistent[k % kPersistent.size()]);
    }
    // In dual mode channel 2 is drawn first so channel 1 lies over it.
    if (dual_) DrawScopeTrace(p, origin, scope_->Trace(2), kTrace2);
    DrawScopeTrace(p, origin, scope_->Trace(1), kTrace1);
  }
  // Clipping is turned off so the text can be drawn in the strip above the graph.
  p.setClipping(false);
  QFont f = font();
  f.setPixelSize(18);
  p.setFont(f);
  p.setPen(kScopeText);
  const QRect strip(g.left(), 0, g.width(), kMarginTop);
  p.drawText(strip, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(scope_->VoltsText()));
  p.drawText(strip, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(scope_->TimeText()));
  QStringList flags;
  if (trigger_) flags << (scope_->Triggered() ? "Trig'd" : "Trig");
  if (autoScale_) flags << "Auto";
  // Persistence is only shown when persistent traces are drawn, that is, single-trace non-XY mode.
  if (persistence_ > 0 && !dual_ && !xy_) flags << QString("Persist %1").arg(persistence_);
  if (dual_) flags << "Ch 1 & Ch 2";
  if (xy_) flags << "XY";
  p.drawText(strip, Qt::AlignHCenter | Qt::AlignVCenter, flags.join("  "));
}

// ---- polarity ---------------------------------------------------------------

CPolarityScreen::CPolarityScreen(QWidget* parent) : QWidget(parent) {
  setObjectName("polarity");
  setAttribute(Qt::WA_OpaquePaintEvent);
}

int CPolarityScreen::Add(const float* x, int count) {
  // The Polarity engine casts the vote; the screen only counts blocks and repaints.
  const int vote = polarity_.Add(x, count);
  ++blocks_;
  update();
  return vote;
}

void CPolarityScreen::SetStatus(const QString& status) {
  status_ = status;
  update();
}

void CPolarityScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), kScopeBackground);
  const QString verdict = QString::fromLatin1(polarity_.Verdict());
  // The colour and the symbol are chosen from the verdict's first word; any other text gives grey
  // and a question mark.
  const bool positive = verdict.startsWith("POSITIVE");
  const bool negative = verdict.startsWith("NEGATIVE");
  const QColor colour = positive ? QColor(40, 220, 60) : negative ? QColor(255, 70, 70) : QColor(200, 200, 200);
  // The symbol: a plus, a minus, or a question mark without a lock.
  const int size = std::min(width(), height()) / 3;
  // The symbol is a third of the smaller side, centred across and raised a quarter of its size: at
  // 800×480 size=160, the rect starts at (320,120), its centre is (400,200), the pen is 16 px and
  // arm is 48.
  const QRect symbol(width() / 2 - size / 2, height() / 2 - size * 3 / 4, size, size);
  p.setPen(QPen(colour, std::max(4, size / 10)));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(symbol);
  const int arm = size * 3 / 10;
  const QPoint c = symbol.center();
  // A minus is the horizontal bar alone; a plus adds the vertical bar.
  if (positive || negative) p.drawLine(c.x() - arm, c.y(), c.x() + arm, c.y());
  if (positive) p.drawLine(c.x(), c.y() - arm, c.x(), c.y() + arm);
  QFont f = font();
  if (!positive && !negative) {
    f.setPixelSize(size / 2);
    p.setFont(f);
    p.drawText(symbol, Qt::AlignCenter, "?");
  }
  f.setPixelSize(std::max(16, height() / 12));
  f.setBold(true);
  p.setFont(f);
  // The verdict sits 10 px under the circle in a band of height/8, and the status line goes
  // directly under that band.
  p.drawText(QRect(0, symbol.bottom() + 10, width(), height() / 8), Qt::AlignCenter, verdict);
  f.setBold(false);
  f.setPixelSize(std::max(12, height() / 22));
  p.setFont(f);
  p.setPen(QColor(200, 200, 200));
  p.drawText(QRect(0, symbol.bottom() + 10 + height() / 8, width(), height() / 10), Qt::AlignCenter, status_);
}

}  // namespace apps::rm61::window
