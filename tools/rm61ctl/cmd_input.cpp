// rm61ctl input: selects the module's input, or shows the input field.
#include "service/protocol.h"
#include "tools/rm61ctl/service_commands.h"

namespace tools {
namespace {

const char kHelp[] =
    "Usage: rm61ctl [--port N] input [CODE]\n"
    "\n"
    "Sets the input field of the module control word to CODE (hex with 0x, or\n"
    "decimal); the programs use 0x0980, 0x0984, 0x0990, 0x0880 and 0x0890.\n"
    "CODE may hold only bits of the input field (mask 0x0994). The input is\n"
    "shared by every client of the queue manager. Without CODE, prints the\n"
    "current input field.\n"
    "\n"
    "Exit status: 0 done, 1 service unreachable or no reply, 2 usage error.\n";

int Run(const GlobalOptions& global, int argc, char** argv) {
  if (int status = ParseHelpOnly(argc, argv, "input", kHelp); status >= 0) return status;
  const int args = argc - optind;
  long code = 0;
  if (args > 1) return UsageError("input", "expects one input code or none");
  if (args == 1 && (!ParseInteger(argv[optind], 0, 0xFFFF, code) ||
                    (code & ~static_cast<long>(protocol::kInputMask)) != 0)) {
    return UsageError("input", std::string("'") + argv[optind] +
                                   "' is not an input code (bits of mask 0x0994 only)");
  }
  client::CMertle mertle(ServiceOptions(global));
  if (!ConnectToService(mertle)) return kExitFailure;
  if (args == 1) {
    return mertle.SetInput(static_cast<int32_t>(code)) && Confirmed(mertle)
               ? kExitOk
               : ExchangeFailed("Set Input");
  }
  const int32_t field = mertle.GetInput();
  if (field < 0) return ExchangeFailed("Get Input");
  std::printf("0x%04x\n", static_cast<unsigned>(field));
  return kExitOk;
}

const RegisterCommand reg({"input", "select (or show) the module's input", &Run});

}  // namespace
}  // namespace tools
