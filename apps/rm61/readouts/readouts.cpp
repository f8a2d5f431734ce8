// Level choice, units, warning colours, input ranges, seat-to-seat and the
// voltmeter's scale.
#include "apps/rm61/readouts/readouts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace apps::rm61 {

float DisplayedLevel(const ResultRecord& record, const ReadoutContext& context) {
  using Response = ReadoutContext::Response;
  float value = 0.0F;
  if (context.weighting >= 3 && context.weighting <= 8) {
    // Octave arrays run from 16 kHz (index 0) down: 4 kHz is 2, 125 Hz is 7.
    const int index = 10 - context.weighting;
    value = context.response == Response::Fast ? record.octaveFastDb[index] : record.octaveSlowDb[index];
  } else {
    const NetworkLevels& n = context.weighting == 11 ? record.a : context.weighting == 12 ? record.c : record.flat;
    switch (context.response) {
      case Response::Fast: value = context.displayMax ? n.fastMaxDb : n.fastDb; break;
      case Response::Slow: value = context.displayMax ? n.slowMaxDb : n.slowDb; break;
      case Response::Impulse: value = context.displayMax ? n.impulseMaxDb : n.impulseDb; break;
      case Response::Peak: value = n.peakMaxDb; break;
    }
  }
  // For example, a Fast level of 70 dB with calibration 5 dB and gain 20 dB displays 70 + 5 - 20 =
  // 55 dB.
  return value + context.calibrationDb - context.gainDb;
}

bool IsLineInput(int inputType) { return inputType >= 7 && inputType <= 9; }

// Any gain from 1 to 39 dB takes the 20 dB figure of 1.0, and a negative gain takes the 0 dB
// figure.
double GainStageK(int inputType, int gainDb) {
  const bool line = IsLineInput(inputType);
  if (gainDb <= 0) return line ? 1.023 : 1.014;
  if (gainDb >= 40) return line ? 0.966 : 0.972;
  return 1.0;
}

double VoltsFromLevel(double levelDb, int inputType, int gainDb) {
  // At 20 dB gain (k = 1), 120 dB gives 1 V and 100 dB gives 0.1 V; at 0 dB gain on a line input,
  // 120 dB gives sqrt(1.023), about 1.011 V.
  return std::pow(10.0, (levelDb - 120.0) / 20.0) * std::sqrt(GainStageK(inputType, gainDb));
}

double ReadoutValue(ReadoutUnit unit, double levelDb, int inputType, int gainDb) {
  if (unit == ReadoutUnit::Db) return levelDb;
  const double volts = VoltsFromLevel(levelDb, inputType, gainDb);
  switch (unit) {
    case ReadoutUnit::VoltsRms: return volts;
    case ReadoutUnit::VoltsPp: return volts * 2.828;
    // The volts from VoltsFromLevel are always positive, so the logarithm is finite; 1 V reads
    // about 2.2 dBu.
    case ReadoutUnit::Dbu: return 20.0 * std::log10(volts / 0.775);
    case ReadoutUnit::Dbv: return 20.0 * std::log10(volts);
    case ReadoutUnit::Db: break;
  }
  // Reached only for a value outside the enum.
  return levelDb;
}

ReadoutUnit NextUnit(ReadoutUnit unit, bool voltmeter) {
  switch (unit) {
    case ReadoutUnit::Db: return ReadoutUnit::VoltsRms;
    case ReadoutUnit::VoltsRms: return ReadoutUnit::VoltsPp;
    case ReadoutUnit::VoltsPp: return ReadoutUnit::Dbu;
    case ReadoutUnit::Dbu: return ReadoutUnit::Dbv;
    // On the voltmeter, Db still steps to RMS volts, so a voltmeter that starts in dB leaves it
    // after one tap and never comes back to it.
    case ReadoutUnit::Dbv: return voltmeter ? ReadoutUnit::VoltsRms : ReadoutUnit::Db;
  }
  return ReadoutUnit::Db;
}

