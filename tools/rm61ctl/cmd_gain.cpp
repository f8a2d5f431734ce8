// rm61ctl gain: sets the gain of both channels, or shows the gain field.
#include "service/protocol.h"
#include "tools/rm61ctl/service_commands.h"

namespace tools {
namespace {

const char kHelp[] =
    "Usage: rm61ctl [--port N] gain [A B]\n"
    "\n"
    "Sets the gain steps of channel 1 (A) and channel 2 (B):\n"
    "  0   0 dB\n"
    "  1   +20 dB\n"
    "  2   -20 dB\n"
    "The gain is shared by every client of the queue manager. Without\n"
    "arguments, prints the control word's gain field, for example\n"
    "\"0x0220 channel 1: 0 dB, channel 2: 0 dB\".\n"
    "\n"
    "Exit status: 0 done, 1 service unreachable or no reply, 2 usage error.\n";

const char* StepName(int bits) {
  switch (bits) {
    case 0: return "-20 dB";
    case 1: return "0 dB";
    case 3: return "+20 dB";
    default: return "unknown step";
  }
}

int Run(const GlobalOptions& global, int argc, char** argv) {
  if (int status = ParseHelpOnly(argc, argv, "gain", kHelp); status >= 0) return status;
  const int args = argc - optind;
  long a = 0, b = 0;
  if (args != 0 && args != 2) return UsageError("gain", "expects two gain steps or none");
  if (args == 2 && (!ParseInteger(argv[optind], 0, 2, a) || !ParseInteger(argv[optind + 1], 0, 2, b))) {
    return UsageError("gain", "gain steps are 0 (0 dB), 1 (+20 dB) or 2 (-20 dB)");
  }
  client::CMertle mertle(ServiceOptions(global));
  if (!ConnectToService(mertle)) return kExitFailure;
  if (args == 2) {
    return mertle.SetGain(static_cast<int>(a), static_cast<int>(b)) && Confirmed(mertle)
               ? kExitOk
               : ExchangeFailed("Set Gain");
  }
  const int32_t field = mertle.GetGain();
  if (field < 0) return ExchangeFailed("Get Gain");
  std::printf("0x%04x channel 1: %s, channel 2: %s\n", static_cast<unsigned>(field),
              StepName((field >> 5) & 3), StepName((field >> 9) & 3));
  return kExitOk;
}

const RegisterCommand reg({"gain", "set (or show) the gain steps of both channels", &Run});

}  // namespace
}  // namespace tools
