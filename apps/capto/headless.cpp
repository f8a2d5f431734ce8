/*
 * Records without a window. It validates the options, installs a signal handler that only sets a
 * flag, and connects to the queue manager through the jacket. It then waits up to 5 s for the
 * module and sets the module's input and gain. A CRecorder is then driven in order: Start for its
 * threads, OpenWorkingFile for a new file, about one second of settling, an optional frame limit,
 * then StartRecording. The main thread polls every 10 ms until a signal arrives, the recorder
 * stops, or the module has been gone past a grace time. It then stops with a wait, prints the
 * frame count and peaks, and shuts the recorder down before closing the jacket.
 */
#include "apps/capto/headless.h"

#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "apps/capto/recorder.h"
#include "client/jacket/jacket.h"
#include "client/prompts.h"

namespace capto {
namespace {

// Atomic so the handler does nothing but a store; every wait loop below polls it.
std::atomic<bool> gInterrupted{false};
void OnSignal(int) { gInterrupted = true; }

void PrintHelp(FILE* out) {
  std::fprintf(out,
               "Usage: capto --headless --output FILE.wav [OPTIONS]\n"
               "\n"
               "Records the module's input from the running service into a new WAV file\n"
               "(16-bit, 64000 Hz) until the time limit or SIGINT/SIGTERM.\n"
               "\n"
               "Options:\n"
               "  -o, --output FILE      the file to create (replaced if it exists)\n"
               "  -s, --seconds S        stop after S seconds (default: until interrupted)\n"
               "  -i, --input N          input 0..7 (6 records two channels; default 0)\n"
               "  -g, --gain G           gain -20, 0 or 20 dB (default 0)\n"
               "  -f, --highpass HZ      high-pass filter 0, 40, 80 or 120 Hz (default 0)\n"
               "  -p, --port P           queue manager port (default RM61_PORT, else 3830)\n"
               "  -h, --help             show this help\n");
}

// Rejects empty text or trailing characters, as in "40Hz". The ±1000000 bound keeps the long
// inside int before callers check their own ranges.
bool ParseInt(const char* text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < -1000000 || v > 1000000) return false;
  value = static_cast<int>(v);
  return true;
}

// 32767 prints 0.00 dBFS; a silent channel (peak 0) gives -infinity.
double PeakDb(int peak) { return peak <= 0 ? -INFINITY : 20.0 * std::log10(peak / 32767.0); }

}  // namespace

// Matches "--headless" anywhere after the program name, not only first.
bool WantsHeadless(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--headless") == 0) return true;
  return false;
}