const char* UnitLabel(ReadoutUnit unit) {
  switch (unit) {
    case ReadoutUnit::Db: return "dB";
    case ReadoutUnit::VoltsRms: return "V ~";
    case ReadoutUnit::VoltsPp: return "V PP";
    case ReadoutUnit::Dbu: return "dBu";
    case ReadoutUnit::Dbv: return "dBV";
  }
  return "dB";
}

const char* VoltmeterUnitLabel(ReadoutUnit unit) {
  switch (unit) {
    case ReadoutUnit::Db: return "dB";
    case ReadoutUnit::VoltsRms: return "Volts ~";
    case ReadoutUnit::VoltsPp: return "Peak PP";
    case ReadoutUnit::Dbu: return "dB u";
    case ReadoutUnit::Dbv: return "dB V";
  }
  return "dB";
}

static bool IsVolts(ReadoutUnit unit) { return unit == ReadoutUnit::VoltsRms || unit == ReadoutUnit::VoltsPp; }

void FormatVoltmeter(ReadoutUnit unit, double value, char* out, size_t size) {
  std::snprintf(out, size, IsVolts(unit) ? "%6.3f" : "%6.1f", value);
}

// snprintf cuts the text to size, so a short buffer gets a truncated number rather than an
// overrun.
void FormatReadout(ReadoutUnit unit, double value, char* out, size_t size) {
  std::snprintf(out, size, IsVolts(unit) ? "%6.3f" : "%5.1f", value);
}

const char* WeightingLabel(int weighting) {
  switch (weighting) {
    case 11: return "dB(A)";
    case 12: return "dB(C)";
    case 3: return "dB(125)";
    case 4: return "dB(250)";
    case 5: return "dB(500)";
    case 6: return "dB(1k)";
    case 7: return "dB(2k)";
    case 8: return "dB(4k)";
    default: return "dB(F)";
  }
}

WarningColour SplColour(double levelDb, int lowerDb, int upperDb) {
  // Upper is tested first, so if lowerDb is not below upperDb there is no yellow band.
  if (levelDb >= upperDb) return WarningColour::Red;
  if (levelDb >= lowerDb) return WarningColour::Yellow;
  return WarningColour::Green;
}

// For example, 220 px gives 20 segments; pixels left over after whole segments are not counted.
int SplSegmentCount(int lengthPx) { return lengthPx > 0 ? lengthPx / kSplSegmentPx : 0; }

double SplSegmentLevelDb(int index, int lengthPx) {
  if (lengthPx <= 0) return 0.0;
  // With 220 px, segment 5's foot is 100 * 5 * 11 / 220 = 25 dB.
  return kSplBarTopDb * index * kSplSegmentPx / lengthPx;
}

int SplLitSegments(double levelDb, int lengthPx) {
  const int count = SplSegmentCount(lengthPx);
  int lit = 0;
  while (lit < count && SplSegmentLevelDb(lit, lengthPx) < levelDb) ++lit;
  return lit;
}

// Repeated taps walk 0, 0 half, 20, 20 half, 40, 40 half; a false return also covers a flag-only
// change.
bool GainUp(InputRange& range) {
  if (!range.halfRange) {
    range.halfRange = true;
    return false;
  }
  if (range.gainDb >= 40) return false;
  range.gainDb += 20;
  range.halfRange = false;
  return true;
}

bool GainDown(InputRange& range) {
  if (range.halfRange) {
    range.halfRange = false;
    return false;
  }
  if (range.gainDb <= 0) return false;
  range.gainDb -= 20;
  range.halfRange = true;
  return true;
}

void SeatToSeat::Enter(double levelDb) {
  // The reference starts at -99 dB, so the first Enter takes the current level, while one set with
  // SetReferenceDb above -99 dB is kept.
  if (referenceDb_ <= kNoReferenceDb) Reset(levelDb);
}

