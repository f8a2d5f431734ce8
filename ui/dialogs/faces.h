// The button faces, drawn in code: a strip of three rounded 96-pixel faces
// (normal, pressed, disabled) in the colours of a scheme, transparent
// outside the rounded corners. The neutral strip is grey on alpha, for
// programs that tint their artwork to a scheme themselves.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace ui::dialogs {

struct FaceColors {
  QColor face;     // the normal face's fill
  QColor edge;     // its rim
  QColor caption;  // the caption drawn over it
};

// The faces of the touch programs' three colour schemes: 0 "Black with
// White Text", 1 "White with Black Text", 2 "Blue with Yellow Text"; any
// other index gives scheme 0.
inline constexpr int kFaceSchemes = 3;
FaceColors SchemeFaceColors(int scheme);
QString SchemeName(int scheme);

// A 288 x 96 ARGB strip in colors: the pressed face darker with its light
// from below, the disabled face greyed and faded.
QImage FaceStrip(const FaceColors& colors);
inline QImage SchemeFaceStrip(int scheme) { return FaceStrip(SchemeFaceColors(scheme)); }
// The same shapes in greys (a mid-grey face), for tinting.
QImage NeutralFaceStrip();

// The luminance tint of one pixel: r = (299 R + 587 G + 114 B) / 1000 scales
// the tint (r <= 128: each component x r / 128) or blends it towards white
// (r > 128: component + (255 - component) x (r - 128) / 127).
QColor TintPixel(const QColor& pixel, const QColor& tint);
// A 32-bit image with alpha laid over background as a 24-bit image: tinted
// (each pixel through TintPixel) or with its own colours; then
// (alpha x colour + (255 - alpha) x background) / 255 per component. Null
// for a null source or when the image cannot be made.
QImage TintBitmap(const QImage& source, const QColor& tint, const QColor& background, bool tinted = true);

}  // namespace ui::dialogs
