// Tests of the display codes: labels, values and the Options dialog's radios.
#include <gtest/gtest.h>

#include "apps/levmon/window/display_codes.h"

namespace apps::levmon::window {
namespace {

std::string Readable(std::string label) {
  for (char& c : label) c = c == kRaise ? '^' : c == kLower ? '_' : c;
  return label;
}

TEST(DisplayCodes, LabelsOfEveryColumn) {
  const std::pair<int, const char*> cases[] = {
      {1, "LAF"},         {2, "LAS"},         {3, "LAI"},         {4, "LA_PKs"},
      {5, "LA_pk"},       {6, "LA_EQs"},      {7, "LA_EQ"},       {12, "LC_PK"},
      {18, "LZ_PK"},      {19, "LZ_PKs"},     {20, "LZ_EQs"},     {21, "LZ_EQ"},
      {40, "LAI^Max"},    {43, "LA_EQs^Max"}, {47, "LA_EQs^Min"}, {54, "LCS^Min"},
      {57, "LZF^Max"},    {63, "LZ_EQs^Min"}, {22, "dB"},         {39, "dB"},
      {0, "LAF"},         {64, "LAF"},        {30, "dB"},         {31, "dB"},
  };
  for (const auto& [code, label] : cases) EXPECT_EQ(Readable(CodeLabel(code)), label) << code;
}

TEST(DisplayCodes, ValuesComeFromTheirWords) {
  LevelRecord record;
  record.Level(kWeightC, kLevelSlowMin) = 61.25f;
  record.Level(kWeightZ, kLevelPeak) = 101.0f;
  record.Level(kWeightZ, kLevelPeakShort) = 99.0f;
  record.Level(kWeightA, kLevelFast) = 47.04f;
  record.words[measure::SLM::kWordOctaveLeq + 8] = 33.3f;       // 31.5 Hz since reset
  record.words[measure::SLM::kWordOctaveLeqInterval + 0] = 44.4f;  // 8 kHz, 100 ms
  EXPECT_EQ(CodeValue(54, record, true), "61.2");  // 61.25 is exact: printf rounds half to even
  EXPECT_EQ(CodeValue(18, record, true), "101.0");
  EXPECT_EQ(CodeValue(19, record, true), "99.0");
  EXPECT_EQ(CodeValue(22, record, true), "33.3");
  EXPECT_EQ(CodeValue(39, record, true), "44.4");
  EXPECT_EQ(CodeValue(77, record, true), "47.0");  // unknown: LAF
  EXPECT_EQ(CodeValue(54, record, false), "0.0");
  EXPECT_EQ(Readable(CodeRow(54, record, true)), "61.2 LCS^Min");
}

TEST(OptionsDialogCodes, EveryCodeTheDialogCanMakeComesBack) {
  for (int code : {1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 20, 21}) {
    EXPECT_EQ(CodeForChoice(ChoiceForCode(code), -1), code) << code;
  }
  for (int code = 40; code <= 63; ++code) EXPECT_EQ(CodeForChoice(ChoiceForCode(code), -1), code);
}

TEST(OptionsDialogCodes, PeakAndLeqTakeNoStatistic) {
  using C = OptionsChoice;
  // "LEQ" after "LMax": the plain LEQ code of each weighting.
  EXPECT_EQ(CodeForChoice({C::kLeq, C::kA, C::kMax}, 0), 7);
  EXPECT_EQ(CodeForChoice({C::kLeq, C::kC, C::kMax}, 0), 14);
  EXPECT_EQ(CodeForChoice({C::kLeq, C::kZ, C::kMin}, 0), 21);
  // "Peak" is the highest peak since reset.
  EXPECT_EQ(CodeForChoice({C::kPeak, C::kA, C::kNone}, 0), 5);
  EXPECT_EQ(CodeForChoice({C::kPeak, C::kC, C::kMax}, 0), 12);
  EXPECT_EQ(CodeForChoice({C::kPeak, C::kZ, C::kNone}, 0), 18);
  EXPECT_FALSE(StatisticAllowed(C::kPeak));
  EXPECT_TRUE(StatisticAllowed(C::kShortLeq));
  EXPECT_EQ(CodeForChoice({C::kSlow, C::kC, C::kMin}, 0), 54);
  // Nothing checked keeps the old code.
  EXPECT_EQ(CodeForChoice({0, C::kA, C::kNone}, 19), 19);
  EXPECT_EQ(CodeForChoice({C::kFast, 0, C::kNone}, 19), 19);
}

TEST(OptionsDialogCodes, HundredMillisecondPeaksOpenWithNothingChecked) {
  for (int code : {4, 11, 19, 22, 35, 0, 99}) {
    const OptionsChoice choice = ChoiceForCode(code);
    EXPECT_EQ(choice.time, 0) << code;
    EXPECT_EQ(choice.weighting, 0) << code;
    EXPECT_EQ(choice.statistic, OptionsChoice::kNone) << code;
  }
  EXPECT_EQ(ChoiceForCode(54), (OptionsChoice{OptionsChoice::kSlow, OptionsChoice::kC, OptionsChoice::kMin}));
}

}  // namespace
}  // namespace apps::levmon::window
