// A sound card served as the module ("rm61qmgr --alsa=DEVICE"): the virtual
// module's device model (FIFO, record counters, gain steps, input codes,
// pages, presence) behind the virtual USB bus, its signal and sample clock
// taken from an ALSA capture device, so that the service's own code runs
// unchanged and every program measures through it as through a module.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "service/usb/virtual_bus.h"
#include "sim/alsa_capture.h"
#include "sim/clock.h"
#include "sim/virtual_module.h"

namespace service {

// The sound card's part of the service's configuration: the command line's
// --alsa options or the configuration file's keys.
struct AlsaSettings {
  std::string device;  // empty: no sound card
  int rateHz = 0;
  int channels = 0;
  std::string format;           // empty: the device's best
  std::array<int, 2> map{0, 0};  // 1-based device channels; 0: default
  // Microphone calibration files per module channel; empty: none.
  std::array<std::string, 2> micCal;
};

// Reads the keys AlsaDevice, AlsaRate, AlsaFormat, AlsaChannels, AlsaMap
// and MicCal (FILE for both channels, N:FILE for channel N; one line per
// channel) from a configuration file into settings; a missing file leaves
// them alone. False with a message naming the file and line for a bad value.
bool ReadAlsaSettings(const std::string& configFile, AlsaSettings& settings, std::string& error);
// Parsers of single values, shared with the command line; false with a
// message that names what was wrong.
bool ParseAlsaRate(const std::string& text, int& rateHz, std::string& error);
bool ParseAlsaChannels(const std::string& text, int& channels, std::string& error);
bool ParseAlsaMap(const std::string& text, std::array<int, 2>& map, std::string& error);
bool ParseAlsaFormat(const std::string& text, std::string& error);
// "FILE" sets both channels, "1:FILE" or "2:FILE" one.
bool ParseMicCal(const std::string& text, std::array<std::string, 2>& micCal, std::string& error);

// The folder of the sound cards' page files: $RM61_STATE_DIR, else
// /var/lib/rm61 for root, else $XDG_STATE_HOME/rm61 (~/.local/state/rm61).
std::string AlsaStateDirectory();
// The page file of one device in that folder.
std::string AlsaPageFile(const std::string& device);

class AlsaHost {
 public:
  // Starts reading the device (it may be absent: the module is then absent
  // until it comes). Null with error set for settings that cannot work.
  // A microphone calibration file that cannot be used leaves its channel
  // uncorrected and adds a line saying so to warnings (they are logged too).
  static std::unique_ptr<AlsaHost> Open(const AlsaSettings& settings, std::string& error,
                                        std::vector<std::string>* warnings = nullptr);
  ~AlsaHost();

  usb::Bus& Bus() { return *bus_; }
  sim::VirtualModule& Module() { return *module_; }
  sim::AlsaCapture& Capture() { return *capture_; }
  const std::string& PageFile() const { return pageFile_; }

 private:
  AlsaHost() = default;
  sim::SteadyClock clock_;
  std::shared_ptr<sim::AlsaCapture> capture_;
  std::unique_ptr<sim::VirtualModule> module_;
  std::unique_ptr<usb::VirtualBus> bus_;
  std::string pageFile_;
};

}  // namespace service
