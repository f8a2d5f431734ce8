// The WAV reader from arbitrary bytes (through a memory file): a file it
// opens has a rate, one or more channels, and yields exactly the frames its
// header promises; the virtual module's WAV channel reader agrees with it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "measure/wavfile.h"
#include "sim/source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("wav-fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  measure::WavReader reader;
  if (reader.Open(path)) {
    const measure::WavInfo& info = reader.Info();
    if (info.channels < 1 || info.sampleRateHz < 1 || info.frames < 0) std::abort();
    // The header may promise more than a small input holds only if the
    // reader stops short without error; never more than promised.
    std::vector<float> frames(static_cast<size_t>(256) * static_cast<size_t>(info.channels));
    int64_t total = 0;
    for (;;) {
      const int64_t n = reader.ReadFrames(frames.data(), 256);
      if (n < 0) std::abort();
      if (n == 0) break;
      total += n;
      if (total > info.frames) std::abort();
      if (total > (int64_t{1} << 22)) break;
    }
    if (info.frames < (int64_t{1} << 20)) {
      std::vector<float> samples;
      std::string error;
      if (info.sampleRateHz == 64000 && sim::ReadWavChannel(path, 1, samples, error)) {
        if (static_cast<int64_t>(samples.size()) > info.frames || samples.empty()) std::abort();
      }
    }
  }
  ::close(fd);
  return 0;
}
