// Face strips drawn with QPainter.
#include "ui/dialogs/faces.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/dialogs/face_button.h"

namespace ui::dialogs {
namespace {

// A display name paired with the colours of its faces.
struct Scheme {
  const char* name;
  FaceColors colors;
};

// The schemes' text colours are their captions; faces are a shade that
// the caption reads well on.
const Scheme kSchemes[kFaceSchemes] = {
    {"Black with White Text", {QColor(0x35, 0x2e, 0x2c), QColor(0x8e, 0x88, 0x80), QColor(0xff, 0xff, 0xff)}},
    {"White with Black Text", {QColor(0xe4, 0xe8, 0xea), QColor(0x58, 0x5e, 0x66), QColor(0x00, 0x00, 0x00)}},
    {"Blue with Yellow Text", {QColor(0x00, 0x33, 0x71), QColor(0x55, 0x74, 0xb9), QColor(0xff, 0xf2, 0x00)}},
};

const Scheme& SchemeAt(int scheme) {
  // Any index outside 0..kFaceSchemes-1 falls back to scheme 0, so SchemeName(7) equals
  // SchemeName(0).
  return kSchemes[scheme >= 0 && scheme < kFaceSchemes ? scheme : 0];
}

// One face at x: a rounded square with a rim and a vertical light.
void DrawFace(QPainter& p, int x, const QColor& fill, const QColor& edge, bool lightFromBelow) {
  constexpr double kRadius = 18.0;
  constexpr double kRim = 3.0;
  // The rect is inset by half the rim because the 3-pixel pen stroke is centred on the path. The
  // inset keeps the whole stroke inside the 96-pixel square.
  const QRectF outer(x + kRim / 2, kRim / 2, kFaceSide - kRim, kFaceSide - kRim);
  QPainterPath path;
  path.addRoundedRect(outer, kRadius, kRadius);
  // The gradient runs down the full face height in strip coordinates, so it is the same at every
  // x.
  QLinearGradient light(0, 0, 0, kFaceSide);
  const QColor bright = fill.lighter(135);
  const QColor dark = fill.darker(130);
  // Flat through the middle third, so the top and bottom halves of a
  // short button meet without a step.
  light.setColorAt(0.0, lightFromBelow ? dark : bright);
  light.setColorAt(0.3, fill);
  light.setColorAt(0.7, fill);
  // lightFromBelow swaps the two ends, so the pressed face is bright at the bottom.
  light.setColorAt(1.0, lightFromBelow ? bright : dark);
  p.setPen(QPen(edge, kRim));
  p.setBrush(light);
  p.drawPath(path);
}

}  // namespace

FaceColors SchemeFaceColors(int scheme) { return SchemeAt(scheme).colors; }

QString SchemeName(int scheme) { return QString::fromLatin1(SchemeAt(scheme).name); }

// The transparent fill leaves everything outside the rounded corners at alpha 0. Painting happens
// in premultiplied format, and the result is converted to plain ARGB32 before it is returned.
QImage FaceStrip(const FaceColors& colors) {
  QImage strip(kFaceCount * kFaceSide, kFaceSide, QImage::Format_ARGB32_Premultiplied);
  strip.fill(Qt::transparent);
  QPainter p(&strip);
  p.setRenderHint(QPainter::Antialiasing);
  DrawFace(p, 0, colors.face, colors.edge, false);
  // The pressed face is darker(125) than the normal fill, with its light coming from below.
  DrawFace(p, kFaceSide, colors.face.darker(125), colors.edge, true);
  // Disabled: the face's grey at two thirds, so it reads as not there.
  const int faceGrey = qGray(colors.face.rgb());
  const int edgeGrey = qGray(colors.edge.rgb());
  // The opacity fades the whole disabled face, rim included, so even its opaque parts are partly
  // transparent.
  p.setOpacity(0.65);
  DrawFace(p, 2 * kFaceSide, QColor(faceGrey, faceGrey, faceGrey), QColor(edgeGrey, edgeGrey, edgeGrey),
           false);
  p.end();
  return strip.convertToFormat(QImage::Format_ARGB32);
}

// This strip has a mid-grey face (128) and a light-grey rim (200); the black caption colour is not
// drawn into the strip.
QImage NeutralFaceStrip() { return FaceStrip({QColor(128, 128, 128), QColor(200, 200, 200), Qt::black}); }

// Worked example: a pixel with luminance 64 halves each component of the tint, so (255,242,0)
// becomes (127,121,0). Luminance 128 leaves the tint as it is, and 255 gives white.
QColor TintPixel(const QColor& pixel, const QColor& tint) {
  const int r = (299 * pixel.red() + 587 * pixel.green() + 114 * pixel.blue()) / 1000;
  auto one = [r](int c) { return r <= 128 ? c * r / 128 : c + (255 - c) * (r - 128) / 127; };
  return QColor(one(tint.red()), one(tint.green()), one(tint.blue()));
}

QImage TintBitmap(const QImage& source, const QColor& tint, const QColor& background, bool tinted) {
  // The conversion guarantees a 32-bit layout, so each scanline can be read as QRgb values.
  if (source.isNull()) return QImage();
  const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
  // RGB888 stores red, green and blue bytes in that order, which the writes at 3x+0..2 follow.
  // Rows are fetched through scanLine because row padding can differ.
  QImage out(argb.size(), QImage::Format_RGB888);
  if (argb.isNull() || out.isNull()) return QImage();
  for (int y = 0; y < argb.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uchar* to = out.scanLine(y);
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb px = in[x];
      QColor c(qRed(px), qGreen(px), qBlue(px));
      if (tinted) c = TintPixel(c, tint);
      // Example: alpha 128 with colour 255 over a background of 0 gives (128*255 + 127*0)/255 =
      // 128.
      const int a = qAlpha(px);
      to[3 * x + 0] = static_cast<uchar>((a * c.red() + (255 - a) * background.red()) / 255);
      to[3 * x + 1] = static_cast<uchar>((a * c.green() + (255 - a) * background.green()) / 255);
      to[3 * x + 2] = static_cast<uchar>((a * c.blue() + (255 - a) * background.blue()) / 255);
    }
  }
  return out;
}

}  // namespace ui::dialogs
