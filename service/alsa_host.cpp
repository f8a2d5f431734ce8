// A sound card served as the module.
#include "service/alsa_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "service/log.h"
#include "sim/capture_chain.h"
#include "sim/mic_calibration.h"

namespace service {

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool ParseInt(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// mkdir -p, 0755.
bool MakeDirectories(const std::string& path) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

bool ParseAlsaRate(const std::string& text, int& rateHz, std::string& error) {
  long value;
  if (!ParseInt(text, 1000, 768000, value)) {
    error = "a rate is a whole number of hertz from 1000 to 768000, not \"" + text + "\"";
    return false;
  }
  rateHz = static_cast<int>(value);
  return true;
}

bool ParseAlsaChannels(const std::string& text, int& channels, std::string& error) {
  long value;
  if (!ParseInt(text, 1, 64, value)) {
    error = "a channel count is a number from 1 to 64, not \"" + text + "\"";
    return false;
  }
  channels = static_cast<int>(value);
  return true;
}

bool ParseAlsaMap(const std::string& text, std::array<int, 2>& map, std::string& error) {
  const size_t comma = text.find(',');
  long a = 0;
  long b = 0;
  if (comma == std::string::npos || !ParseInt(Trim(text.substr(0, comma)), 1, 64, a) ||
      !ParseInt(Trim(text.substr(comma + 1)), 1, 64, b)) {
    error = "a channel map is two device channels (1-based) for module channels 1 and 2, as \"3,4\", not \"" +
            text + "\"";
    return false;
  }
  map = {static_cast<int>(a), static_cast<int>(b)};
  return true;
}

bool ParseAlsaFormat(const std::string& text, std::string& error) {
  sim::SampleFormat format;
  if (!sim::ParseSampleFormat(text, format)) {
    error = "a sample format is one of FLOAT, S32, S24_3, S24, S16, not \"" + text + "\"";
    return false;
  }
  return true;
}

bool ParseMicCal(const std::string& text, std::array<std::string, 2>& micCal, std::string& error) {
  if (text.size() > 2 && (text[0] == '1' || text[0] == '2') && text[1] == ':') {
    micCal[text[0] - '1'] = text.substr(2);
    return true;
  }
  if (text.empty()) {
    error = "a microphone calibration is FILE, 1:FILE or 2:FILE";
    return false;
  }
  micCal = {text, text};
  return true;
}

bool ReadAlsaSettings(const std::string& configFile, AlsaSettings& settings, std::string& error) {
  std::ifstream in(configFile);
  if (!in) return true;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    std::string why;
    bool ok = true;
    if (key == "AlsaDevice") {
      settings.device = value;
    } else if (key == "AlsaRate") {
      ok = ParseAlsaRate(value, settings.rateHz, why);
    } else if (key == "AlsaChannels") {
      ok = ParseAlsaChannels(value, settings.channels, why);
    } else if (key == "AlsaFormat") {
      ok = ParseAlsaFormat(value, why);
      if (ok) settings.format = value;
    } else if (key == "AlsaMap") {
      ok = ParseAlsaMap(value, settings.map, why);
    } else if (key == "MicCal") {
      ok = ParseMicCal(value, settings.micCal, why);
    }
    if (!ok) {
      error = configFile + ":" + std::to_string(number) + ": " + key + ": " + why;
      return false;
    }
  }
  return true;
}

std::string AlsaStateDirectory() {
  const char* env = std::getenv("RM61_STATE_DIR");
  if (env != nullptr && *env != '\0') return env;
  if (::geteuid() == 0) return "/var/lib/rm61";
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') return std::string(state) + "/rm61";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/.local/state/rm61";
}

std::string AlsaPageFile(const std::string& device) {
  std::string name;
  for (char c : device) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    name += plain ? c : '_';
  }
  return AlsaStateDirectory() + "/alsa-" + name + ".pages";
}

