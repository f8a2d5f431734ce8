// Dialog font heights and the pieces a face button is drawn from, without
// a window.
#include <gtest/gtest.h>

#include <vector>

#include "ui/dialogs/cce_dlg.h"
#include "ui/dialogs/dialog_helpers.h"
#include "ui/dialogs/face_button.h"

using namespace ui::dialogs;

TEST(FontPixelHeight, FollowsPointsTimesDpiOver72RoundedHalfUp) {
  struct Case {
    int points, dpi, pixels;
  };
  const Case cases[] = {
      {9, 96, 12}, {8, 96, 11}, {9, 120, 15}, {8, 120, 13},
      {9, 144, 18}, {8, 144, 16}, {9, 72, 9}, {8, 108, 12},  // 12.0 exactly
      {9, 100, 13},                                           // 12.5 rounds up
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FontPixelHeight(c.points, c.dpi), c.pixels) << c.points << " pt at " << c.dpi << " dpi";
  }
}

TEST(CaptionShift, OnePixelAt96DpiScaledToTheDisplay) {
  EXPECT_EQ(CaptionShiftPx(96), 1);
  EXPECT_EQ(CaptionShiftPx(120), 1);
  EXPECT_EQ(CaptionShiftPx(144), 2);
  EXPECT_EQ(CaptionShiftPx(192), 2);
  EXPECT_EQ(CaptionShiftPx(288), 3);
  EXPECT_EQ(CaptionShiftPx(48), 1);  // never less than one
}

TEST(FacePieces, WideButtonHasTwoCapsAndAStretchedMiddle) {
  // 200 x 60 pressed: caps of 48 from both ends of the second face, the
  // middle from its column 48; top and bottom halves of 30 rows.
  const std::vector<FacePiece> pieces = FacePieces(QSize(200, 60), FaceState::Pressed);
  ASSERT_EQ(pieces.size(), 6u);
  const FacePiece expected[] = {
      {QRect(96, 0, 48, 30), QRect(0, 0, 48, 30)},    {QRect(144, 0, 1, 30), QRect(48, 0, 104, 30)},
      {QRect(144, 0, 48, 30), QRect(152, 0, 48, 30)}, {QRect(96, 66, 48, 30), QRect(0, 30, 48, 30)},
      {QRect(144, 66, 1, 30), QRect(48, 30, 104, 30)}, {QRect(144, 66, 48, 30), QRect(152, 30, 48, 30)},
  };
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].source, expected[i].source) << i;
    EXPECT_EQ(pieces[i].target, expected[i].target) << i;
  }
}

TEST(FacePieces, NarrowButtonIsFourCornersOfItsFace) {
  const std::vector<FacePiece> pieces = FacePieces(QSize(61, 41), FaceState::Disabled);
  ASSERT_EQ(pieces.size(), 4u);
  // Odd sides: the first half is the shorter one.
  EXPECT_EQ(pieces[0].source, QRect(192, 0, 30, 20));
  EXPECT_EQ(pieces[1].source, QRect(192 + 96 - 31, 0, 31, 20));
  EXPECT_EQ(pieces[2].source, QRect(192, 96 - 21, 30, 21));
  EXPECT_EQ(pieces[3].source, QRect(192 + 96 - 31, 96 - 21, 31, 21));
  EXPECT_EQ(pieces[3].target, QRect(30, 20, 31, 21));
}

TEST(FacePieces, FullSizeButtonIsTheFaceAsItIs) {
  for (const FaceState state : {FaceState::Normal, FaceState::Pressed, FaceState::Disabled}) {
    const int x = static_cast<int>(state) * kFaceSide;
    long area = 0;
    for (const FacePiece& p : FacePieces(QSize(96, 96), state)) {
      EXPECT_EQ(p.source.size(), p.target.size());
      EXPECT_EQ(p.source.topLeft() - QPoint(x, 0), p.target.topLeft());
      area += p.target.width() * p.target.height();
    }
    EXPECT_EQ(area, 96 * 96);
  }
}

TEST(FacePieces, TileEveryButtonSizeFromInsideItsFace) {
  EXPECT_TRUE(FacePieces(QSize(0, 40), FaceState::Normal).empty());
  EXPECT_TRUE(FacePieces(QSize(40, 0), FaceState::Normal).empty());
  // Every pixel of the button is drawn exactly once, and every piece reads
  // inside the face of its state, for sizes below, at and above 96 on
  // either side (tall buttons get caps top and bottom too).
  for (int w : {1, 2, 47, 95, 96, 97, 98, 150, 300}) {
    for (int h : {1, 3, 60, 96, 97, 200}) {
      for (const FaceState state : {FaceState::Normal, FaceState::Disabled}) {
        const QRect face(static_cast<int>(state) * kFaceSide, 0, kFaceSide, kFaceSide);
        std::vector<int> covered(static_cast<size_t>(w * h), 0);
        for (const FacePiece& p : FacePieces(QSize(w, h), state)) {
          ASSERT_TRUE(face.contains(p.source)) << w << "x" << h;
          ASSERT_FALSE(p.source.isEmpty());
          for (int y = p.target.top(); y <= p.target.bottom(); ++y) {
            for (int x = p.target.left(); x <= p.target.right(); ++x) {
              ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << w << "x" << h;
              ++covered[static_cast<size_t>(y * w + x)];
            }
          }
        }
        for (int c : covered) ASSERT_EQ(c, 1) << w << "x" << h;
      }
    }
  }
}

// Fields refused on OK: what is not a number, or not whole, or out of its
// range, whatever a validator would have made of it while typing.
TEST(FieldChecks, BadValuesAreRefusedAndGoodOnesRead) {
  const struct {
    const char* text;
    bool whole;    // accepted as a whole number in 0..59
    bool decimal;  // accepted as a decimal in -5.5..200
  } cases[] = {
      {"0", true, true},     {"59", true, true},    {" 7 ", true, true},   {"60", false, true},
      {"99999", false, false}, {"-1", false, true}, {"-6", false, false},  {"abc", false, false},
      {"", false, false},    {"1e9", false, false}, {"5.5", false, true},  {"0x10", false, false},
      {"nan", false, false}, {"inf", false, false}, {"200", false, true},  {"200.01", false, false},
  };
  for (const auto& c : cases) {
    int whole = -99;
    double decimal = -99;
    EXPECT_EQ(ParseWholeNumber(c.text, 0, 59, whole), c.whole) << c.text;
    EXPECT_EQ(ParseDecimal(c.text, -5.5, 200.0, decimal), c.decimal) << c.text;
    if (c.whole) EXPECT_EQ(whole, QString(c.text).trimmed().toInt()) << c.text;
    if (!c.whole) EXPECT_EQ(whole, -99) << c.text;
  }
  EXPECT_EQ(WholeNumberRangeText("Seconds", 0, 59), "Seconds must be a whole number from 0 to 59.");
  EXPECT_EQ(DecimalRangeText("Calibrator SPL", 0, 200, 1), "Calibrator SPL must be a number from 0.0 to 200.0.");
}
