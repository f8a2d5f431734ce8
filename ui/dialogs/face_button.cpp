// Drawing the three-face buttons.
#include "ui/dialogs/face_button.h"

#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>

namespace ui::dialogs {
namespace {

// One side of a button split into (source start, source length, target
// start, target length) runs along that side of a face.
struct Run {
  // Positions along one axis. The source is in face pixels, before the face's x offset is added;
  // the target is in button pixels.
  int sourceAt, sourceLength, targetAt, targetLength;
};

// Worked lengths: 60 gives {0,30,0,30} and {66,30,30,30}; 1 gives only {95,1,0,1}, because first
// is 0; 200 gives {0,48,0,48}, {48,1,48,104} and {48,48,152,48}.
std::vector<Run> SideRuns(int length) {
  std::vector<Run> runs;
  if (length <= 0) return runs;
  if (length <= kFaceSide) {
    const int first = length / 2;
    const int second = length - first;
    if (first > 0) runs.push_back({0, first, 0, first});
    runs.push_back({kFaceSide - second, second, first, second});
    return runs;
  }
  runs.push_back({0, kFaceCap, 0, kFaceCap});
  runs.push_back({kFaceCap, 1, kFaceCap, length - 2 * kFaceCap});
  runs.push_back({kFaceSide - kFaceCap, kFaceCap, length - kFaceCap, kFaceCap});
  return runs;
}

}  // namespace

// Every vertical run is paired with every horizontal run. That makes 9 pieces when both sides
// exceed 96 and 4 when both are between 2 and 96. The result is empty when either side is 0 or
// less. faceX moves the source onto the state's face, since the enum values 0..2 number the faces
// from left to right.
std::vector<FacePiece> FacePieces(QSize button, FaceState state) {
  std::vector<FacePiece> pieces;
  const int faceX = static_cast<int>(state) * kFaceSide;
  for (const Run& y : SideRuns(button.height())) {
    for (const Run& x : SideRuns(button.width())) {
      pieces.push_back({QRect(faceX + x.sourceAt, y.sourceAt, x.sourceLength, y.sourceLength),
                        QRect(x.targetAt, y.targetAt, x.targetLength, y.targetLength)});
    }
  }
  return pieces;
}

// dpi/96 is rounded: 96 gives 1, 120 gives 1 (from 1.25), 144 gives 2 (from 1.5). max keeps at
// least 1 below 48 dpi.
int CaptionShiftPx(int dpi) { return std::max(1, static_cast<int>(std::lround(dpi / 96.0))); }

void DrawFaceButton(QPainter& painter, const QImage& strip, const QRect& rect, FaceState state,
                    const QString& caption, const QFont& font, const QColor& captionColor, int dpi) {
  // save and restore give the caller back its own clip, font and pen. IntersectClip keeps any clip
  // the caller already set.
  painter.save();
  painter.setClipRect(rect, Qt::IntersectClip);
  // With a strip of the wrong size the face is skipped, but the caption is still drawn.
  if (strip.width() == kFaceCount * kFaceSide && strip.height() == kFaceSide) {
    for (const FacePiece& piece : FacePieces(rect.size(), state)) {
      painter.drawImage(piece.target.translated(rect.topLeft()), strip, piece.source);
    }
  }
  if (!caption.isEmpty()) {
    // Only the pressed state shifts the caption; a disabled caption stays where the normal one is.
    const int shift = state == FaceState::Pressed ? CaptionShiftPx(dpi) : 0;
    painter.setFont(font);
    painter.setPen(captionColor);
    // With TextShowMnemonic, an "&" in the caption underlines the next letter instead of being
    // shown.
    painter.drawText(rect.translated(shift, shift), Qt::AlignCenter | Qt::TextShowMnemonic, caption);
  }
  painter.restore();
}

CBitmapButton::CBitmapButton(int id, const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QString::number(id));
  setText(text);
}

void CBitmapButton::SetStrip(const QImage& strip) {
  strip_ = strip;
  update();
}

void CBitmapButton::SetCaptionColor(const QColor& color) {
  captionColor_ = color;
  update();
}

FaceState CBitmapButton::State() const {
  // Disabled takes precedence, so a held button that is disabled still shows the third face.
  if (!isEnabled()) return FaceState::Disabled;
  return isDown() ? FaceState::Pressed : FaceState::Normal;
}

QSize CBitmapButton::sizeHint() const { return QSize(kFaceSide, kFaceSide); }

QImage CBitmapButton::Render() const {
  // This paints the same way as paintEvent, at the widget's current size and dpi, onto a
  // transparent image.
  QImage picture(size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  DrawFaceButton(painter, strip_, QRect(QPoint(0, 0), size()), State(), text(), font(), captionColor_,
                 logicalDpiY());
  return picture;
}

void CBitmapButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DrawFaceButton(painter, strip_, rect(), State(), text(), font(), captionColor_, logicalDpiY());
}

}  // namespace ui::dialogs
