// The logger's settings file from arbitrary bytes: whatever it holds decodes
// to settings within their ranges, which write and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "apps/levmon/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const apps::levmon::SettingsRead read = apps::levmon::DecodeSettings(bytes);
  const apps::levmon::SettingsRead again = apps::levmon::DecodeSettings(apps::levmon::EncodeSettings(read.settings));
  if (!(again.settings == read.settings) || again.shortFile || !again.replaced.empty()) std::abort();
  return 0;
}
