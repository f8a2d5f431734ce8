// Impulse response files: 32-bit float WAV at the module's rate with the
// measurement's metadata ("key=value" fields separated by "; ") in the
// file's comment, written through a temporary file so that a failed write
// leaves nothing behind.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace measure {

// channels: one vector of samples per channel, all of one length.
bool WriteIrWav(const std::string& path, int rateHz, const std::vector<std::vector<float>>& channels,
                const std::map<std::string, std::string>& metadata, std::string& error);

// The metadata of a file written by WriteIrWav (empty for other files).
std::map<std::string, std::string> ReadIrMetadata(const std::string& path);

}  // namespace measure
