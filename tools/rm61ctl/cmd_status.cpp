// rm61ctl status: whether the queue manager has an input module ready.
#include "tools/rm61ctl/service_commands.h"

namespace tools {
namespace {

const char kHelp[] =
    "Usage: rm61ctl [--port N] status\n"
    "\n"
    "Prints \"present\" when the queue manager has an input module connected\n"
    "and initialised, else \"absent\".\n"
    "\n"
    "Exit status: 0 answered, 1 service unreachable or no reply, 2 usage error.\n";

int Run(const GlobalOptions& global, int argc, char** argv) {
  if (int status = ParseHelpOnly(argc, argv, "status", kHelp); status >= 0) return status;
  if (optind != argc) return UsageError("status", "takes no arguments");
  client::CMertle mertle(ServiceOptions(global));
  if (!ConnectToService(mertle)) return kExitFailure;
  int32_t present = 0;
  if (!mertle.GetStatus(present)) return ExchangeFailed("Get Status");
  std::puts(present == 1 ? "present" : "absent");
  return kExitOk;
}

const RegisterCommand reg({"status", "whether the input module is present", &Run});

}  // namespace
}  // namespace tools
