// What joins the generator, scope and polarity screens to the frame: their
// slots, the panel buttons and context-menu commands of the three modes,
// their keys, the sweeps and votes taken from the block ring on each
// display tick, the gain that follows the scope's volts per division, and
// "Play Test Wave" / "Play Test Loop". Lives as long as the frame wiring
// that makes it.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/rm61/files/config_file.h"
#include "apps/rm61/files/data_files.h"
#include "apps/rm61/generator/generator.h"
#include "apps/rm61/window/generator_screen.h"
#include "apps/rm61/window/frame_extension.h"
#include "apps/rm61/window/rm61_window.h"
#include "apps/rm61/window/scope_screens.h"

namespace ui::platform {
class OnScreenKeyboard;
}

namespace apps::rm61::window {

// Context-menu commands of the scope and of every screen.
namespace cmd {
constexpr int kDualTrace = 161, kXy = 611, kMorePersistence = 181, kLessPersistence = 182;
constexpr int kPlayTestWave = 200, kPlayTestLoop = 201;
constexpr int kGainUp = 166, kGainDown = 167;
}  // namespace cmd

// The file chooser of "Play Test Wave" / "Play Test Loop".
extern const FileDialogSpec kPlayWaveDialog;

class SignalWiring : public FrameFeature {
 public:
  // keyboard: started around the file chooser when the option is on (null:
  // never).
  SignalWiring(CRm61Frame& frame, AnalyzerApp& app, DataFolder& folder, ui::platform::OnScreenKeyboard* keyboard);
  ~SignalWiring() override;

  CGeneratorScreen* GeneratorScreen() const { return generator_; }
  CScopeScreen* ScopeScreen() const { return scope_; }
  CPolarityScreen* PolarityScreen() const { return polarity_; }
  WavePlayer& Player() { return player_; }

  // The frame's steps: after a mode change, for a key (true when taken),
  // and for the captions of the buttons kept here (null: not ours).
  void ModeEntered(Mode mode) override;
  bool Key(int key, bool press) override;
  const char* Caption(int id) override;
  // The configuration's channel setting: dual trace and XY are offered only
  // with "1&2".
  void ApplyConfig(const Rm61Config& config);

 private:
  void TestSignal();
  void SetKind(SignalKind kind);
  void VoltsStep(bool up);
  void SyncScopeSettings();
  void ScopeTick();
  void PolarityTick();
  void StepGain(bool up);
  void PlayTestWave(bool loop);
  void ShowError(const std::string& text, const std::string& caption);

  AnalyzerApp& app_;
  DataFolder& folder_;
  ui::platform::OnScreenKeyboard* keyboard_;
  std::unique_ptr<QObject> context_;  // of the generator's messages
  CGeneratorScreen* generator_ = nullptr;
  CScopeScreen* scope_ = nullptr;
  CPolarityScreen* polarity_ = nullptr;
  WavePlayer player_;
  Mode mode_;
  std::vector<float> ch1_, ch2_;  // two blocks of each channel, sized once
  double scaledCalibrationDb_ = -1e9;  // what the scope's scale was made with
  int scaledGainDb_ = -1;
  char pulseStatus_[48] = "";
};

}  // namespace apps::rm61::window
