// The logger's artwork.
#include "apps/levmon/window/levmon_art.h"

#include <QLinearGradient>
#include <QPainter>

#include "apps/levmon/window/layout.h"
#include "ui/skin/art.h"
#include "ui/skin/skin.h"

namespace apps::levmon::window {
namespace {

using layout::SkinRect;
using ui::skin::CellFont;
using ui::skin::DrawButtonFace;
using ui::skin::DrawPanel;

QRect Q(const SkinRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// A light face for buttons whose text control draws dark text on them.
void LightButton(QPainter& p, const SkinRect& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient g(r.left, r.top, r.left, r.bottom);
  g.setColorAt(0, QColor(236, 238, 240));
  g.setColorAt(1, QColor(178, 182, 188));
  p.setBrush(g);
  p.setPen(QPen(QColor(30, 30, 34), 1));
  p.drawRoundedRect(QRectF(Q(r)).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  p.restore();
}

// A pale liquid-crystal panel for readouts in dark text.
void LcdPanel(QPainter& p, const QRect& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, QColor(196, 210, 186));
  g.setColorAt(1, QColor(168, 184, 160));
  p.setBrush(g);
  p.setPen(QPen(QColor(80, 90, 80), 2));
  p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), 6, 6);
  p.restore();
}

void Caption(QPainter& p, int x, int y, const QString& text, int px = 14,
             QColor color = QColor(170, 176, 186)) {
  p.save();
  p.setFont(CellFont("DejaVu Sans", px, 500));
  p.setPen(color);
  p.drawText(x, y, text);
  p.restore();
}

void Lamp(QPainter& p, const SkinRect& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(QColor(50, 40, 40));
  p.setPen(QPen(QColor(20, 20, 20), 1));
  p.drawEllipse(QRectF(Q(r)).adjusted(1, 1, -1, -1));
  p.restore();
}

void Common(QPainter& p, QSize size, int page) {
  ui::skin::DrawPageBackground(p, QRect(QPoint(0, 0), size));
  // Title strip with the job line.
  p.fillRect(0, 0, size.width(), 46, QColor(18, 20, 24));
  p.setPen(QColor(70, 76, 86));
  p.drawLine(0, 46, size.width(), 46);
  Caption(p, 700, 30, "Levmon", 16, QColor(120, 170, 230));
  Lamp(p, layout::kOverLamp);
  Lamp(p, layout::kUnderLamp);
  // Meter with its scale.
  // Bar, level and caption; the scale stands on the page (the Leq page's
  // third label reaches x = 650).
  DrawPanel(p, QRect(688, 72, 78, 200));
  p.fillRect(Q(layout::kMeter), QColor(8, 10, 12));
  p.setPen(QColor(110, 116, 126));
  for (int i = 0; i < 4; ++i) {
    const int y = layout::ScaleRow(i);
    p.drawLine(684, y, 699, y);
  }
  // Bottom bar: tabs, reset, start and the clock.
  p.fillRect(0, 388, size.width(), size.height() - 388, QColor(14, 15, 18));
  p.setPen(QColor(70, 76, 86));
  p.drawLine(0, 388, size.width(), 388);
  for (int other = 0; other < layout::kPages; ++other) {
    const QRect tab = Q(layout::kTab[other]);
    if (other == page) {
      // The page shown: a lit tab without a button.
      p.save();
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setBrush(QColor(40, 96, 150));
      p.setPen(QPen(QColor(150, 200, 255), 1));
      p.drawRoundedRect(QRectF(tab).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
      p.setFont(CellFont("DejaVu Sans", 13, 700));
      p.setPen(Qt::white);
      p.drawText(tab, Qt::AlignCenter, layout::kPageNames[other]);
      p.restore();
    } else {
      DrawButtonFace(p, tab, layout::kPageNames[other], false, 13);
    }
  }
  LightButton(p, layout::kResetButton);
  LightButton(p, layout::kStartButton);
  DrawPanel(p, QRect(618, 390, 156, 30));
}

void MainPage(QPainter& p) {
  DrawPanel(p, Q(layout::kStrip).adjusted(-3, -3, 3, 3));
  for (int i = 0; i < 10; ++i) {
    const SkinRect r{layout::kMarkerX[i][0], layout::kMarkerTop, layout::kMarkerX[i][1],
                     layout::kMarkerBottom};
    DrawButtonFace(p, Q(r), QString::number((i + 1) % 10), false, 16);
  }
  Caption(p, 22, 298, "Marker", 13);
  for (const SkinRect& r : layout::kMainRowButton) LcdPanel(p, Q(r));
  DrawPanel(p, Q(layout::kStripButton));
  Caption(p, 634, 290, "Strip", 11);
}

void LeqPage(QPainter& p) {
  // One panel under each reading: its button, value and label.
  for (int row = 0; row < 3; ++row) {
    const QRect area = Q(layout::kLeqButton[row]) | Q(layout::kLeqValue[row]) | Q(layout::kLeqLabel[row]);
    LcdPanel(p, area.adjusted(-4, -4, 6, 4));
  }
  Caption(p, 42, 78, "Tap a reading to choose what it shows", 13);
}

void OctavePage(QPainter& p) {
  DrawPanel(p, Q(layout::kBars).adjusted(-3, -3, 3, 3));
  for (int i = 0; i < 9; ++i) {
    const SkinRect r{layout::kBandX[i][0], layout::kBandTop, layout::kBandX[i][1], layout::kBandBottom};
    DrawButtonFace(p, Q(r), layout::kBandButtonNames[i], false, 11);
  }
  DrawPanel(p, QRect(40, 328, 140, 34));
  DrawPanel(p, QRect(228, 328, 120, 34));
  LightButton(p, layout::kModeButton);
  DrawPanel(p, Q(layout::kStripButton));
  Caption(p, 42, 324, "Band level", 11);
  Caption(p, 230, 324, "Band", 11);
  Caption(p, 395, 328, "Bars", 11);
}

void LnPage(QPainter& p) {
  Caption(p, 43, 74, "Ln: level exceeded N % of the run, dB (tap N to change it)", 13);
  for (int i = 0; i < 5; ++i) {
    LightButton(p, layout::kLnButton[i]);
    LcdPanel(p, Q(layout::kLnValue[i]).adjusted(-6, -6, 6, 6));
  }
}

void DosePage(QPainter& p) {
  struct Item {
    SkinRect rect;
    const char* caption;
  };
  const Item items[] = {{layout::kDoseValue, "Dose, %"},
                        {layout::kProjected, "Projected 8 h dose, %"},
                        {layout::kLavg, "LAVG, dB"},
                        {layout::kExposure, "Exposure, Pa\u00b2h"},
                        {layout::kLcpk, "LCpk, dB"}};
  for (const Item& item : items) {
    LcdPanel(p, Q(item.rect).adjusted(-5, -4, 5, 4));
    Caption(p, item.rect.left, item.rect.top - 10, QString::fromUtf8(item.caption), 13);
  }
  DrawButtonFace(p, Q(layout::kDoseSettings), "TWA", false, 16);
  Caption(p, 536, 182, "Dose settings", 11);
}

}  // namespace

QImage LevmonIcon(int size) {
  QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.scale(size / 64.0, size / 64.0);
  QLinearGradient panel(0, 0, 0, 64);
  panel.setColorAt(0, QColor(0x3a, 0x3f, 0x48));
  panel.setColorAt(1, QColor(0x16, 0x18, 0x1c));
  p.setBrush(panel);
  p.setPen(QPen(QColor(0x5a, 0x60, 0x6a), 1.5));
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 9, 9);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawRoundedRect(QRectF(7, 9, 36, 38), 2, 2);
  const QPointF trace[] = {{8, 36}, {12, 30}, {15, 33}, {19, 22}, {23, 27},
                           {26, 24}, {30, 31}, {33, 18}, {37, 25}, {42, 21}};
  p.setPen(QPen(QColor(0xff, 0x2a, 0x1e), 2));
  p.drawPolyline(trace, 10);
  p.setPen(QPen(QColor(0xff, 0xff, 0x00), 1));
  p.drawLine(QPointF(30, 9), QPointF(30, 47));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(8, 9, 11));
  p.drawRoundedRect(QRectF(47, 9, 10, 38), 1.5, 1.5);
  p.drawImage(QRectF(47, 20, 10, 27), ui::skin::MeterBarImage(QSize(10, 27)));
  return icon;
}

