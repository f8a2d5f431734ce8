// The broadband readouts of the analyser: level units and their labels, the
// SPL monitor's warning colours and level bar, the six input ranges stepped
// by Gain UP / Gain DOWN, seat-to-seat and the voltmeter's meter scale.
#pragma once

#include <array>
#include <cstddef>

#include "apps/rm61/readouts/readout_context.h"

namespace apps::rm61 {

// ---- units --------------------------------------------------------------

enum class ReadoutUnit { Db, VoltsRms, VoltsPp, Dbu, Dbv };

// Line inputs are types 7..9; everything else counts as a microphone input.
bool IsLineInput(int inputType);

// The gain-stage correction k: line inputs 1.023 / 1 / 0.966 at 0 / 20 /
// 40 dB, microphones 1.014 / 1 / 0.972.
double GainStageK(int inputType, int gainDb);

// RMS volts for level levelDb (120 dB = 1 V): 10^((L - 120) / 20) * sqrt(k).
double VoltsFromLevel(double levelDb, int inputType, int gainDb);

// The readout's number in unit: dB as it is, RMS volts, peak-to-peak volts
// (RMS x 2.828), dB re 0.775 V, dB re 1 V.
double ReadoutValue(ReadoutUnit unit, double levelDb, int inputType, int gainDb);

// The unit after a tap: dB -> V ~ -> V PP -> dBu -> dBV -> dB on the RTA
// and chart screens; the voltmeter has no dB and goes from dB re 1 V back
// to RMS volts.
ReadoutUnit NextUnit(ReadoutUnit unit, bool voltmeter);

// "dB", "V ~", "V PP", "dBu", "dBV" on the RTA and chart screens.
const char* UnitLabel(ReadoutUnit unit);
// "Volts ~", "Peak PP", "dB u", "dB V" on the voltmeter ("dB" for dB).
const char* VoltmeterUnitLabel(ReadoutUnit unit);

// The number as the voltmeter prints it into out: volts "%6.3f", dB "%6.1f".
void FormatVoltmeter(ReadoutUnit unit, double value, char* out, size_t size);
// The number of an RTA or chart readout: dB "%5.1f", volts "%6.3f".
void FormatReadout(ReadoutUnit unit, double value, char* out, size_t size);

// "dB(A)", "dB(C)", "dB(F)", "dB(125)" .. "dB(4k)" for a weighting code.
const char* WeightingLabel(int weighting);

// ---- SPL monitor ----------------------------------------------------------

enum class WarningColour { Green, Yellow, Red };

// Green below the lower warning level, yellow from it up to the upper one,
// red at or above the upper one.
WarningColour SplColour(double levelDb, int lowerDb, int upperDb);

// The level bar: 0..100 dB over lengthPx pixels in segments of 11 pixels.
constexpr int kSplSegmentPx = 11;
constexpr double kSplBarTopDb = 100.0;
int SplSegmentCount(int lengthPx);
// The level at the foot of segment index (0 at the bottom).
double SplSegmentLevelDb(int index, int lengthPx);
// Segments lit for levelDb: those whose foot lies below the level.
int SplLitSegments(double levelDb, int lengthPx);

// ---- input ranges -----------------------------------------------------------

// Gain 0, 20 or 40 dB, each without and with the half-range flag.
struct InputRange {
  int gainDb = 20;
  bool halfRange = false;
};

// Gain UP: a clear flag is only set; with the flag set the gain rises by 20
// dB and the flag clears; at 40 dB with the flag set nothing happens.
// Returns true when the gain changed (the module must be told).
bool GainUp(InputRange& range);
// Gain DOWN: a set flag is only cleared; with the flag clear the gain falls
// by 20 dB and the flag is set; at 0 dB with the flag clear nothing happens.
bool GainDown(InputRange& range);
// The context menu greys "Gain UP" at 40 dB and "Gain DOWN" at 0 dB.
inline bool GainUpEnabled(const InputRange& range) { return range.gainDb < 40; }
inline bool GainDownEnabled(const InputRange& range) { return range.gainDb > 0; }

// ---- seat-to-seat -------------------------------------------------------------

class SeatToSeat {
 public:
  static constexpr double kNoReferenceDb = -99.0;
  static constexpr double kDisplayLimitDb = 12.0;

  // Entering the mode: the current level becomes the reference when there
  // is none yet (a stored reference at or below -99 dB).
  void Enter(double levelDb);
  // "Reset": the current level is the new reference; the extremes clear.
  void Reset(double levelDb);
  // One display tick.
  void Update(double levelDb);

  double ReferenceDb() const { return referenceDb_; }
  void SetReferenceDb(double referenceDb) { referenceDb_ = referenceDb; }
  double DifferenceDb() const { return differenceDb_; }
  // The difference as shown, within +-12 dB.
  double DisplayedDifferenceDb() const;
  bool HasExtremes() const { return haveExtremes_; }
  double LargestDb() const { return largestDb_; }
  double SmallestDb() const { return smallestDb_; }

 private:
  double referenceDb_ = kNoReferenceDb;
  double differenceDb_ = 0.0;
  double largestDb_ = 0.0;
  double smallestDb_ = 0.0;
  bool haveExtremes_ = false;
};

// ---- voltmeter meter ---------------------------------------------------------

// The analogue meter's scale: low and high end in the unit, for the unit,
// the input kind, the gain and the half-range flag. Volt scales start at 0
// and end at 10 / 1 / 0.1 V RMS (30 / 3 / 0.3 V peak-to-peak) at 0 / 20 /
// 40 dB gain, a little under where a sine clips; dB scales span 50 dB up
// to the same full scale. The half-range flag divides a volt scale's end by
// 3.33333 and lowers both ends of a dB scale by 10 dB.
struct MeterScale {
  double low = 0.0;
  double high = 1.0;
};
MeterScale VoltmeterScale(ReadoutUnit unit, int inputType, int gainDb, bool halfRange);

constexpr int kMeterPoints = 51;            // tick marks along the arc
constexpr double kMeterLeftDeg = 135.0;     // low end (90 = straight up)
constexpr double kMeterRightDeg = 45.0;     // high end
// The needle's angle in degrees for value, held to the arc's ends.
double NeedleAngleDeg(double value, const MeterScale& scale);
// The angle of tick index 0..50, left to right; even ticks are long.
double TickAngleDeg(int index);
inline bool IsLongTick(int index) { return index % 2 == 0; }

}  // namespace apps::rm61
