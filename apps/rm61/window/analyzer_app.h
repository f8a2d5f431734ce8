// The analyser program without its window: the start-up order (connection
// to the queue manager, the wait for the module, the module set-up, the
// calibration constants and their warnings), the acquisition thread on the
// module link, the input type and gain, and shutdown in order. The window
// and the headless run both stand on it.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "apps/rm61/acquisition.h"
#include "apps/rm61/block_sources.h"
#include "apps/rm61/generator/generator.h"
#include "apps/rm61/module_link.h"
#include "client/mertle.h"
#include "client/prompts.h"

namespace apps::rm61::window {

// The notices of start-up, exactly as shown.
namespace text {
constexpr const char* kNoServiceText =
    "The RM61 Queue Manager Service is not running.\nStart the Queue Manager Service and restart RTA";
constexpr const char* kNoServiceCaption = "Unable to connect to the Queue Manager";
constexpr const char* kModuleNotReadyText =
    "The RM61 Input Module is not ready.\nWait for Input Module to be ready ?";
constexpr const char* kNoModuleCaption = "No input module";
constexpr const char* kNoModuleText =
    "The RM61 Input Module is not connected.\nData collection will be not begin until the Input "
    "Module is connected.";
constexpr const char* kCalibrationText =
    "Your Microphone Calibration Constant is missing or zero! You can continue to work, but this "
    "may indicate a problem.";
constexpr const char* kCalibrationCaption = "Warning!";
constexpr const char* kLoading = "Loading Memory Files, Please Wait";
}  // namespace text

struct AppOptions {
  int port = 0;             // 0: RM61_PORT, else 3830
  int moduleWaitTries = 20;  // Get Status tries while waiting for the module
  int moduleWaitMs = 500;    // between them
  int inputType = 1;         // 1-6 microphones, 7-9 line inputs
  // Where the generator plays (null: RM61_SOUND), and the seed of its noise
  // tables (0: the millisecond tick count at start-up).
  ui::soundout::CSoundOut::DeviceFactory soundDevice;
  uint32_t generatorSeed = 0;
};

enum class StartStatus {
  Ready,      // connected, module present
  NoService,  // the queue manager did not answer: the program ends
  NoModule,   // connected, the module never came: blocks read as silence
};

class AnalyzerApp {
 public:
  AnalyzerApp(client::Prompts& prompts, const AppOptions& options);
  ~AnalyzerApp();
  AnalyzerApp(const AnalyzerApp&) = delete;
  AnalyzerApp& operator=(const AnalyzerApp&) = delete;

  // Connects; if the module is absent asks whether to wait and, on Yes,
  // asks Get Status every moduleWaitMs up to moduleWaitTries times.
  StartStatus Connect();
  // Window creation: Set Input 0x0980, Set Gain 20 dB on both channels, Set
  // Channels (1, 1), and the acquisition thread.
  void StartAcquisition();
  // Pages 101 and 102: the constant of the current input type (0 becomes
  // 0.1; a negative microphone constant is warned about), and the input
  // routing of that type sent with Set Input.
  void LoadCalibration();
  // Stops the acquisition thread and closes the connection.
  void Shutdown();

  Acquisition& Acq() { return *acquisition_; }
  ModuleLink& Link() { return link_; }
  client::CMertle& Connection() { return connection_; }
  // The acquisition's source for input types 1..9 and the clock that paces
  // a WAV file (the Select Input dialog switches between them).
  ModuleSource& Source() { return source_; }
  Clock& PaceClock() { return clock_; }
  // The signal generator of GENERATOR, POLARITY and RT60's pink noise: its
  // noise tables are made at start-up and its feeder lives as long as the
  // program.
  Generator& Gen() { return *generator_; }

  int InputType() const { return inputType_; }
  // Chooses the input type (0 WAV file, 1-9): its constant and routing.
  void SetInputType(int inputType);
  // Set Input value of an input type: 0x0880 microphones (0x0884 type 5),
  // 0x0990 line inputs and the WAV file.
  static int InputRouting(int inputType);
  const std::array<float, 9>& Constants() const { return constants_; }
  // Takes constants kept by the Select Input dialog; the next SetInputType
  // applies them.
  void SetConstants(const std::array<float, 9>& constantsDb) { constants_ = constantsDb; }
  // Replaces the constant of the current input type for this run (the
  // module's pages are left alone).
  void SetCalibrationDb(float calibrationDb);
  float CalibrationDb() const { return acquisition_->CalibrationDb(); }
  int GainDb() const { return acquisition_->GainDb(); }

  bool ModuleVersion(std::string& textOut) { return connection_.GetVersion(textOut); }

 private:
  client::Prompts& prompts_;
  AppOptions options_;
  client::CMertle connection_;
  ModuleLink link_;
  ModuleSource source_;
  SteadyClock clock_;
  std::unique_ptr<Acquisition> acquisition_;
  std::unique_ptr<Generator> generator_;
  std::array<float, 9> constants_{};
  int inputType_ = 1;
  bool running_ = false;
};

}  // namespace apps::rm61::window
