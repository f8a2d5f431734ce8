// rm61ctl record: records the live sample stream into a 32-bit float WAV file.
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <string>
#include <vector>

#include "service/protocol.h"
#include "tools/rm61ctl/service_commands.h"

namespace tools {
namespace {

const char kHelp[] =
    "Usage: rm61ctl [--port N] record FILE.wav --seconds S [--channels 1|2|both]\n"
    "\n"
    "Records S seconds of the input module's stream into FILE.wav: 64000 Hz,\n"
    "32-bit float (the module's full 24-bit resolution), one channel or two.\n"
    "A recording that outgrows the 4 GiB a WAV header can describe (about\n"
    "2.3 hours of two channels) is written as RF64, the WAV format for large\n"
    "files.\n"
    "A progress line is shown when standard error is a terminal; Ctrl+C ends\n"
    "the recording early and keeps a complete file of what was recorded.\n"
    "\n"
    "Options:\n"
    "  -s, --seconds S           length of the recording (required, up to 86400)\n"
    "  -c, --channels 1|2|both   channels to record (default both)\n"
    "  -h, --help                show this help\n"
    "\n"
    "Exit status: 0 recorded, 1 service unreachable, no reply, no module,\n"
    "frames lost, file error or interrupted, 2 usage error.\n";

// The recording file, through libsndfile: RF64 that stays a plain WAV file
// as long as it fits the 4 GiB a WAV header can describe, so that a long
// recording never ends with a header that lies about its length.
class RecordingFile {
 public:
  ~RecordingFile() { Close(); }
  bool Open(const std::string& path, int channels) {
    SF_INFO info{};
    info.samplerate = protocol::kFrameRateHz;
    info.channels = channels;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file_ == nullptr) {
      error_ = path + ": " + sf_strerror(nullptr);
      return false;
    }
    sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return true;
  }
  bool WriteFrames(const float* frames, sf_count_t count) {
    if (sf_writef_float(file_, frames, count) == count) return true;
    error_ = std::string("cannot write the file: ") + sf_strerror(file_);
    return false;
  }
  bool Close() {
    if (file_ == nullptr) return true;
    const int rc = sf_close(file_);
    file_ = nullptr;
    if (rc != 0 && error_.empty()) error_ = std::string("cannot complete the file: ") + sf_error_number(rc);
    return rc == 0;
  }
  const std::string& Error() const { return error_; }

 private:
  SNDFILE* file_ = nullptr;
  std::string error_;
};

volatile std::sig_atomic_t interrupted = 0;
extern "C" void OnInterrupt(int) { interrupted = 1; }

int Run(const GlobalOptions& global, int argc, char** argv) {
  static const option kOptions[] = {{"seconds", required_argument, nullptr, 's'},
                                    {"channels", required_argument, nullptr, 'c'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  int channel1 = 1, channel2 = 1;
  double seconds = 0.0;
  bool haveSeconds = false;
  int c;
  while ((c = getopt_long(argc, argv, "s:c:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 's':
        if (!ParseSeconds(optarg, seconds)) {
          return UsageError("record", "--seconds takes a number above 0 and up to 86400");
        }
        haveSeconds = true;
        break;
      case 'c':
        if (!ParseChannels(optarg, channel1, channel2)) {
          return UsageError("record", "--channels takes 1, 2 or both");
        }
        break;
      case 'h':
        std::fputs(kHelp, stdout);
        return kExitOk;
      default:
        return UsageError("record", "unknown option");
    }
  }
  if (argc - optind != 1) return UsageError("record", "expects one output file");
  if (!haveSeconds) return UsageError("record", "--seconds is required");
  const std::string path = argv[optind];
  const int channels = channel1 + channel2;
  const long total = std::lround(seconds * protocol::kFrameRateHz);
  if (total < 1) return UsageError("record", "--seconds is shorter than one frame");

  client::CMertle mertle(ServiceOptions(global));
  if (!ConnectToService(mertle)) return kExitFailure;
  int32_t present = 0;
  if (!mertle.GetStatus(present)) return ExchangeFailed("Get Status");
  if (present != 1) {
    std::fprintf(stderr, "rm61ctl: %s\n", protocol::kNoModuleText);
    return kExitFailure;
  }
  if (!mertle.SetChannels(channel1, channel2)) return ExchangeFailed("Set Channels");

  RecordingFile writer;
  if (!writer.Open(path, channels)) {
    std::fprintf(stderr, "rm61ctl: %s\n", writer.Error().c_str());
    return kExitFailure;
  }

  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  interrupted = 0;
  sigaction(SIGINT, &action, &previous);

  const bool progress = ::isatty(STDERR_FILENO) == 1;
  std::vector<float> one(kFramesPerRequest), two(kFramesPerRequest);
  std::vector<float> frames(static_cast<size_t>(kFramesPerRequest) * 2);
  unsigned statusWord = 0;
  std::string failure;
  long done = 0;
  while (done < total && !interrupted) {
    const int n = static_cast<int>(std::min<long>(kFramesPerRequest, total - done));
    uint16_t status = 0;
    if (!mertle.GetSamples(one.data(), two.data(), n, status)) {
      failure = "Get Samples: no complete reply from the Queue Manager";
      break;
    }
    if ((status & protocol::kStatusModuleConnected) == 0) {
      failure = protocol::kNoModuleText;
      break;
    }
    statusWord |= status;
    for (int i = 0; i < n; ++i) {
      if (channels == 2) {
        frames[2 * i] = one[i];
        frames[2 * i + 1] = two[i];
      } else {
        frames[i] = channel1 ? one[i] : two[i];
      }
    }
    if (!writer.WriteFrames(frames.data(), n)) {
      failure = writer.Error();
      break;
    }
    done += n;
    if (progress) {
      std::fprintf(stderr, "\rRecording %s: %.1f of %.1f s", path.c_str(),
                   static_cast<double>(done) / protocol::kFrameRateHz, seconds);
    }
  }
  sigaction(SIGINT, &previous, nullptr);
  if (progress) std::fputc('\n', stderr);
  if (!writer.Close() && failure.empty()) failure = writer.Error();

  const double recordedSeconds = static_cast<double>(done) / protocol::kFrameRateHz;
  std::printf("%s: %ld frames (%.3f s), %d channel%s, %d Hz, 32-bit float\n", path.c_str(),
              done, recordedSeconds, channels, channels == 1 ? "" : "s", protocol::kFrameRateHz);
  if (statusWord & protocol::kStatusOverloadMask) {
    std::fprintf(stderr, "rm61ctl: warning: the input was overloaded during the recording\n");
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "rm61ctl: recording stopped after %.3f s: %s\n", recordedSeconds,
                 failure.c_str());
    return kExitFailure;
  }
  if (interrupted) {
    std::fprintf(stderr, "rm61ctl: recording interrupted after %.3f s\n", recordedSeconds);
    return kExitFailure;
  }
  // A recording with a gap is not the signal as it was: say so and fail.
  if (statusWord & (protocol::kStatusFramesDropped | protocol::kStatusBufferWrap)) {
    std::fprintf(stderr, "rm61ctl: frames were lost during the recording (status 0x%04x)\n",
                 statusWord);
    return kExitFailure;
  }
  return kExitOk;
}

const RegisterCommand reg({"record", "record the live stream to a 32-bit float WAV file", &Run});

}  // namespace
}  // namespace tools
