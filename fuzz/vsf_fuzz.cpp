// The analyser's spectrum file from arbitrary bytes: the reader either
// refuses with a message or gives a spectrum whose file reads back to the
// same spectrum.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/rm61/files/spectrum_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool preferred : {false, true}) {
    const apps::rm61::SpectrumRead read = apps::rm61::ParseSpectrumFile(text, preferred);
    if (!read.ok) {
      if (read.message.empty()) std::abort();
      continue;
    }
    apps::rm61::Spectrum spectrum = read.spectrum;
    if (spectrum.dateText.empty()) spectrum.dateText = "-";
    const std::string again = apps::rm61::FormatSpectrumFile(spectrum, {});
    const apps::rm61::SpectrumRead back = apps::rm61::ParseSpectrumFile(again, false);
    if (!back.ok) std::abort();
    if (apps::rm61::FormatSpectrumFile(back.spectrum, {}) != again) std::abort();
  }
  return 0;
}
