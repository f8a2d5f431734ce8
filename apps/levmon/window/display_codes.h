// Display codes of the logger's pages: which quantity of a level record a
// row or readout shows, its label (with raised and lowered runs), and the
// Options dialog's radios for a code and back.
#pragma once

#include <string>

#include "apps/levmon/level_record.h"

namespace apps::levmon::window {

// Label control characters: 2 raises, 3 lowers the text after it.
constexpr char kRaise = '\x02';
constexpr char kLower = '\x03';

struct DisplayQuantity {
  enum class Kind { Level, BandLeq, BandLeqShort };
  Kind kind = Kind::Level;
  Weighting weighting = kWeightA;
  LevelSetIndex index = kLevelFast;
  int band = 0;  // record band (0 = 8 kHz .. 8 = 31.5 Hz) for band kinds
};

// Codes 1..21 and 40..63 select a level set word, 22..30 the band Leq since
// reset and 31..39 the band Leq of the last 100 ms (31.5 Hz up to 8 kHz);
// any other code shows LAF. valid is false for such codes.
DisplayQuantity QuantityForCode(int code, bool* valid = nullptr);
// "LAF", "LA\3EQs\2Max", "LC\3PK" ... and "dB" for the band codes.
std::string CodeLabel(int code);
// The word's value "%.1lf", "0.0" when there is no record yet.
std::string CodeValue(int code, const LevelRecord& record, bool hasRecord);
float CodeLevel(int code, const LevelRecord& record);
// Value, one blank and label (a page row).
std::string CodeRow(int code, const LevelRecord& record, bool hasRecord);

// The Options dialog's radios (control ids), 0 where none is checked.
struct OptionsChoice {
  static constexpr int kFast = 1002, kSlow = 1003, kPeak = 1004, kImpulse = 1005, kLeq = 1006,
                       kShortLeq = 1007;
  static constexpr int kA = 1008, kC = 1009, kZ = 1010;
  static constexpr int kNone = 1011, kMax = 1012, kMin = 1013;
  int time = 0;
  int weighting = 0;
  int statistic = kNone;
  bool operator==(const OptionsChoice&) const = default;
};

// The radios a code opens with. The peak-of-100-ms codes (4, 11, 19) and
// the band codes check no time weighting and no weighting.
OptionsChoice ChoiceForCode(int code);
// The code of the checked radios: Peak gives the highest-peak codes, Peak
// and LEQ ignore the statistic. Without a time weighting or a weighting
// checked the code stays old.
int CodeForChoice(const OptionsChoice& choice, int old);
// Peak and LEQ take no statistic: "None" is checked and LMax/LMin disabled.
bool StatisticAllowed(int time);

}  // namespace apps::levmon::window
