// rm61ctl selftest: the suite's self-check, as a measuring instrument runs
// one. Each check measures something whose true value is known (a standard's
// tolerance, a formula, a scene of the virtual module) and gives one line.
#pragma once

#include <string>
#include <vector>

namespace tools::selftest {

struct CheckLine {
  bool pass = false;
  std::string check;      // what was checked, "A weighting 10 Hz - 20 kHz"
  std::string figure;     // what was measured, with its unit
  std::string tolerance;  // what it had to meet
};

// What the checks may be told from outside: where the programs are, where
// scratch files go, and test-only offsets of a truth.
struct Settings {
  std::string scratchDir;  // created and removed by the caller
  int port = 0;            // service port; 0 picks a free one
  double stiTruthOffset = 0.0;  // added to the STI truth (tests only)
};

// Meter weightings and time weightings against IEC 61672-1 class 1.
std::vector<CheckLine> CheckSoundLevelMeter();
// 1/1- and 1/3-octave bands through the band engine against IEC 61260-1
// class 1.
std::vector<CheckLine> CheckBandFilters();
// STI of generated STIPA signals of known modulation transfer.
std::vector<CheckLine> CheckSti(const Settings& settings);
// Through rm61qmgr on the virtual module, started here: calibrated Leq,
// delay, impedance, reverberation time, and three programs on one stream.
std::vector<CheckLine> CheckThroughService(const Settings& settings);

// The installed program of that name: beside this program, in the build
// tree beside it, or on PATH; empty when none is found.
std::string FindProgram(const std::string& name);

}  // namespace tools::selftest
