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

}  // namespace ui::dialogs
