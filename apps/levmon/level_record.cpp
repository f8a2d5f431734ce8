// Labels and band names of the logger's level records.
#include "apps/levmon/level_record.h"

namespace apps::levmon {

const char* const kBandNames[kBands] = {"8 kHz",  "4 kHz",  "2 kHz", "1 kHz",  "500 Hz",
                                        "250 Hz", "125 Hz", "63 Hz", "31.5 Hz"};

std::string LevelLabel(Weighting w, LevelSetIndex i) {
  // The A set's labels; C and Z sets replace the letter after "L".
  static const char* const kLabels[kLevelSetSize] = {
      "LAI",     "LAF",     "LAS",     "LAEQ",    "LAEQs",   "LApk",    "LAPKs",     "LAI Max",
      "LAF Max", "LAS Max", "LAEQs Max", "LAI Min", "LAF Min", "LAS Min", "LAEQs Min"};
  std::string label = kLabels[i];
  label[1] = "ACZ"[w];
  return label;
}

}  // namespace apps::levmon
