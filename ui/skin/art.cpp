// The skin artwork drawn in code.
#include "ui/skin/art.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "ui/skin/keypad.h"
#include "ui/skin/skin.h"

namespace ui::skin {

void DrawButtonFace(QPainter& painter, const QRect& rect, const QString& label, bool pressed,
                    int labelPx) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF r = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient face(r.topLeft(), r.bottomLeft());
  if (pressed) {
    face.setColorAt(0, QColor(40, 90, 140));
    face.setColorAt(1, QColor(70, 140, 200));
  } else {
    face.setColorAt(0, QColor(120, 124, 132));
    face.setColorAt(1, QColor(62, 64, 70));
  }
  painter.setPen(QPen(pressed ? QColor(150, 200, 255) : QColor(30, 30, 34), 1));
  painter.setBrush(face);
  const double radius = std::min(6.0, std::min(r.width(), r.height()) / 4);
  painter.drawRoundedRect(r, radius, radius);
  if (!pressed) {
    painter.setPen(QPen(QColor(170, 174, 182), 1));
    painter.drawLine(QPointF(r.left() + radius, r.top() + 1), QPointF(r.right() - radius, r.top() + 1));
  }
  if (!label.isEmpty()) {
    const int px = labelPx > 0 ? labelPx : std::max(9, std::min(rect.height() / 2, 18));
    QFont font = CellFont("DejaVu Sans", px, 600);
    painter.setFont(font);
    painter.setPen(pressed ? QColor(255, 255, 255) : QColor(230, 230, 230));
    painter.drawText(rect.translated(pressed ? 1 : 0, pressed ? 1 : 0), Qt::AlignCenter, label);
  }
  painter.restore();
}

QImage PressedButtonImage(QSize size, const QString& label, int labelPx) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  DrawButtonFace(painter, QRect(QPoint(0, 0), size), label, true, labelPx);
  return image;
}

void DrawPanel(QPainter& painter, const QRect& rect) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(QColor(90, 96, 106), 1));
  painter.setBrush(QColor(14, 16, 20));
  painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  painter.restore();
}

void DrawPageBackground(QPainter& painter, const QRect& rect) {
  QLinearGradient g(rect.topLeft(), rect.bottomLeft());
  g.setColorAt(0, QColor(44, 48, 56));
  g.setColorAt(1, QColor(22, 24, 28));
  painter.fillRect(rect, g);
}

QImage MeterBarImage(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient g(0, 0, 0, size.height());
  g.setColorAt(0.0, QColor(230, 40, 30));
  g.setColorAt(0.15, QColor(240, 200, 40));
  g.setColorAt(0.35, QColor(60, 200, 70));
  g.setColorAt(1.0, QColor(20, 120, 40));
  painter.fillRect(image.rect(), g);
  painter.setPen(QColor(0, 0, 0, 90));
  for (int y = 2; y < size.height(); y += 4) painter.drawLine(0, y, size.width(), y);
  return image;
}

QImage LampImage(QSize size, const QColor& color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(30, 32, 36));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QRadialGradient g(QPointF(size.width() * 0.4, size.height() * 0.35), size.width() * 0.7);
  g.setColorAt(0, color.lighter(170));
  g.setColorAt(1, color.darker(130));
  painter.setBrush(g);
  painter.setPen(QPen(color.darker(200), 1));
  painter.drawEllipse(QRectF(1, 1, size.width() - 2, size.height() - 2));
  return image;
}

void RegisterKeypadArt() {
  if (!Bitmap(CKeypadPopup::kBackground).isNull()) return;
  const QSize size(CKeypadPopup::kWidth, CKeypadPopup::kHeight);
  QImage background(size, QImage::Format_RGB32);
  QPainter painter(&background);
  DrawPageBackground(painter, background.rect());
  painter.setPen(QPen(QColor(120, 126, 136), 2));
  painter.drawRect(background.rect().adjusted(1, 1, -1, -1));
  for (const KeypadKey& key : KeypadKeys()) {
    const QRect r(key.rect.left, key.rect.top, key.rect.Width(), key.rect.Height());
    if (key.id == KeypadKey::kEntry) {
      DrawPanel(painter, r.adjusted(-4, -2, 4, 2));
      continue;
    }
    DrawButtonFace(painter, r, key.label, false);
    if (key.image != 0) {
      SetBitmap(key.image, PressedButtonImage(r.size(), key.label));
    }
  }
  painter.end();
  SetBitmap(CKeypadPopup::kBackground, background);
}

}  // namespace ui::skin