void SeatToSeat::Reset(double levelDb) {
  referenceDb_ = levelDb;
  differenceDb_ = 0.0;
  haveExtremes_ = false;
  largestDb_ = smallestDb_ = 0.0;
}

void SeatToSeat::Update(double levelDb) {
  differenceDb_ = levelDb - referenceDb_;
  // The first update after a reset seeds both extremes with the difference, so they are not pinned
  // at 0.
  if (!haveExtremes_) {
    largestDb_ = smallestDb_ = differenceDb_;
    haveExtremes_ = true;
  } else {
    largestDb_ = std::max(largestDb_, differenceDb_);
    smallestDb_ = std::min(smallestDb_, differenceDb_);
  }
}

double SeatToSeat::DisplayedDifferenceDb() const {
  // Only the shown value is clamped; DifferenceDb and the extremes keep the full difference.
  return std::clamp(differenceDb_, -kDisplayLimitDb, kDisplayLimitDb);
}

MeterScale VoltmeterScale(ReadoutUnit unit, int inputType, int gainDb, bool halfRange) {
  // Full scale RMS volts per gain step; a sine clips at 14.1 / 1.41 / 0.141 V
  // on the line inputs, and a microphone's level in "volts" (120 dB = 1 V)
  // clips at the same figures.
  const int step = gainDb <= 0 ? 0 : gainDb >= 40 ? 2 : 1;
  static constexpr std::array<double, 3> kFullScaleRms{10.0, 1.0, 0.1};
  static constexpr std::array<double, 3> kFullScalePp{30.0, 3.0, 0.3};
  static constexpr std::array<double, 3> kTopDbv{20.0, 0.0, -20.0};
  (void)inputType;  // both kinds share the figures above
  // At 0 dB gain the half-range RMS scale ends at 10 / 3.33333, about 3.0 V.
  constexpr double kHalfRangeDivisor = 3.33333;
  constexpr double kSpanDb = 50.0;
  MeterScale s;
  switch (unit) {
    case ReadoutUnit::VoltsRms:
    case ReadoutUnit::VoltsPp:
      s.low = 0.0;
      s.high = unit == ReadoutUnit::VoltsRms ? kFullScaleRms[step] : kFullScalePp[step];
      if (halfRange) s.high /= kHalfRangeDivisor;
      return s;
    case ReadoutUnit::Dbu:
    case ReadoutUnit::Dbv:
    case ReadoutUnit::Db: {
      // dBu sits 2.2 dB above dBV; its scale ends on whole decibels.
      double top = kTopDbv[step] + (unit == ReadoutUnit::Dbu ? 2.0 : 0.0);
      // The dB unit at 20 dB gain ends at 0 + 120 = 120 dB, or 110 dB with half range, and starts
      // 50 dB lower.
      if (unit == ReadoutUnit::Db) top += 120.0;
      if (halfRange) top -= 10.0;
      s.high = top;
      s.low = top - kSpanDb;
      return s;
    }
  }
  // Only for a unit outside the enum, which gets the default 0..1 scale.
  return s;
}

double NeedleAngleDeg(double value, const MeterScale& scale) {
  // A zero or inverted span puts the needle at the left end.
  double f = scale.high > scale.low ? (value - scale.low) / (scale.high - scale.low) : 0.0;
  if (!(f >= 0.0)) f = 0.0;  // also NaN
  if (f > 1.0) f = 1.0;
  // Halfway up the scale (f = 0.5) the needle points at 90 degrees, straight up.
  return kMeterLeftDeg + (kMeterRightDeg - kMeterLeftDeg) * f;
}

double TickAngleDeg(int index) {
  // Tick 25 sits at 90 degrees; an index outside 0..50 is not held to the arc.
  return kMeterLeftDeg + (kMeterRightDeg - kMeterLeftDeg) * index / (kMeterPoints - 1);
}

}  // namespace apps::rm61
