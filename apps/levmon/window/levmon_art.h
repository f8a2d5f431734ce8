// The logger's artwork, drawn in code and registered by resource number:
// page backgrounds 132 to 136 with their printed captions and the released
// look of every button, the meter bar 131 and the indicator lamps 160, 161.
#pragma once

#include <QImage>
#include <QSize>

namespace apps::levmon::window {

// viewSize: the view's client size (the pages are drawn at that size).
void RegisterLevmonArt(QSize viewSize);
// The program's icon (as packaging/levmon.svg), size x size pixels.
QImage LevmonIcon(int size);

}  // namespace apps::levmon::window
