// The RT60 results file (.rt6): a header, one summary line per band written
// first as a placeholder block and overwritten in place band by band, and
// one time-series line per band with the decay curve in dB per display
// point.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "apps/rm61/rt60/rt60.h"

namespace apps::rm61 {

constexpr const char* kRt6ProgramText = "RM-61 RTA Software v1.59";
constexpr const char* kRt6SavingText = "Saving RT60 File, Please Wait";
constexpr const char* kRt6CannotCreate = "Cannot create File :-(";
constexpr const char* kRt6CannotCreateCaption = "Error";

// "<long date> <time> File V1.0" in the C locale.
std::string Rt6DateLine(std::time_t when);
// "%6s ISO-20: %5.3f ISO-30:%5.3f Early: %5.3f User:%5.3f"; a null label
// gives the placeholder "######".
std::string Rt6SummaryLine(const char* label, const Rt60Result& result);
// The summary line followed by " Timeseries: " and the curve's level at the
// start point, then ",%5.2f" per further display point: 10 log10 of the
// mean of the curve over the point's samples (the mean itself when not
// positive).
std::string Rt6SeriesLine(const char* label, const Rt60Result& result, const float* curve,
                          size_t count, long samplesPerPoint);

struct Rt6Save {
  Rt60Resolution resolution = Rt60Resolution::Octave;
  int selectedBand = 5;       // evaluated again at the end, as shown
  long samplesPerPoint = 1;   // the display's samples per pixel
  double calibrationDb = 0.0;
  double gainDb = 0.0;
  std::vector<double> userS;  // per band, 0 when absent
  std::time_t when = 0;
};

// Evaluates every band of the capture and writes the file whole or not at
// all (a temporary file renamed over the target). False with error
// "Cannot create File :-(" and the reason on a second line.
bool SaveRt6File(const std::string& path, Rt60Process& process, const Rt6Save& save,
                 std::string& error);

// "View RT60 File": the lines for the text box over the graph: the file
// name, then the file's lines, read in pieces of at most 260 bytes up to
// each line feed and ending at the first piece without one. False (nothing
// to show) when the file cannot be opened.
bool ReadRt6ForView(const std::string& path, std::vector<std::string>& lines);

// The text of a saved file; pure, for tests and the command line.
std::string Rt6Text(Rt60Process& process, const Rt6Save& save);

}  // namespace apps::rm61
