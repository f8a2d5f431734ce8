// The command buttons of the touch programs' main views: each kind of button
// has a strip of three square faces of 96 pixels (normal at x 0, pressed at
// x 96, disabled at x 192), drawn at any size from corner pieces, caps and
// a stretched middle so that the face's rounded corners keep their shape.
// The caption is centred, and moves one pixel (at 96 dpi, scaled to the
// display) right and down while the button is held.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

class QPainter;

namespace ui::dialogs {

inline constexpr int kFaceSide = 96;  // a face is 96 x 96 pixels
inline constexpr int kFaceCap = 48;   // caps of wide buttons are 48 pixels
inline constexpr int kFaceCount = 3;

enum class FaceState : int { Normal = 0, Pressed = 1, Disabled = 2 };

// One copy from the strip to the button: source in strip pixels, target in
// button pixels; the copy stretches where the sizes differ.
struct FacePiece {
  QRect source;
  QRect target;
};

// The pieces that draw a button of size from the strip's face for state:
// - each side up to 96 pixels: its first half from the face's start and its
//   second half from the face's end (a 96-pixel side is the face as it is);
// - a side above 96 pixels: a 48-pixel cap from each end of the face and
//   the middle stretched from the face's one-pixel line at 48.
// Empty for an empty size.
std::vector<FacePiece> FacePieces(QSize button, FaceState state);

// How far a held button's caption moves right and down at dpi: one pixel at
// 96 pixels per inch, scaled and rounded, never less than one.
int CaptionShiftPx(int dpi);

// Draws a whole button into rect of painter: the pieces of its face, then
// caption centred in font and colour (shifted when pressed), clipped to
// rect. A strip that is not 288 x 96 draws no face.
void DrawFaceButton(QPainter& painter, const QImage& strip, const QRect& rect, FaceState state,
                    const QString& caption, const QFont& font, const QColor& captionColor, int dpi);

// An owner-drawn button on a face strip. The state follows the button:
// held = pressed, disabled = the third face (its caption is still drawn).
class CBitmapButton : public QAbstractButton {
  Q_OBJECT

 public:
  CBitmapButton(int id, const QString& text, QWidget* parent = nullptr);

  void SetStrip(const QImage& strip);
  const QImage& Strip() const { return strip_; }
  void SetCaptionColor(const QColor& color);
  QColor CaptionColor() const { return captionColor_; }
  FaceState State() const;
  // The button as it paints now, on a transparent ground.
  QImage Render() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage strip_;
  QColor captionColor_ = Qt::white;
};

}  // namespace ui::dialogs
