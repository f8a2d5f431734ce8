// Drawing of the skin artwork in code: button faces in their released and
// pressed looks, panels and the meter bar, for 800 x 480 touch screens.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QPainter;

namespace ui::skin {

// A button face with its label, released (raised) or pressed (sunk, lit).
void DrawButtonFace(QPainter& painter, const QRect& rect, const QString& label, bool pressed,
                    int labelPx = 0);
// The pressed look of a button of size, as a separate image.
QImage PressedButtonImage(QSize size, const QString& label, int labelPx = 0);
// A dark recessed panel (readouts, chart frames).
void DrawPanel(QPainter& painter, const QRect& rect);
// Page background: dark gradient.
void DrawPageBackground(QPainter& painter, const QRect& rect);
// The meter bar image: green, yellow, red from bottom to top.
QImage MeterBarImage(QSize size);
// A round indicator lamp, lit.
QImage LampImage(QSize size, const QColor& color);

// The keypad popup's artwork (background 158 and the digits' pressed
// looks), registered unless the program has its own.
void RegisterKeypadArt();

}  // namespace ui::skin
