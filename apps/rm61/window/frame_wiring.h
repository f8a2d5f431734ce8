// What joins the frame to the rest of the analyser: the level screens in
// their mode slots with their buttons, keys and signals, the Select Input
// dialog with its host, and the configuration file's settings in and out
// of the frame. Lives as long as the frame it wires.
#pragma once

#include <memory>
#include <QPoint>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "apps/rm61/files/config_file.h"
#include "apps/rm61/files/data_files.h"
#include "apps/rm61/files/memories.h"
#include "apps/rm61/panels/analyzer_input_host.h"
#include "apps/rm61/panels/screens.h"
#include "apps/rm61/window/frame_extension.h"
#include "apps/rm61/window/rm61_window.h"
#include "ui/platform/prompts.h"

namespace ui::platform {
class OnScreenKeyboard;
}

namespace apps::rm61::window {

class RatingWiring;
class MemoryWiring;
class SignalWiring;
class Rt60Wiring;

class FrameWiring : public FrameFeature {
 public:
  // Creates the four level screens in the frame's slots and puts the
  // commands behind their buttons and menu items.
  FrameWiring(CRm61Frame& frame, AnalyzerApp& app);
  ~FrameWiring() override;
  FrameWiring(const FrameWiring&) = delete;
  FrameWiring& operator=(const FrameWiring&) = delete;

  SplScreen* Spl() const { return spl_; }
  SeatScreen* Seat() const { return seat_; }
  VoltmeterScreen* Voltmeter() const { return voltmeter_; }
  ChartScreen* Chart() const { return chart_; }
  AnalyzerInputHost& InputHost() { return *host_; }
  DataFolder& Folder() { return folder_; }
  SpectrumMemories& Memories() { return *memories_; }
  RatingWiring& Ratings() { return *rating_; }
  MemoryWiring& Memory() { return *memory_; }
  ui::platform::OnScreenKeyboard& Keyboard() { return *keyboard_; }
  SignalWiring& Signals() { return *signalWiring_; }
  Rt60Wiring& Rt60() { return *rt60_; }

  // Opens dialog 515 (the menu's "Input Select").
  void SelectInput();

  // The configuration's settings into the frame and the screens, the mode
  // last; before measuring starts.
  void ApplyConfig(const Rm61Config& config);
  // The frame's and screens' settings into config (lines the window does
  // not keep stay as they were).
  void StoreConfig(Rm61Config& config) const;

 private:
  void Connect(ReadoutScreen* screen);
  void InputRange(int gainDb, bool halfRange, bool gainChanged);
  // The level screens' and the memory buttons' part of the frame's steps.
  bool Command(int id) override;
  bool Handles(int id) const override;
  void ChannelStored(int memory) override { StoreChannel(memory); }
  void ChannelsCleared() override { ClearChannels(); }
  bool Key(int key, bool press) override;
  void PaintCurves(QPainter& painter, const Rect& plot) override;
  const char* Caption(int id) override;
  void ModeEntered(Mode mode) override;
  // Memory button 1..9 on the RTA screen: store, show or hide.
  void PressMemory(int memory);
  void DrawMemories(QPainter& painter, const Rect& plot);
  // The spectrum a store takes: the running average while averaging (and
  // its level), else the live spectrum.
  LiveSpectrum ScreenSpectrum();
  void TellWriteFailed(const FileWrite& write);
  // MULTICHANNEL: a channel's average into memory 1..9, and "Clear All".
  void StoreChannel(int memory);
  void ClearChannels();
  void SaveChart();
  void LoadChart();

  AnalyzerApp& app_;
  SplScreen* spl_ = nullptr;
  SeatScreen* seat_ = nullptr;
  VoltmeterScreen* voltmeter_ = nullptr;
  ChartScreen* chart_ = nullptr;
  std::unique_ptr<AnalyzerInputHost> host_;
  std::unique_ptr<ui::platform::OnScreenKeyboard> keyboard_;
  DataFolder folder_;
  std::unique_ptr<SpectrumMemories> memories_;
  std::array<float, kBands> amplitude_{};  // the screen's spectrum for a store
  std::array<std::string, kScratchMemories> memoryCaptions_;
  std::vector<float> memoryLevels_;  // one memory's displayed levels, sized once
  std::vector<QPoint> memoryCurve_;
  int chartMinutes_ = 0;
  bool seatEntering_ = false;
  double chartMinDb_ = -1.0;  // the scale the chart was last given
  double chartMaxDb_ = -1.0;
  std::unique_ptr<SignalWiring> signalWiring_;  // generator, scope, polarity
  std::unique_ptr<Rt60Wiring> rt60_;
  std::unique_ptr<RatingWiring> rating_;
  friend class MemoryWiring;
  std::unique_ptr<MemoryWiring> memory_;  // last: goes first
};

// A file dialog of the analyser: its title, filters and extension, starting
// in the data folder at startName (null: the dialog's default name).
ui::platform::FileDialogRequest FileDialogRequestOf(const FileDialogSpec& spec, const DataFolder& folder,
                                                    const char* startName = nullptr);

// Mode and resolution of the configuration's "Mode:" line, and back.
void ModeFromConfig(ConfigMode mode, Mode& out, Resolution& resolution);
ConfigMode ConfigModeOf(Mode mode, Resolution resolution);

}  // namespace apps::rm61::window
