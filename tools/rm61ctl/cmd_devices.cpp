// rm61ctl devices: the ALSA capture devices the service can serve as the
// module (rm61qmgr --alsa=NAME), with the channels, rates and formats each
// offers.
#include <cstdio>
#include <string>

#include "tools/rm61ctl/service_commands.h"
#include "ui/soundout/alsa_devices.h"

namespace tools {
namespace {

const char kHelp[] =
    "Usage: rm61ctl devices\n"
    "\n"
    "Lists ALSA's capture devices, one a line: the name to give rm61qmgr --alsa,\n"
    "the channels, the common rates (Hz) and the sample formats it takes, and\n"
    "ALSA's description. A device that cannot be asked (another program holds it)\n"
    "says why. The sound output plays on RM61_SOUND_DEVICE (default \"default\").\n"
    "\n"
    "Exit status: 0 listed (also when there is none), 2 usage error.\n";

std::string Join(const std::vector<unsigned>& values) {
  std::string out;
  for (unsigned v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
  return out;
}

std::string Join(const std::vector<std::string>& values) {
  std::string out;
  for (const auto& v : values) out += (out.empty() ? "" : ",") + v;
  return out;
}

int Run(const GlobalOptions&, int argc, char** argv) {
  if (int status = ParseHelpOnly(argc, argv, "devices", kHelp); status >= 0) return status;
  if (optind != argc) return UsageError("devices", "takes no arguments");
  const auto devices = ui::soundout::ListCaptureDevices();
  if (devices.empty()) std::puts("no ALSA capture devices");
  for (const auto& d : devices) {
    if (!d.opened) {
      std::printf("%s\tnot available: %s\t%s\n", d.name.c_str(), d.error.c_str(), d.description.c_str());
      continue;
    }
    const std::string channels = d.channelsMin == d.channelsMax
                                     ? std::to_string(d.channelsMin)
                                     : std::to_string(d.channelsMin) + "-" + std::to_string(d.channelsMax);
    std::printf("%s\tchannels %s\trates %s\tformats %s\t%s\n", d.name.c_str(), channels.c_str(),
                d.ratesHz.empty() ? "none of the common" : Join(d.ratesHz).c_str(),
                d.formats.empty() ? "none of FLOAT,S32,S24_3,S24,S16" : Join(d.formats).c_str(),
                d.description.c_str());
  }
  return kExitOk;
}

const RegisterCommand reg({"devices", "the ALSA capture devices the service can serve as the module", &Run});

}  // namespace
}  // namespace tools
