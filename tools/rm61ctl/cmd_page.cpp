// rm61ctl page get / page set: the module's 32-byte user pages in hex.
#include <cctype>

#include "service/protocol.h"
#include "tools/rm61ctl/service_commands.h"

namespace tools {
namespace {

const char kGetHelp[] =
    "Usage: rm61ctl [--port N] page get N\n"
    "\n"
    "Prints the 32 bytes of user page N (101 to 119) as 64 hex digits. The\n"
    "service answers zeros when no module is open.\n"
    "\n"
    "Exit status: 0 done, 1 service unreachable or no reply, 2 usage error.\n";

const char kSetHelp[] =
    "Usage: rm61ctl [--port N] page set N HEX\n"
    "\n"
    "Writes 32 bytes, given as 64 hex digits, to user page N (101 to 119).\n"
    "The service drops the bytes when no module is open: \"page get\" shows\n"
    "what the module holds.\n"
    "\n"
    "Exit status: 0 done, 1 service unreachable or no reply, 2 usage error.\n";

bool ParsePage(const char* text, long& page) {
  return ParseInteger(text, protocol::kFirstUserPage, protocol::kLastUserPage, page);
}

bool ParseHex(const char* text, uint8_t bytes[32]) {
  if (std::strlen(text) != 64) return false;
  for (int i = 0; i < 64; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  for (int i = 0; i < 32; ++i) {
    char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
    bytes[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
  }
  return true;
}

int RunGet(const GlobalOptions& global, int argc, char** argv) {
  if (int status = ParseHelpOnly(argc, argv, "page get", kGetHelp); status >= 0) return status;
  long page = 0;
  if (argc - optind != 1 || !ParsePage(argv[optind], page)) {
    return UsageError("page get", "expects one page number from 101 to 119");
  }
  client::CMertle mertle(ServiceOptions(global));
  if (!ConnectToService(mertle)) return kExitFailure;
  uint8_t bytes[32];
  if (!mertle.GetPage(static_cast<int32_t>(page), bytes)) return ExchangeFailed("Get page");
  for (uint8_t byte : bytes) std::printf("%02x", byte);
  std::printf("\n");
  return kExitOk;
}

int RunSet(const GlobalOptions& global, int argc, char** argv) {
  if (int status = ParseHelpOnly(argc, argv, "page set", kSetHelp); status >= 0) return status;
  long page = 0;
  uint8_t bytes[32];
  if (argc - optind != 2 || !ParsePage(argv[optind], page)) {
    return UsageError("page set", "expects a page number from 101 to 119 and 64 hex digits");
  }
  if (!ParseHex(argv[optind + 1], bytes)) {
    return UsageError("page set", "the page bytes must be exactly 64 hex digits");
  }
  client::CMertle mertle(ServiceOptions(global));
  if (!ConnectToService(mertle)) return kExitFailure;
  if (!mertle.SetPage(static_cast<int32_t>(page), bytes) || !Confirmed(mertle)) {
    return ExchangeFailed("Set page");
  }
  return kExitOk;
}

const RegisterCommand regGet({"page get", "print a user page (101-119) in hex", &RunGet});
const RegisterCommand regSet({"page set", "write a user page (101-119) from hex", &RunSet});

}  // namespace
}  // namespace tools
