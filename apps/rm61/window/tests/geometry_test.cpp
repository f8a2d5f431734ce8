// Window sizes, the three layouts, the button grid and the spectrum's bar,
// LED and cursor geometry, as tables.
#include <gtest/gtest.h>

#include <array>

#include "apps/rm61/window/geometry.h"

namespace apps::rm61::window {
namespace {

TEST(Geometry, WindowSizeRule) {
  struct Case {
    int w, h;
    WindowSize expect;
  };
  const Case cases[] = {{1920, 1040, {1024, 600}}, {1024, 500, {1024, 600}}, {1023, 1280, {600, 1024}},
                        {600, 1024, {600, 1024}},   {600, 1023, {800, 480}},  {800, 600, {800, 480}},
                        {599, 2000, {800, 480}},    {640, 480, {800, 480}}};
  for (const Case& c : cases) EXPECT_EQ(WindowSizeFor(c.w, c.h), c.expect) << c.w << "x" << c.h;
  WindowSize s{};
  EXPECT_TRUE(ParseWindowSize("600x1024", s));
  EXPECT_EQ(s, (WindowSize{600, 1024}));
  EXPECT_FALSE(ParseWindowSize("640x480", s));
}

// Every part inside the view, none overlapping, and every button of the
// fullest screen inside its area.
TEST(Geometry, LayoutsHoldEveryButton) {
  for (const WindowSize size : {WindowSize{800, 456}, WindowSize{1024, 576}, WindowSize{600, 1000}}) {
    SCOPED_TRACE(size.w);
    const ScreenLayout l = LayoutFor(size.w, size.h);
    EXPECT_EQ(l.portrait, size.h > size.w);
    const Rect view{0, 0, size.w, size.h};
    for (const Rect& r : {l.graph, l.curveRow, l.panel}) {
      EXPECT_GE(r.x, 0);
      EXPECT_GE(r.y, 0);
      EXPECT_LE(r.Right(), view.w);
      EXPECT_LE(r.Bottom(), view.h);
    }
    EXPECT_LE(l.graph.Bottom(), l.curveRow.y);
    EXPECT_TRUE(l.portrait ? l.curveRow.Bottom() <= l.panel.y : l.graph.Right() <= l.panel.x);
    EXPECT_GE(l.plot.w, 380);
    EXPECT_GE(l.plot.h, 250);

    DisplaySettings s;
    s.response = Response::Peak;  // the fullest RTA panel
    std::array<ButtonSpec, 64> buttons{};
    const int n = ScreenButtons(s, buttons);
    std::array<Rect, 64> rects{};
    ASSERT_EQ(PlaceButtons(l, std::span<const ButtonSpec>(buttons.data(), n), rects), n);
    for (int i = 0; i < n; ++i) {
      const Rect& area = IsCurveButton(buttons[i].id) ? l.curveRow : l.panel;
      const Rect& r = rects[i];
      EXPECT_TRUE(r.x >= area.x && r.y >= area.y && r.Right() <= area.Right() && r.Bottom() <= area.Bottom())
          << buttons[i].caption;
      EXPECT_GE(r.h, 28) << buttons[i].caption;
      EXPECT_GE(r.w, 28) << buttons[i].caption;
      for (int j = 0; j < i; ++j) {
        const Rect& o = rects[j];
        const bool apart = r.Right() <= o.x || o.Right() <= r.x || r.Bottom() <= o.y || o.Bottom() <= r.y;
        EXPECT_TRUE(apart) << buttons[i].caption << " / " << buttons[j].caption;
      }
    }
  }
}

TEST(Geometry, BarsLevelsAndCursor) {
  const Rect plot{40, 44, 484, 300};
  // Levels map onto the scale and clamp at its ends.
  struct Level {
    double db;
    int y;
  };
  for (const Level& c : {Level{0, 344}, Level{90, 44}, Level{45, 194}, Level{-99, 344}, Level{200, 44}}) {
    EXPECT_EQ(LevelY(plot, c.db, 0, 90), c.y) << c.db;
  }
  for (int bands : {10, 31, 61, 121}) {
    SCOPED_TRACE(bands);
    // Slots tile the plot; bars stay inside their slot; a tap finds its band.
    EXPECT_EQ(SlotLeft(plot, bands, 0), plot.x);
    EXPECT_EQ(SlotLeft(plot, bands, bands), plot.Right());
    for (int n = 0; n < bands; ++n) {
      const Rect b = BarRect(plot, bands, n, 60, 0, 90);
      EXPECT_GE(b.x, SlotLeft(plot, bands, n));
      EXPECT_LE(b.Right(), SlotLeft(plot, bands, n + 1));
      EXPECT_EQ(b.Bottom(), plot.Bottom());
      EXPECT_EQ(BandAt(plot, bands, b.x + b.w / 2), n);
    }
    EXPECT_EQ(BandAt(plot, bands, plot.x - 1), -1);
    EXPECT_EQ(BandAt(plot, bands, plot.Right()), -1);
    // Labels do not crowd: a stride of slots at least 38 px wide.
    EXPECT_GE(LabelStride(plot, bands, 38) * SlotWidth(plot, bands), 38);
  }
}

TEST(Geometry, Leds) {
  struct Case {
    double db;
    int lit;
  };
  // 0..90 dB over 24 segments of 3.75 dB: a segment lights at its middle.
  for (const Case& c : {Case{0, 0}, Case{1.8, 0}, Case{1.9, 1}, Case{45, 12}, Case{90, 24}, Case{120, 24},
                        Case{-99, 0}}) {
    EXPECT_EQ(LitSegments(c.db, 0, 90), c.lit) << c.db;
  }
  EXPECT_EQ(SegmentColour(0), LedColour::Green);
  EXPECT_EQ(SegmentColour(15), LedColour::Green);
  EXPECT_EQ(SegmentColour(16), LedColour::Yellow);
  EXPECT_EQ(SegmentColour(19), LedColour::Yellow);
  EXPECT_EQ(SegmentColour(20), LedColour::Red);
  const Rect plot{0, 0, 300, 240};
  const Rect bottom = LedRect(plot, 10, 0, 0);
  const Rect top = LedRect(plot, 10, 0, kLedSegments - 1);
  EXPECT_LE(bottom.Bottom(), plot.Bottom());
  EXPECT_GE(top.y, plot.y);
  EXPECT_LT(top.Bottom(), bottom.y + 1);
}

}  // namespace
}  // namespace apps::rm61::window