int RunHeadless(int argc, char** argv) {
  // 'H' lets getopt_long accept --headless, which has already routed here. The short option string
  // has no H, so only the long form exists.
  static const option kOptions[] = {{"headless", no_argument, nullptr, 'H'},
                                    {"output", required_argument, nullptr, 'o'},
                                    {"seconds", required_argument, nullptr, 's'},
                                    {"input", required_argument, nullptr, 'i'},
                                    {"gain", required_argument, nullptr, 'g'},
                                    {"highpass", required_argument, nullptr, 'f'},
                                    {"port", required_argument, nullptr, 'p'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  std::string output;
  double seconds = -1.0;
  int input = 0, gain = 0, highpass = 0, port = 0;
  // Restarts scanning at argv[1] whatever getopt state the process already has.
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "o:s:i:g:f:p:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'H':
        break;
      case 'o':
        output = optarg;
        break;
      case 's': {
        char* end = nullptr;
        seconds = std::strtod(optarg, &end);
        // Rejects 0, negatives, NaN, infinity and trailing text.
        if (end == optarg || *end != '\0' || !std::isfinite(seconds) || seconds <= 0) {
          std::fprintf(stderr, "capto: --seconds must be a positive number, not '%s'\n", optarg);
          return 2;
        }
        break;
      }
      case 'i':
        if (!ParseInt(optarg, input) || input < 0 || input >= kInputCount) {
          std::fprintf(stderr, "capto: --input must be 0..7, not '%s'\n", optarg);
          return 2;
        }
        break;
      case 'g':
        if (!ParseInt(optarg, gain) || (gain != -20 && gain != 0 && gain != 20)) {
          std::fprintf(stderr, "capto: --gain must be -20, 0 or 20, not '%s'\n", optarg);
          return 2;
        }
        break;
      case 'f':
        if (!ParseInt(optarg, highpass) || (highpass != 0 && highpass != 40 && highpass != 80 && highpass != 120)) {
          std::fprintf(stderr, "capto: --highpass must be 0, 40, 80 or 120, not '%s'\n", optarg);
          return 2;
        }
        break;
      case 'p':
        if (!ParseInt(optarg, port) || port < 1 || port > 65535) {
          std::fprintf(stderr, "capto: --port must be 1..65535, not '%s'\n", optarg);
          return 2;
        }
        break;
      case 'h':
        PrintHelp(stdout);
        return 0;
      default:
        PrintHelp(stderr);
        return 2;
    }
  }
  // Leftover positional arguments are refused along with a missing --output.
  if (output.empty() || optind != argc) {
    std::fprintf(stderr, "capto: --output FILE.wav is required\n");
    PrintHelp(stderr);
    return 2;
  }

  // The handler replaces the default termination, so SIGINT/SIGTERM end the poll loop and the file
  // is still finalised.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  client::StderrPrompts prompts("capto");
  client::jacket::JacketOptions jacketOptions;
  jacketOptions.port = port;
  client::jacket::CJacket61 jacket(client::jacket::JacketProgram::Capto, jacketOptions);
  if (!jacket.Open()) {
    std::fprintf(stderr, "capto: %s (the queue manager is not running)\n", client::jacket::kInitFailedText);
    return 1;
  }
  // The module must be there before anything is recorded.
  for (int i = 0; i < 50 && !jacket.IsPresent() && !gInterrupted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!jacket.IsPresent()) {
    std::fprintf(stderr, "capto: the RM61 input module is not connected\n");
    jacket.Close();
    return 1;
  }
  // JacketTypeOf maps inputs 2–4 to 1, 6 and 7 to 2, and the rest to 0.
  jacket.SetInput(JacketTypeOf(input), 1);
  jacket.SetGain(gain, gain);

  CRecorder recorder(jacket, prompts);
  recorder.SelectInput(input);
  recorder.SetHighPassCorner(highpass);
  if (!recorder.Start()) {
    std::fprintf(stderr, "capto: %s\n", client::jacket::kInitFailedText);
    jacket.Close();
    return 1;
  }
  // For example, 2.5 s at 64000 Hz gives 160000 frames. A tiny positive value still gives at least
  // 1. Without --seconds, UINT64_MAX means no limit.
  const uint64_t limitFrames =
      seconds > 0 ? std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(seconds * kSampleRate))) : UINT64_MAX;
  if (!recorder.OpenWorkingFile(output, false)) {
    recorder.Shutdown();
    jacket.Close();
    return 1;
  }
  // Samples already on their way were taken with the module's previous
  // input and gain: let one second of the stream pass before recording.
  const uint64_t settleBlocks = recorder.BlocksSeen() + kSampleRate / kBlockFrames + 1;
  for (int i = 0; i < 300 && !gInterrupted && recorder.BlocksSeen() < settleBlocks; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Set before StartRecording so the limit counts from the first recorded block.
  if (limitFrames != UINT64_MAX) recorder.SetFrameLimit(limitFrames);
  recorder.StartRecording(true);
  const auto start = std::chrono::steady_clock::now();
  while (!gInterrupted && recorder.IsRecording()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A module that stays away for long ends the run rather than hanging it.
    if (!jacket.IsPresent() && std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) {
      std::fprintf(stderr, "capto: the RM61 input module was disconnected\n");
      break;
    }
  }
  // True for the recorder's own stops (disk budget, full buffer pool, write failure), not for the
  // frame limit.
  const bool byItself = recorder.StoppedByItself();
  recorder.StopRecording(true);
  // A module absent at the end also counts as a failure and gives exit status 1.
  const bool failed = recorder.WriteFailed() || !jacket.IsPresent();
  const uint64_t frames = recorder.Frames();
  std::printf("frames %llu\n", static_cast<unsigned long long>(frames));
  std::printf("peak A %.2f dBFS\n", PeakDb(recorder.PeakA()));
  if (recorder.Channels() == 2) std::printf("peak B %.2f dBFS\n", PeakDb(recorder.PeakB()));
  std::fflush(stdout);
  recorder.Shutdown();
  jacket.Close();
  // Only a stop for budget or pool without a write error is reported here; the exit status stays
  // 0.
  if (byItself && !failed) std::fprintf(stderr, "capto: the recording stopped before its time\n");
  return failed ? 1 : 0;
}

}  // namespace capto
