// A read-only look at a recorder file: its header, whether it was finalised,
// and the peak and RMS levels of its samples through the high-pass filter
// (rm61ctl analyze capto).
#pragma once

#include <cstdint>
#include <string>

#include "apps/capto/wav_header.h"

namespace capto {

struct FileReport {
  HeaderInfo header;
  uint64_t fileBytes = 0;
  // The header's sizes describe the file (a recording that stopped
  // normally); otherwise opening it in the recorder recovers `frames`.
  bool finalised = false;
  bool chunksAfterData = false;
  uint64_t frames = 0;  // whole frames of samples the recorder works with
  double peakDb[2] = {-200.0, -200.0};
  double rmsDb[2] = {-200.0, -200.0};
};

// Reads path without changing it; corner 0, 40, 80 or 120 Hz filters the
// samples first. False with a message in error when the file cannot be read
// or is not a recorder file.
bool ReportFile(const std::string& path, int cornerHz, FileReport& report, std::string& error);

}  // namespace capto
