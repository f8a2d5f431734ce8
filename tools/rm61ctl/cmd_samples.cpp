// rm61ctl samples: prints frames of the live sample stream and the status word.
#include <vector>

#include "service/protocol.h"
#include "tools/rm61ctl/service_commands.h"

namespace tools {
namespace {

const char kHelp[] =
    "Usage: rm61ctl [--port N] samples N [--channels 1|2|both]\n"
    "\n"
    "Prints the next N frames of the input module (64000 per second), one per\n"
    "line: the selected channels' values as fractions of full scale, channel 1\n"
    "first. The last line is the status word OR-ed over the replies, for\n"
    "example \"status 0x0010\" (0x0010 module connected, 0x0080 gain changed,\n"
    "0x0100 frames dropped, 0xe000 overload).\n"
    "\n"
    "Options:\n"
    "  -c, --channels 1|2|both   channels to print (default both)\n"
    "  -h, --help                show this help\n"
    "\n"
    "Exit status: 0 done, 1 service unreachable, no reply or no module,\n"
    "2 usage error.\n";

int Run(const GlobalOptions& global, int argc, char** argv) {
  static const option kOptions[] = {{"channels", required_argument, nullptr, 'c'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  int channel1 = 1, channel2 = 1;
  int c;
  while ((c = getopt_long(argc, argv, "c:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'c':
        if (!ParseChannels(optarg, channel1, channel2)) {
          return UsageError("samples", "--channels takes 1, 2 or both");
        }
        break;
      case 'h':
        std::fputs(kHelp, stdout);
        return kExitOk;
      default:
        return UsageError("samples", "unknown option");
    }
  }
  long frames = 0;
  if (argc - optind != 1 || !ParseInteger(argv[optind], 1, 0x7FFFFFFF, frames)) {
    return UsageError("samples", "expects a positive frame count N");
  }
  client::CMertle mertle(ServiceOptions(global));
  if (!ConnectToService(mertle)) return kExitFailure;
  int32_t present = 0;
  if (!mertle.GetStatus(present)) return ExchangeFailed("Get Status");
  if (present != 1) {
    std::fprintf(stderr, "rm61ctl: %s\n", protocol::kNoModuleText);
    return kExitFailure;
  }
  if (!mertle.SetChannels(channel1, channel2)) return ExchangeFailed("Set Channels");

  std::vector<float> one(kFramesPerRequest), two(kFramesPerRequest);
  unsigned statusWord = 0;
  for (long done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<long>(kFramesPerRequest, frames - done));
    uint16_t status = 0;
    if (!mertle.GetSamples(one.data(), two.data(), n, status)) {
      return ExchangeFailed("Get Samples");
    }
    if ((status & protocol::kStatusModuleConnected) == 0) {
      std::fprintf(stderr, "rm61ctl: %s (after %ld frames)\n", protocol::kNoModuleText, done);
      return kExitFailure;
    }
    statusWord |= status;
    for (int i = 0; i < n; ++i) {
      if (channel1 && channel2) {
        std::printf("%.9g %.9g\n", one[i], two[i]);
      } else {
        std::printf("%.9g\n", channel1 ? one[i] : two[i]);
      }
    }
    done += n;
  }
  std::printf("status 0x%04x\n", statusWord);
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

const RegisterCommand reg({"samples", "print N frames of the live stream", &Run});

}  // namespace
}  // namespace tools
