// The spectrograph's colour map and its scrolling image.
#include "apps/rm61/ratings/spectrograph.h"

#include <gtest/gtest.h>

#include <vector>

namespace apps::rm61 {
namespace {

TEST(Spectrograph, ColourSectorsFromBlueToMagentaWithoutWrappingBack) {
  struct Case {
    double x;
    SpectrographRgb rgb;
  };
  // The cases show six colours 0.2 apart: blue at 0, then cyan, green, yellow, red and magenta at
  // 1. Inputs below 0 and above 1 take the end colours rather than wrapping round. The case at 0.2
  // is nudged just past the boundary into cyan's sector.
  const Case cases[] = {
      {0.0, {0, 0, 255}},     {0.1, {0, 127, 255}},   {0.2 + 1e-12, {0, 255, 255}}, {0.3, {0, 255, 127}},
      {0.5, {127, 255, 0}},   {0.7, {255, 127, 0}},   {0.9, {255, 0, 127}},         {0.99999, {255, 0, 255}},
      {-0.5, {0, 0, 255}},    {1.5, {255, 0, 255}},
  };
  for (const Case& c : cases) {
    const SpectrographRgb got = SpectrographColour(c.x);
    // A tolerance of 1 per channel allows for how half steps such as 127.5 are rounded.
    EXPECT_NEAR(got.r, c.rgb.r, 1) << c.x;
    EXPECT_NEAR(got.g, c.rgb.g, 1) << c.x;
    EXPECT_NEAR(got.b, c.rgb.b, 1) << c.x;
  }
  EXPECT_EQ(SpectrographPixel(0.6), 0xFFFFFF00u);  // sector 3 starts at yellow
  // The loudest band never takes the colour of silence.
  EXPECT_NE(SpectrographPixel(BarFraction(0, 400, 400)), SpectrographPixel(0.0));
  EXPECT_DOUBLE_EQ(BarFraction(100, 300, 399), 0.5);
}

TEST(Spectrograph, RowCountHalvesAndDoubles) {
  SpectrographImage image(200, 100);
  // 32 rows on a 100-pixel image leave 3 pixels per row, since 100 / 32 rounds down to 3.
  EXPECT_EQ(image.RowCount(), 32);
  EXPECT_EQ(image.RowHeight(), 3);
  image.MoreRows();
  EXPECT_EQ(image.RowCount(), 64);
  image.MoreRows();  // 128 would not stay below 100 pixels
  EXPECT_EQ(image.RowCount(), 64);
  // Halving stops at 2 rows, 50 pixels each, however many further presses follow.
  for (int i = 0; i < 10; ++i) image.FewerRows();
  EXPECT_EQ(image.RowCount(), 2);
  EXPECT_EQ(image.RowHeight(), 50);
}

// Painting the history from scratch gives the same image as scrolling tick
// by tick.
TEST(Spectrograph, ScrollingMatchesARedraw) {
  const int width = 90;
  const int height = 64;
  SpectrographImage image(width, height);
  std::vector<std::vector<SpectrographCell>> history;
  for (int tick = 0; tick < 40; ++tick) {
    std::vector<SpectrographCell> row;
    for (int band = 0; band < 10; ++band) {
      row.push_back({band * 9, band * 9 + 8, ((tick * 7 + band * 3) % 20) / 20.0});
    }
    // The last cell runs to x = 200 on a 90-pixel image. It also overlaps band 9 (81 to 89), and
    // being later in the row it wins there.
    row.push_back({85, 200, 0.9});  // clipped to the image
    history.push_back(row);
    image.AddRow(row.data(), static_cast<int>(row.size()));
  }
  const int rowHeight = image.RowHeight();
  // 64 pixels over 32 rows gives 2 pixels per row.
  ASSERT_EQ(rowHeight, 2);
  for (int y = 0; y < height; ++y) {
    // Rows fill from the bottom: y = 63 and 62 are the newest tick, y = 61 and 60 the one before.
    const int age = (height - 1 - y) / rowHeight;  // 0 = newest row
    for (int x = 0; x < width; ++x) {
      // Pixels that no cell covers, and rows older than the history, must be opaque black.
      uint32_t expected = 0xFF000000u;
      if (age < static_cast<int>(history.size())) {
        // Later cells overwrite earlier ones, the same order in which the image paints a row.
        for (const SpectrographCell& c : history[history.size() - 1 - age]) {
          if (x >= c.left && x < c.right) expected = SpectrographPixel(c.fraction);
        }
      }
      ASSERT_EQ(image.Pixel(x, y), expected) << x << "," << y;
    }
  }
  image.Clear();
  EXPECT_EQ(image.Pixel(5, height - 1), 0xFF000000u);
}

}  // namespace
}  // namespace apps::rm61
