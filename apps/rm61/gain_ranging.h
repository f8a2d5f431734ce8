// Input gain ranging of the analyser: the gain follows the centre of the
// display scale, and the scale can follow the gain.
#pragma once

#include <cstdint>

namespace apps::rm61 {

// Input types: 1-6 microphones, 7-9 line inputs, 0 WAV file (line routing).
bool IsMicrophoneInput(int inputType);

// Gain in dB (0, 20 or 40; the module's -20, 0, +20 dB) for a display scale
// minDb..maxDb. Microphones: centre <= 55 -> 40, <= 75 -> 20, above -> 0.
// Line inputs and WAV: centre <= 80 -> 40, <= 100 -> 20, above -> 0.
int GainForScale(int inputType, double minDb, double maxDb);

struct DisplayScale {
  double minDb = 0.0;
  double maxDb = 90.0;
};

// The scale that suits gainDb: a centre chosen from the gain (the present
// centre is kept where it already suits), then min = max(0, f - 3 step) and
// max = min + 6 step.
DisplayScale ScaleForGain(int inputType, int gainDb, DisplayScale scale, double stepDb);

// Set Gain value of both channels for gainDb: 0 -> 0x0000, 20 -> 0x0220,
// 40 -> 0x0660.
uint16_t SetGainValue(int gainDb);

// Gain step code of the connection library for one channel: 0 for the
// module's 0 dB (our 20), 1 for +20 dB (our 40), 2 for -20 dB (our 0).
int GainStepCode(int gainDb);

}  // namespace apps::rm61
