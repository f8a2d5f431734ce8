// Start-up, acquisition and shutdown of the analyser program.
#include "apps/rm61/window/analyzer_app.h"

#include <chrono>
#include <thread>

#include "apps/rm61/broadband_meter.h"

namespace apps::rm61::window {

namespace {
client::MertleOptions ConnectionOptions(int port) {
  client::MertleOptions options = client::OptionsFor(client::Program::RM61);
  options.port = port;
  return options;
}
}  // namespace

AnalyzerApp::AnalyzerApp(client::Prompts& prompts, const AppOptions& options)
    : prompts_(prompts),
      options_(options),
      connection_(ConnectionOptions(options.port)),
      link_(connection_),
      source_(link_),
      acquisition_(std::make_unique<Acquisition>(MakeBroadbandMeter(), clock_, &link_)),
      inputType_(options.inputType) {
  acquisition_->SetInputType(inputType_);
  uint32_t seed = options.generatorSeed;
  if (seed == 0) {
    seed = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  generator_ = std::make_unique<Generator>(options.soundDevice, seed);
}

AnalyzerApp::~AnalyzerApp() { Shutdown(); }

StartStatus AnalyzerApp::Connect() {
  if (!connection_.Connect()) {
    prompts_.Message(text::kNoServiceText, text::kNoServiceCaption);
    return StartStatus::NoService;
  }
  if (connection_.GetStatus() != 0) return StartStatus::Ready;
  if (prompts_.Question(text::kModuleNotReadyText, text::kNoModuleCaption)) {
    for (int i = 0; i < options_.moduleWaitTries; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.moduleWaitMs));
      if (connection_.GetStatus() != 0) return StartStatus::Ready;
    }
  }
  prompts_.Message(text::kNoModuleText, text::kNoModuleCaption);
  return StartStatus::NoModule;
}

void AnalyzerApp::StartAcquisition() {
  if (running_) return;
  link_.StartModule();
  acquisition_->SetGainDb(20);
  acquisition_->SetSource(&source_);
  acquisition_->Start();
  running_ = true;
}

int AnalyzerApp::InputRouting(int inputType) {
  if (inputType == 5) return 0x0884;
  if (inputType >= 1 && inputType <= 6) return 0x0880;
  return 0x0990;
}

void AnalyzerApp::LoadCalibration() {
  link_.ReadCalibration(constants_);
  SetInputType(inputType_);
}

void AnalyzerApp::SetInputType(int inputType) {
  inputType_ = inputType;
  bool warn = false;
  const float constant = ActiveCalibrationDb(constants_, inputType, warn);
  if (warn) prompts_.Message(text::kCalibrationText, text::kCalibrationCaption);
  acquisition_->SetInputType(inputType);
  acquisition_->SetCalibrationDb(constant);
  link_.SetInput(InputRouting(inputType));
}

void AnalyzerApp::SetCalibrationDb(float calibrationDb) { acquisition_->SetCalibrationDb(calibrationDb); }

void AnalyzerApp::Shutdown() {
  if (running_) {
    // A sample request in progress must not hold the stop up; the loop
    // ends at its next check.
    connection_.Interrupt();
    acquisition_->Stop();
    acquisition_->SetSource(nullptr);
    running_ = false;
  }
  generator_->Stop();
  connection_.Close();
}

}  // namespace apps::rm61::window
