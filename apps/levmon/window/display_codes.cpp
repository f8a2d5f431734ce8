// Display codes of the logger's pages.
#include "apps/levmon/window/display_codes.h"

#include <cstdio>

namespace apps::levmon::window {
namespace {

// Rows of the code table: the quantity of each column A, C, Z.
struct CodeRowDef {
  LevelSetIndex index;
  int codes[3];
};

constexpr CodeRowDef kRows[] = {
    {kLevelFast, {1, 8, 15}},          {kLevelSlow, {2, 9, 16}},
    {kLevelImpulse, {3, 10, 17}},      {kLevelPeakShort, {4, 11, 19}},
    {kLevelPeak, {5, 12, 18}},         {kLevelLeqShort, {6, 13, 20}},
    {kLevelLeq, {7, 14, 21}},          {kLevelImpulseMax, {40, 48, 56}},
    {kLevelFastMax, {41, 49, 57}},     {kLevelSlowMax, {42, 50, 58}},
    {kLevelLeqShortMax, {43, 51, 59}}, {kLevelImpulseMin, {44, 52, 60}},
    {kLevelFastMin, {45, 53, 61}},     {kLevelSlowMin, {46, 54, 62}},
    {kLevelLeqShortMin, {47, 55, 63}},
};

int CodeOf(LevelSetIndex index, Weighting w) {
  for (const CodeRowDef& row : kRows) {
    if (row.index == index) return row.codes[w];
  }
  return 1;
}

// Labels after "L" and the weighting letter, by level set index.
std::string Suffix(LevelSetIndex index, Weighting w) {
  const std::string lower(1, kLower);
  const std::string raise(1, kRaise);
  switch (index) {
    case kLevelImpulse: return "I";
    case kLevelFast: return "F";
    case kLevelSlow: return "S";
    case kLevelLeq: return lower + "EQ";
    case kLevelLeqShort: return lower + "EQs";
    case kLevelPeak: return lower + (w == kWeightA ? "pk" : "PK");
    case kLevelPeakShort: return lower + "PKs";
    case kLevelImpulseMax: return "I" + raise + "Max";
    case kLevelFastMax: return "F" + raise + "Max";
    case kLevelSlowMax: return "S" + raise + "Max";
    case kLevelLeqShortMax: return lower + "EQs" + raise + "Max";
    case kLevelImpulseMin: return "I" + raise + "Min";
    case kLevelFastMin: return "F" + raise + "Min";
    case kLevelSlowMin: return "S" + raise + "Min";
    case kLevelLeqShortMin: return lower + "EQs" + raise + "Min";
    default: return "F";
  }
}

}  // namespace

DisplayQuantity QuantityForCode(int code, bool* valid) {
  DisplayQuantity q;
  if (valid != nullptr) *valid = true;
  if (code >= 22 && code <= 39) {
    q.kind = code <= 30 ? DisplayQuantity::Kind::BandLeq : DisplayQuantity::Kind::BandLeqShort;
    const int fromLow = code <= 30 ? code - 22 : code - 31;  // 0 = 31.5 Hz
    q.band = kBands - 1 - fromLow;
    return q;
  }
  for (const CodeRowDef& row : kRows) {
    for (int w = 0; w < kWeightings; ++w) {
      if (row.codes[w] == code) {
        q.index = row.index;
        q.weighting = static_cast<Weighting>(w);
        return q;
      }
    }
  }
  if (valid != nullptr) *valid = false;
  return q;  // LAF
}

std::string CodeLabel(int code) {
  const DisplayQuantity q = QuantityForCode(code);
  if (q.kind != DisplayQuantity::Kind::Level) return "dB";
  return std::string("L") + "ACZ"[q.weighting] + Suffix(q.index, q.weighting);
}

float CodeLevel(int code, const LevelRecord& record) {
  const DisplayQuantity q = QuantityForCode(code);
  switch (q.kind) {
    case DisplayQuantity::Kind::BandLeq: return record.BandLeq(q.band);
    case DisplayQuantity::Kind::BandLeqShort: return record.BandLeqShort(q.band);
    case DisplayQuantity::Kind::Level: break;
  }
  return record.Level(q.weighting, q.index);
}

std::string CodeValue(int code, const LevelRecord& record, bool hasRecord) {
  if (!hasRecord) return "0.0";
  char text[64];
  std::snprintf(text, sizeof text, "%.1lf", static_cast<double>(CodeLevel(code, record)));
  return text;
}

std::string CodeRow(int code, const LevelRecord& record, bool hasRecord) {
  return CodeValue(code, record, hasRecord) + " " + CodeLabel(code);
}

OptionsChoice ChoiceForCode(int code) {
  OptionsChoice choice;
  bool valid = false;
  const DisplayQuantity q = QuantityForCode(code, &valid);
  if (!valid || q.kind != DisplayQuantity::Kind::Level || q.index == kLevelPeakShort) return choice;
  choice.weighting = OptionsChoice::kA + q.weighting;
  switch (q.index) {
    case kLevelFast: case kLevelFastMax: case kLevelFastMin: choice.time = OptionsChoice::kFast; break;
    case kLevelSlow: case kLevelSlowMax: case kLevelSlowMin: choice.time = OptionsChoice::kSlow; break;
    case kLevelImpulse: case kLevelImpulseMax: case kLevelImpulseMin:
      choice.time = OptionsChoice::kImpulse;
      break;
    case kLevelLeqShort: case kLevelLeqShortMax: case kLevelLeqShortMin:
      choice.time = OptionsChoice::kShortLeq;
      break;
    case kLevelPeak: choice.time = OptionsChoice::kPeak; break;
    case kLevelLeq: choice.time = OptionsChoice::kLeq; break;
    default: break;
  }
  switch (q.index) {
    case kLevelFastMax: case kLevelSlowMax: case kLevelImpulseMax: case kLevelLeqShortMax:
      choice.statistic = OptionsChoice::kMax;
      break;
    case kLevelFastMin: case kLevelSlowMin: case kLevelImpulseMin: case kLevelLeqShortMin:
      choice.statistic = OptionsChoice::kMin;
      break;
    default: break;
  }
  return choice;
}

bool StatisticAllowed(int time) {
  return time != OptionsChoice::kPeak && time != OptionsChoice::kLeq;
}

int CodeForChoice(const OptionsChoice& choice, int old) {
  if (choice.time == 0 || choice.weighting < OptionsChoice::kA || choice.weighting > OptionsChoice::kZ) {
    return old;
  }
  const auto w = static_cast<Weighting>(choice.weighting - OptionsChoice::kA);
  const int statistic = StatisticAllowed(choice.time) ? choice.statistic : OptionsChoice::kNone;
  const bool max = statistic == OptionsChoice::kMax;
  const bool min = statistic == OptionsChoice::kMin;
  LevelSetIndex index = kLevelFast;
  switch (choice.time) {
    case OptionsChoice::kFast: index = max ? kLevelFastMax : min ? kLevelFastMin : kLevelFast; break;
    case OptionsChoice::kSlow: index = max ? kLevelSlowMax : min ? kLevelSlowMin : kLevelSlow; break;
    case OptionsChoice::kImpulse:
      index = max ? kLevelImpulseMax : min ? kLevelImpulseMin : kLevelImpulse;
      break;
    case OptionsChoice::kShortLeq:
      index = max ? kLevelLeqShortMax : min ? kLevelLeqShortMin : kLevelLeqShort;
      break;
    case OptionsChoice::kPeak: index = kLevelPeak; break;
    case OptionsChoice::kLeq: index = kLevelLeq; break;
    default: return old;
  }
  return CodeOf(index, w);
}

}  // namespace apps::levmon::window
