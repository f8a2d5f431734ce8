// What joins the RT60 screens to the frame: the capture fed block by block
// from the acquisition's ring (after an impulse, or where the generator's
// pink noise stopped), the results table, the buttons, keys and context
// menus of the results and capture screens, and the .rt6 file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/rm61/block_ring.h"
#include "apps/rm61/rt60/rt60.h"
#include "apps/rm61/window/frame_extension.h"
#include "apps/rm61/window/modes.h"

class QMenu;
class QTimer;

namespace apps::rm61 {
class DataFolder;
class Generator;
}  // namespace apps::rm61

namespace apps::rm61::window {

class AnalyzerApp;
class CRm61Frame;
class CRt60ResultsScreen;
class CRt60CaptureScreen;

// Feeds a capture from the block ring: every block the acquisition stores
// after the start goes into the capture once and in order (the ring keeps
// 400 ms, the window looks every 20 ms). No Qt.
class Rt60Feed {
 public:
  enum class State {
    Idle,         // nothing armed
    ImpulseWait,  // each new block pair is searched for the impulse
    NoiseOff,     // the noise was stopped: gathering the blocks around it
    Capturing,    // appending blocks
    Complete,     // the capture is full
    Lost,         // the window fell more than the ring behind: start again
  };
  // Blocks gathered after the noise is stopped: the sound output's latency
  // (a few periods) must lie within them, or the capture would begin while
  // the noise still sounds at the input.
  static constexpr int kNoiseOffBlocks = 8;

  // channel: 1 or 2, the analysed input channel.
  explicit Rt60Feed(BlockRing& ring, int channel = 1);

  void SetChannel(int channel) { channel_ = channel; }
  // Impulse mode: waits for a sample above threshold (full-scale units).
  void ArmImpulse(Rt60Process& process, double threshold);
  // Pink-noise mode: call right after stopping the noise. The block before
  // the stop and kNoiseOffBlocks after it are searched for where the noise
  // ends, and the capture starts there.
  void NoiseStopped(Rt60Process& process);
  void Disarm() { state_ = State::Idle; }
  // Takes the blocks stored since the last call; true when the capture
  // started or grew.
  bool Poll(Rt60Process& process);
  State GetState() const { return state_; }
  // Blocks the capture took (tests).
  int64_t BlocksTaken() const { return taken_; }

 private:
  bool TakeNext(Rt60Process& process);
  BlockRing& ring_;
  int channel_;
  State state_ = State::Idle;
  double threshold_ = 1.0;
  int64_t next_ = 0;      // the next block to take
  int64_t lastSeen_ = 0;  // impulse search: the latest block searched
  int64_t taken_ = 0;
  std::vector<float> pair_;     // two blocks
  std::vector<float> block_;    // one block
  std::vector<float> staging_;  // the blocks around the noise stop
  size_t staged_ = 0;
};

// The results table: one row per band of the resolution shown.
struct Rt60Table {
  Rt60Resolution resolution = Rt60Resolution::Octave;
  std::vector<Rt60Result> rows;
  std::vector<bool> evaluated;
  void Reset(Rt60Resolution r);
};

// Context-menu commands of the RT60 screens: the capture lengths "T=0.5
// seconds" .. "T=16 seconds" in the order of kRt60CaptureLengths, then the
// others.
namespace rt60cmd {
constexpr int kLengths[] = {186, 187, 188, 189, 198, 203};
constexpr int kImpulseMode = 190, kPinkNoiseMode = 197, kShowSchroeder = 192, kSaveRt60 = 196,
              kViewFile = 202;
}

class Rt60Wiring : public FrameFeature {
 public:
  Rt60Wiring(CRm61Frame& frame, AnalyzerApp& app, DataFolder& folder);
  ~Rt60Wiring() override;

  // The frame's steps: after a mode change, for a button's caption (null:
  // not ours), for a key (true: taken) and on a context menu.
  void ModeEntered(Mode mode) override;
  const char* Caption(int id) override;
  bool Key(int key, bool press) override;
  void AdjustMenu(QMenu& menu) override;
  // The impulse threshold in the diagnostics readout's sample units (2^23
  // full scale) while an RT60 screen shows, else 0.
  int DiagnosticsValue() const override;

  // Capture length in 1/16 s (8 .. 256) and excitation.
  int LengthSixteenths() const { return length_; }
  Rt60Excitation Excitation() const { return excitation_; }
  Rt60Process* Process() const { return process_.get(); }
  const Rt60Feed& Feed() const { return feed_; }
  const Rt60Table& Table() const { return table_; }
  const Rt60Result& Current() const { return current_; }
  int Band() const { return band_; }
  Rt60Resolution Resolution() const;
  bool TableShown() const { return tableShown_; }
  bool Schroeder() const { return schroeder_; }
  bool Measuring() const;
  const Rt60DisplayGeometry& Geometry() const { return geometry_; }
  Rt60Cursors& Cursors() { return cursors_; }
  CRt60ResultsScreen* ResultsScreen() const { return results_; }
  CRt60CaptureScreen* CaptureScreen() const { return capture_; }
  // The caption of button 152 and the text on the graph while measuring.
  const char* MeasureCaption() const;

  // The capture screen's 20 ms tick (public for tests).
  void Tick();
  // "Measure": forgets the capture and arms a new one.
  void Measure();
  // Band drop-down: the captured decay evaluated in band index.
  void SelectBand(int band);
  // User RT of the current band from the cursors, as the graph shows it.
  double UserSeconds() const;
  // Called by the capture screen when its graph changed size.
  void GraphResized(int widthPx, int heightPx);
  int GraphHeight() const { return graphHeight_; }
  // Captures larger than this many samples are refused as if memory had
  // run out (a machine short of memory; tests).
  void SetCaptureLimit(size_t samples) { captureLimit_ = samples; }
  // Blocks of 50 ms the pink noise plays before it is stopped when
  // "Measure" finds it off (the room must fill first).
  static constexpr int kFillBlocks = 40;

 private:
  void BindMember(int id, int mode, void (Rt60Wiring::*handler)());
  void EnterResults(bool fromElsewhere);
  void EnterCapture();
  void LeaveScreens();
  void ToggleNoise();
  // Plays the excitation of the mode (pink noise or the pulse).
  void PlaySignal();
  void ToggleTable();
  void Evaluate();
  void RefreshFrame();
  void SyncResolution();
  void SaveFile();
  void ViewFile();
  void SetLength(int sixteenths);
  int Channel() const;
  double Threshold() const;

  AnalyzerApp& app_;
  DataFolder& folder_;
  CRt60ResultsScreen* results_ = nullptr;
  CRt60CaptureScreen* capture_ = nullptr;
  Rt60Feed feed_;
  std::unique_ptr<Rt60Process> process_;
  Rt60Table table_;
  Rt60Result current_;
  Rt60DisplayGeometry geometry_;
  Rt60Cursors cursors_;
  Mode mode_ = Mode::Rta;
  int length_ = 16;  // "T=1 seconds"
  Rt60Excitation excitation_ = Rt60Excitation::Impulse;
  int band_ = 5;
  bool tableShown_ = false;
  bool schroeder_ = false;
  bool viewing_ = false;  // a .rt6 file is shown over the results graph
  bool noiseFilling_ = false;
  int64_t fillUntil_ = 0;    // block sequence the noise plays until
  int64_t signalSince_ = 0;  // block sequence when the signal started
  bool evaluated_ = false;
  int graphHeight_ = 300;
  size_t captureLimit_ = SIZE_MAX;
  std::unique_ptr<QTimer> timer_;
  char userText_[32] = "";
};

}  // namespace apps::rm61::window
