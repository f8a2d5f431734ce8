// The spectrograph of the RTA screen: band levels painted as a scrolling
// colour chart, one row per display tick. The image lives here as plain
// 32-bit pixels (0xAARRGGBB, the layout of a QImage in Format_RGB32) so the
// window only draws it; a tick moves memory and paints one row, allocating
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace apps::rm61 {

struct SpectrographRgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  bool operator==(const SpectrographRgb&) const = default;
};

// Colour of a bar height x (0 <= x < 1; values outside are held to the
// ends): h = 5 x in five sectors from blue (silence) through cyan, green,
// yellow and red to magenta (full scale), each component x 255 truncated.
SpectrographRgb SpectrographColour(double x);
uint32_t SpectrographPixel(double x);  // 0xFFRRGGBB

// A band's bar height as the colour map takes it: (bottom - top) /
// (graph height + 1), top and bottom in pixels.
inline double BarFraction(int barTop, int graphBottom, int graphHeight) {
  return static_cast<double>(graphBottom - barTop) / (graphHeight + 1);
}

// One cell of a new row: pixel columns [left, right) of the graph and the
// band's bar height as BarFraction gives it.
struct SpectrographCell {
  int left = 0;
  int right = 0;
  double fraction = 0.0;
};

// Cells for count displayed bands spread evenly over width pixels, each
// band's bar height taken from its level on a scale of minDb..maxDb over a
// graph of graphHeight pixels (bars end at the scale's ends). out: count
// cells.
void EvenCells(const float* levelsDb, int count, double minDb, double maxDb, int width, int graphHeight,
               SpectrographCell* out);

class SpectrographImage {
 public:
  static constexpr int kInitialRows = 32;

  // An image of the graph's size, black. width, height: pixels, 1..8192.
  SpectrographImage(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  const uint32_t* Pixels() const { return pixels_.data(); }
  uint32_t Pixel(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }

  // Rows shown over the height (initially 32); each is height / rows pixels
  // high (integer division). "<<" halves the count (not below 2), ">>"
  // doubles it while it stays below the height in pixels.
  int RowCount() const { return rows_; }
  int RowHeight() const { return height_ / rows_; }
  void FewerRows();
  void MoreRows();

  // One tick: the image moves up by one row height and the new row is
  // painted at the bottom, each cell in its colour; columns no cell covers
  // stay black. Cells are clipped to the image.
  void AddRow(const SpectrographCell* cells, int count);
  // Black all over (switching the spectrograph on).
  void Clear();

 private:
  int width_;
  int height_;
  int rows_ = kInitialRows;
  std::vector<uint32_t> pixels_;
};

}  // namespace apps::rm61
