// The spectrograph's colours and scrolling image.
#include "apps/rm61/ratings/spectrograph.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace apps::rm61 {

namespace {
// Opaque black in 0xAARRGGBB, the colour of an empty cell.
constexpr uint32_t kBlack = 0xFF000000u;
}

SpectrographRgb SpectrographColour(double x) {
  // The negated test also catches NaN.
  if (!(x >= 0.0)) x = 0.0;
  // Keeping x just below 1 keeps h below 5, so the sector stays at most 4.
  if (x >= 1.0) x = std::nextafter(1.0, 0.0);
  // Five sectors over the range, blue through cyan, green, yellow and red
  // to magenta. A sixth sector back from magenta to blue would paint the
  // loudest bands in the colour of silence.
  const double h = 5.0 * x;
  const int s = std::min(4, static_cast<int>(std::floor(h)));
  const double f = h - s;
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
  switch (s) {
    case 0: r = 0; g = f; b = 1; break;
    case 1: r = 0; g = 1; b = 1 - f; break;
    case 2: r = f; g = 1; b = 0; break;
    case 3: r = 1; g = 1 - f; b = 0; break;
    default: r = 1; g = 0; b = f; break;
  }
  // Components are truncated: x = 0.5 gives h = 2.5, sector 2, f = 0.5, and so (127, 255, 0).
  return {static_cast<uint8_t>(r * 255.0), static_cast<uint8_t>(g * 255.0), static_cast<uint8_t>(b * 255.0)};
}

uint32_t SpectrographPixel(double x) {
  const SpectrographRgb c = SpectrographColour(x);
  return 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | uint32_t{c.b};
}

void EvenCells(const float* levelsDb, int count, double minDb, double maxDb, int width, int graphHeight,
               SpectrographCell* out) {
  // When the scale is empty or inverted, a span of 1 avoids dividing by zero.
  const double span = maxDb > minDb ? maxDb - minDb : 1.0;
  for (int n = 0; n < count; ++n) {
    double height = (levelsDb[n] - minDb) / span * graphHeight;
    // NaN and negative heights fall to 0.
    if (!(height > 0.0)) height = 0.0;
    if (height > graphHeight) height = graphHeight;
    const int bar = static_cast<int>(height + 0.5);
    // The products are formed in 64 bits. Each cell's right edge is the next cell's left edge, so
    // the cells tile 0..width with no gaps: width 100 and 3 bands give [0,33), [33,66), [66,100).
    out[n].left = static_cast<int>(static_cast<long long>(n) * width / count);
    out[n].right = static_cast<int>(static_cast<long long>(n + 1) * width / count);
    out[n].fraction = BarFraction(graphHeight - bar, graphHeight, graphHeight);
  }
}

SpectrographImage::SpectrographImage(int width, int height)
    : width_(std::clamp(width, 1, 8192)),
      height_(std::clamp(height, 1, 8192)),
      pixels_(static_cast<size_t>(width_) * height_, kBlack) {
  while (rows_ > 2 && rows_ >= height_) rows_ /= 2;
}

void SpectrographImage::FewerRows() { rows_ = std::max(2, rows_ / 2); }

void SpectrographImage::MoreRows() {
  // Keeping rows below the height keeps height / rows at least 1.
  if (rows_ * 2 < height_) rows_ *= 2;
}

void SpectrographImage::Clear() { std::fill(pixels_.begin(), pixels_.end(), kBlack); }

void SpectrographImage::AddRow(const SpectrographCell* cells, int count) {
  const int rowHeight = std::max(1, RowHeight());
  const size_t stride = static_cast<size_t>(width_);
  uint32_t* p = pixels_.data();
  // The regions overlap, so memmove is needed. The top rowHeight rows drop off and the rest move
  // up.
  std::memmove(p, p + rowHeight * stride, (static_cast<size_t>(height_ - rowHeight) * stride) * sizeof(uint32_t));
  uint32_t* first = p + static_cast<size_t>(height_ - rowHeight) * stride;
  std::fill(first, first + stride, kBlack);
  for (int i = 0; i < count; ++i) {
    const int left = std::max(0, cells[i].left);
    const int right = std::min(width_, cells[i].right);
    if (left >= right) continue;
    std::fill(first + left, first + right, SpectrographPixel(cells[i].fraction));
  }
  // The first new row is painted once, then copied into the other rows of the row height.
  for (int y = 1; y < rowHeight; ++y) std::memcpy(first + y * stride, first, stride * sizeof(uint32_t));
}

}  // namespace apps::rm61
