// The GENERATOR screen.
#include "apps/rm61/window/generator_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

#include "apps/rm61/scope/scope.h"
#include "apps/rm61/window/scope_screens.h"

namespace apps::rm61::window {

namespace {
// Pixel sizes of the layout: the display line takes the top kLineHeight, the controls row the
// bottom kControlsHeight, and Graph gets what lies between, inset by kMargin.
constexpr int kControlsHeight = 44, kLineHeight = 40, kMargin = 8;
}

CGeneratorScreen::CGeneratorScreen(Generator& generator, QWidget* parent)
    : QWidget(parent), generator_(generator), wave_(kScopeSamples, 0.0F) {
  setObjectName("generator");
  // paintEvent fills the whole rect black before drawing, so Qt does not need to clear the
  // background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName("139");
  slider_->setRange(1, 100);
  slider_->setPageStep(5);
  sixth_ = new QCheckBox("1/6 Octave", this);
  sixth_->setObjectName("sixthOctave");
  QPalette palette = sixth_->palette();
  palette.setColor(QPalette::WindowText, QColor(220, 220, 220));
  sixth_->setPalette(palette);
  connect(slider_, &QSlider::valueChanged, this, [this](int position) { SliderMoved(position); });
  // Toggling the check box re-sends the current slider position, so the frequency is worked out
  // again in the new octave mode.
  connect(sixth_, &QCheckBox::toggled, this, [this](bool) { SliderMoved(slider_->value()); });
  // placing_ is false here, so setting the slider goes through SliderMoved and writes the
  // frequency back to the generator.
  slider_->setValue(SliderPosition(generator_.Frequency()));
}

bool CGeneratorScreen::IsTone() const {
  const SignalKind k = generator_.Kind();
  return k == SignalKind::Sine || k == SignalKind::Square || k == SignalKind::Triangle;
}

QRect CGeneratorScreen::Graph() const {
  // For an 800 x 480 widget the graph runs from x 8 to 792 and from y 40 to 428 (480 - 44 - 8).
  return rect().adjusted(kMargin, kLineHeight, -kMargin, -(kControlsHeight + kMargin));
}

void CGeneratorScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int y = height() - kControlsHeight;
  sixth_->setGeometry(kMargin, y, 130, kControlsHeight - 4);
  // The slider is at least 40 px wide. For example, a 300 px wide screen gives 300 - 16 - 140 =
  // 144 px.
  slider_->setGeometry(kMargin + 140, y, std::max(40, width() - 2 * kMargin - 140), kControlsHeight - 4);
}

void CGeneratorScreen::Enter() {
  // A pulse is RT60's excitation, not one of this screen's kinds.
  if (generator_.Kind() == SignalKind::Pulse) generator_.SetKind(SignalKind::Sine);
  generator_.Enter();
  slider_->setEnabled(IsTone());
  sixth_->setEnabled(IsTone());
  // While placing_ is set, SliderMoved returns at once, so placing the slider from the generator's
  // frequency does not call SetFrequency back. With 1/6 octave checked the slider stays where it
  // is.
  placing_ = true;
  if (!sixth_->isChecked()) slider_->setValue(SliderPosition(generator_.Frequency()));
  placing_ = false;
  Fill();
}

void CGeneratorScreen::SliderMoved(int position) {
  if (placing_) return;
  generator_.SetFrequency(SliderFrequency(position, sixth_->isChecked()));
  Fill();
}

void CGeneratorScreen::SetKind(SignalKind kind) {
  generator_.SetKind(kind);
  slider_->setEnabled(IsTone());
  sixth_->setEnabled(IsTone());
  Fill();
}

void CGeneratorScreen::LevelUp() {
  generator_.LevelUp();
  Fill();
}

void CGeneratorScreen::LevelDown() {
  generator_.LevelDown();
  Fill();
}

void CGeneratorScreen::StepSlider(int delta) {
  // Only tone kinds move the slider. setValue then raises valueChanged, which reaches SliderMoved.
  if (IsTone()) slider_->setValue(std::clamp(slider_->value() + delta, 1, 100));
}

bool CGeneratorScreen::Fill() {
  const bool ok = generator_.Fill();
  const std::vector<int16_t> buffer = generator_.Buffer();
  // A buffer shorter than wave_ leaves the tail at zero, and samples beyond wave_ are dropped.
  std::fill(wave_.begin(), wave_.end(), 0.0F);
  // Dividing by 32768 maps the int16 range onto -1.0 .. just under 1.0.
  for (size_t i = 0; i < std::min(buffer.size(), wave_.size()); ++i) wave_[i] = buffer[i] / 32768.0F;
  update();
  return ok;
}

void CGeneratorScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  QFont f = font();
  f.setPixelSize(24);
  p.setFont(f);
  p.setPen(QColor(255, 200, 0));
  p.drawText(QRect(kMargin, 0, width() - 2 * kMargin, kLineHeight), Qt::AlignCenter,
             QString::fromStdString(generator_.Line()));
  // The buffer as it plays, at the full 16-bit scale.
  const QRect g = Graph();
  // When the graph is too small, the grid and trace are skipped, but the display line above is
  // still drawn.
  if (g.width() < 2 || g.height() < 20) return;
  DrawScopeGrid(p, g);
  // A trace one pixel smaller than g keeps its coordinates inside the graph. Sweep gets no second
  // channel.
  Scope trace(g.width() - 1, g.height() - 1);
  trace.Sweep(wave_.data(), nullptr, 0, 0);
  p.setClipRect(g);
  DrawScopeTrace(p, g.topLeft(), trace.Trace(1), QColor(40, 220, 60));
}

}  // namespace apps::rm61::window
