// Gain ranging between the display scale and the module's input gain.
#include "apps/rm61/gain_ranging.h"

#include <algorithm>

namespace apps::rm61 {

bool IsMicrophoneInput(int inputType) { return inputType >= 1 && inputType <= 6; }

int GainForScale(int inputType, double minDb, double maxDb) {
  const double c = (minDb + maxDb) / 2.0;
  const double low = IsMicrophoneInput(inputType) ? 55.0 : 80.0;
  const double high = IsMicrophoneInput(inputType) ? 75.0 : 100.0;
  if (c <= low) return 40;
  if (c <= high) return 20;
  return 0;
}

DisplayScale ScaleForGain(int inputType, int gainDb, DisplayScale scale, double stepDb) {
  const double c = (scale.minDb + scale.maxDb) / 2.0;
  double f = c;
  if (IsMicrophoneInput(inputType)) {
    if (gainDb == 0) {
      if (!(c > 75.0)) f = 80.0;
    } else if (gainDb == 20) {
      if (!(c > 55.0 && c < 66.0)) f = 65.0;
    } else {
      if (!(c < 56.0)) f = 55.0;
    }
  } else {
    if (gainDb == 0) {
      if (!(c > 120.0)) f = 120.0;
    } else if (gainDb == 20) {
      if (!(c > 100.0)) f = 100.0;
    } else {
      if (!(c <= 80.0)) f = 80.0;
    }
  }
  DisplayScale out;
  out.minDb = std::max(0.0, f - 3.0 * stepDb);
  out.maxDb = out.minDb + 6.0 * stepDb;
  return out;
}

uint16_t SetGainValue(int gainDb) {
  if (gainDb == 40) return 0x0660;
  if (gainDb == 20) return 0x0220;
  return 0x0000;
}

int GainStepCode(int gainDb) {
  if (gainDb == 40) return 1;
  if (gainDb == 20) return 0;
  return 2;
}

}  // namespace apps::rm61
