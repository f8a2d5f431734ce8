// ohmra --headless: measures for a while on the running service and prints
// the 144 bands as CSV; scripted calibration.
#pragma once

#include <cstdio>
#include <string>

#include "apps/ohmra/impedance.h"

namespace apps::ohmra {

bool WantsHeadless(int argc, char** argv);
int RunHeadless(int argc, char** argv);

// "Band,Frequency (Hz),Impedance (ohm)" and one row per band, lowest first.
void WriteBandsCsv(FILE* out, const BandValues& values);
// Reads a file written by WriteBandsCsv; false with a message.
bool ReadBandsCsv(const std::string& path, BandValues& values, std::string& error);

}  // namespace apps::ohmra