void RegisterLevmonArt(QSize viewSize) {
  for (int page = 0; page < layout::kPages; ++page) {
    QImage image(viewSize, QImage::Format_RGB32);
    QPainter p(&image);
    Common(p, viewSize, page);
    switch (page) {
      case layout::kMain: MainPage(p); break;
      case layout::kLeq: LeqPage(p); break;
      case layout::kOctave: OctavePage(p); break;
      case layout::kDose: DosePage(p); break;
      case layout::kLn: LnPage(p); break;
      default: break;
    }
    p.end();
    ui::skin::SetBitmap(layout::kBackground[page], image);
  }
  ui::skin::SetBitmap(ui::skin::CSkinMeter::kBarImage,
                      ui::skin::MeterBarImage(QSize(layout::kMeter.Width(), layout::kMeter.Height())));
  ui::skin::SetBitmap(layout::kOverImage,
                      ui::skin::LampImage(QSize(layout::kOverLamp.Width(), layout::kOverLamp.Height()),
                                          QColor(255, 50, 40)));
  ui::skin::SetBitmap(layout::kUnderImage,
                      ui::skin::LampImage(QSize(layout::kUnderLamp.Width(), layout::kUnderLamp.Height()),
                                          QColor(255, 190, 40)));
  ui::skin::RegisterKeypadArt();
}

}  // namespace apps::levmon::window
