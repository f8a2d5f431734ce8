// RM61's configuration file from arbitrary bytes: whatever it holds reads
// to a configuration whose file reads back to the same configuration.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/rm61/files/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const apps::rm61::ConfigRead read = apps::rm61::ParseConfig(text);
  const std::string once = apps::rm61::FormatConfig(read.config, 0);
  const apps::rm61::ConfigRead again = apps::rm61::ParseConfig(once);
  if (!again.ok || !again.replaced.empty()) std::abort();
  if (apps::rm61::FormatConfig(again.config, 0) != once) std::abort();
  return 0;
}
