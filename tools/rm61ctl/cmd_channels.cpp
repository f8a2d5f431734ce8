// rm61ctl channels: sends a channel selection to the queue manager.
#include "tools/rm61ctl/service_commands.h"

namespace tools {
namespace {

const char kHelp[] =
    "Usage: rm61ctl [--port N] channels C1 C2\n"
    "\n"
    "Sends Set Channels with the flags C1 and C2 (0 or 1). The selection\n"
    "belongs to one connection and ends with it, so this command only checks\n"
    "that the service takes the request; \"samples\" and \"record\" choose their\n"
    "channels with --channels.\n"
    "\n"
    "Exit status: 0 done, 1 service unreachable or no reply, 2 usage error.\n";

int Run(const GlobalOptions& global, int argc, char** argv) {
  if (int status = ParseHelpOnly(argc, argv, "channels", kHelp); status >= 0) return status;
  long channel1 = 0, channel2 = 0;
  if (argc - optind != 2 || !ParseInteger(argv[optind], 0, 1, channel1) ||
      !ParseInteger(argv[optind + 1], 0, 1, channel2)) {
    return UsageError("channels", "expects two flags, each 0 or 1");
  }
  client::CMertle mertle(ServiceOptions(global));
  if (!ConnectToService(mertle)) return kExitFailure;
  if (!mertle.SetChannels(static_cast<int32_t>(channel1), static_cast<int32_t>(channel2)) ||
      !Confirmed(mertle)) {
    return ExchangeFailed("Set Channels");
  }
  return kExitOk;
}

const RegisterCommand reg({"channels", "send a channel selection (C1 C2)", &Run});

}  // namespace
}  // namespace tools
