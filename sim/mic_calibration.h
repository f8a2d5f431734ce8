// Microphone calibration files: a measurement microphone's sensitivity and
// frequency response as its maker or a laboratory gives them, and the
// correction the service applies to a sound card's channel so that the
// programs measure as through the module's own microphone path.
//
// The text format users have: one point a line, "frequency dB [phase]"
// (Hz, dB relative to the response at the reference, degrees; the phase is
// read and not used: the correction is minimum phase), fields separated by
// blanks, tabs or semicolons; comments start with '#', '*', ';', '"' or
// "//"; blank lines are skipped. A decimal comma is refused (with its line):
// "1000,5" is no number here. The sensitivity stands in a header line, in
// one of three forms (case does not matter):
//   "Sens Factor = -1.2 dB"       the microphone and card read 1.2 dB below
//                                 the module's microphone path (94 dB SPL at
//                                 -32.02 dBFS at the 0 dB step); the stream
//                                 is raised by 1.2 dB
//   "Sensitivity = 12.5 mV/Pa"    with "Full scale = 1.5 V" (the card's
//                                 peak input voltage at sample value 1.0);
//                                 V/Pa and dBV (re 1 V/Pa) are taken too
//   "94 dB SPL = -20.3 dBFS"      what the card reads (RMS, dB re sample
//                                 value 1.0) of a 94 dB calibrator
// A file without one corrects the response only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim {

// 94 dB SPL reads this at the module's 0 dB step (50 mV/Pa, 2 V full scale).
constexpr double kModuleCalibratorDbfs = -32.0206;

struct MicCalibration {
  std::string file;
  std::vector<double> frequencyHz;  // strictly increasing, > 0
  std::vector<double> responseDb;   // within +-30 dB
  // What 94 dB SPL reads on the card (RMS dBFS), when the file says.
  std::optional<double> calibratorDbfs;
  // The factor on the stream that makes 94 dB SPL read as on the module.
  double Scale() const;
};

// Reads a calibration file. False with error "FILE:LINE: reason" (or
// "FILE: reason" for the file as a whole) when it cannot be used.
bool ReadMicCalibration(const std::string& path, MicCalibration& calibration, std::string& error);
// The same for text; name stands for the file in messages.
bool ParseMicCalibration(const std::string& text, const std::string& name, MicCalibration& calibration,
                         std::string& error);

// The minimum-phase correction filter at 64000 Hz for the inverse of the
// response (interpolated on a log-frequency scale, held beyond the first
// and last points): `taps` values (a power of two, 256 .. 16384).
std::vector<float> DesignCorrection(const MicCalibration& calibration, size_t taps = 4096);

// The response in dB at frequencyHz, as the correction takes it.
double ResponseAt(const MicCalibration& calibration, double frequencyHz);

}  // namespace sim