std::unique_ptr<AlsaHost> AlsaHost::Open(const AlsaSettings& settings, std::string& error,
                                         std::vector<std::string>* warnings) {
  std::unique_ptr<AlsaHost> host(new AlsaHost());
  sim::AlsaCaptureOptions capture;
  capture.device = settings.device;
  capture.rateHz = settings.rateHz;
  capture.channels = settings.channels;
  capture.map = settings.map;
  if (!settings.format.empty()) {
    if (!sim::ParseSampleFormat(settings.format, capture.format)) {
      error = "unknown sample format " + settings.format;
      return nullptr;
    }
    capture.formatGiven = true;
  }
  capture.log = [](const std::string& line) { Log("%s", line.c_str()); };
  // Microphone calibration: the sensitivity scales the channel so that a
  // calibrator reads as on the module's microphone path, and the inverse
  // of the response is applied as a minimum-phase filter.
  for (int c = 0; c < 2; ++c) {
    const std::string& file = settings.micCal[c];
    if (file.empty()) continue;
    sim::MicCalibration calibration;
    std::string why;
    if (!sim::ReadMicCalibration(file, calibration, why)) {
      const std::string line = "Microphone calibration refused: " + why + "; channel " + std::to_string(c + 1) +
                               " runs uncorrected";
      Log("%s", line.c_str());
      if (warnings != nullptr) warnings->push_back(line);
      continue;
    }
    capture.scale[c] = calibration.Scale();
    capture.correction[c] = sim::DesignCorrection(calibration);
    if (calibration.calibratorDbfs) {
      Log("Microphone calibration %s on channel %d: 94 dB SPL reads %.2f dBFS on the card, the stream is scaled by "
          "%+.2f dB; response of %zu points corrected",
          file.c_str(), c + 1, *calibration.calibratorDbfs, 20.0 * std::log10(calibration.Scale()),
          calibration.frequencyHz.size());
    } else {
      Log("Microphone calibration %s on channel %d: response of %zu points corrected; the file gives no "
          "sensitivity, the stream is not scaled",
          file.c_str(), c + 1, calibration.frequencyHz.size());
    }
  }
  AlsaHost* raw = host.get();
  capture.onPresence = [raw](bool present) {
    if (present) {
      raw->module_->Replug(true);
    } else {
      raw->module_->Unplug();
    }
  };
  capture.onLost = [raw](int64_t lostFrames) {
    raw->module_->InjectFifoOverrun(static_cast<int>(std::min<int64_t>(lostFrames, INT_MAX)));
  };
  host->capture_ = std::make_shared<sim::AlsaCapture>(capture);

  host->pageFile_ = AlsaPageFile(settings.device);
  if (!MakeDirectories(AlsaStateDirectory())) {
    Log("Cannot make the folder %s for the device's pages: %s; pages 101-119 are kept in memory only",
        AlsaStateDirectory().c_str(), std::strerror(errno));
    host->pageFile_.clear();
  }
  sim::VirtualModuleOptions options;
  options.firmwareRunning = true;
  options.fpgaConfigured = true;
  options.serial = settings.device.substr(0, 14);
  options.pageFile = host->pageFile_;
  // A second of FIFO: the frames are the card's and cannot be made again,
  // so the hardware thread gets more slack than a module's 128 ms.
  options.fifoCapacityBytes = 65536 * 8;
  options.frameClock = host->capture_;
  host->module_ = std::make_unique<sim::VirtualModule>(host->clock_, options);
  host->module_->SetDefaultSource(1, host->capture_->ChannelSource(1));
  host->module_->SetDefaultSource(2, host->capture_->ChannelSource(2));
  // Absent until the device opens.
  host->module_->Unplug();
  host->bus_ = std::make_unique<usb::VirtualBus>(host->clock_, std::vector<sim::VirtualModule*>{host->module_.get()});
  if (!host->pageFile_.empty()) Log("Pages 101-119 of %s are kept in %s", settings.device.c_str(), host->pageFile_.c_str());
  host->capture_->Start();
  return host;
}

AlsaHost::~AlsaHost() {
  if (capture_) capture_->Stop();
}

}  // namespace service
