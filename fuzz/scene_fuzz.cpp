// Scene text from arbitrary bytes: either a module on a manual clock whose
// FIFO delivers, or an error of the form "name:line: reason" with a line
// of the text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "sim/clock.h"
#include "sim/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Scenes name WAV files; the fuzzer's are taken from an empty folder. A
  // pink noise source computes a long period when it is made (half a
  // second under the sanitizers); its words are left to the scene tests.
  if (text.find("pink") != std::string::npos) return 0;
  if (text.find("/dev/") != std::string::npos || text.find("/proc/") != std::string::npos ||
      text.find("/sys/") != std::string::npos)
    return 0;
  auto clock = std::make_shared<sim::ManualClock>();
  std::string error;
  auto scene = sim::OpenSceneText(text, "fuzz.scene", error, {}, clock, "/nonexistent");
  if (!scene) {
    const std::string prefix = "fuzz.scene:";
    if (error.compare(0, prefix.size(), prefix) != 0) std::abort();
    const int line = std::atoi(error.c_str() + prefix.size());
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (line < 1 || line > lines) std::abort();
    if (error.find(": ", prefix.size()) == std::string::npos) std::abort();
    return 0;
  }
  if (!error.empty()) std::abort();
  // The module of an accepted scene holds at least one block once 20 ms
  // have passed: a FIFO too small for the service is refused above.
  sim::VirtualModule& module = scene->Module();
  if (module.FpgaConfigured()) {
    clock->AdvanceMs(20);
    if (module.FifoFillBytes() < 8400) std::abort();
  }
  return 0;
}
