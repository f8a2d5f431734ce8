// rm61ctl version: the module's version text as the queue manager reports it.
#include "tools/rm61ctl/service_commands.h"

namespace tools {
namespace {

const char kHelp[] =
    "Usage: rm61ctl [--port N] version\n"
    "\n"
    "Prints the input module's version text: \"2.4:\" and five version numbers\n"
    "followed by the serial number, or \"No input module connected\".\n"
    "\n"
    "Exit status: 0 answered, 1 service unreachable or no reply, 2 usage error.\n";

int Run(const GlobalOptions& global, int argc, char** argv) {
  if (int status = ParseHelpOnly(argc, argv, "version", kHelp); status >= 0) return status;
  if (optind != argc) return UsageError("version", "takes no arguments");
  client::CMertle mertle(ServiceOptions(global));
  if (!ConnectToService(mertle)) return kExitFailure;
  std::string text;
  if (!mertle.GetVersion(text)) return ExchangeFailed("Get Version");
  std::puts(text.c_str());
  return kExitOk;
}

const RegisterCommand reg({"version", "the input module's version text", &Run});

}  // namespace
}  // namespace tools
