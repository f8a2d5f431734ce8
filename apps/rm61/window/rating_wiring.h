// The evaluations on top of the RTA screen: the NC and NR ratings with
// their curves and readout, frequency detection with its marker on the
// frequency axis, and the spectrograph painted over the graph; their
// commands, keys and configuration lines. Lives as long as the frame it
// wires.
#pragma once

#include <QImage>

#include <memory>
#include <vector>

#include "apps/rm61/files/config_file.h"
#include "apps/rm61/files/memories.h"
#include "apps/rm61/ratings/frequency_detect.h"
#include "apps/rm61/ratings/noise_ratings.h"
#include "apps/rm61/ratings/spectrograph.h"
#include "apps/rm61/window/frame_extension.h"
#include "apps/rm61/window/rm61_window.h"

class QPainter;

namespace apps::rm61::window {

// x of a frequency on the spectrum's logarithmic axis: between the centres
// of the displayed bands around it, held to the plot.
int FrequencyX(const Rect& plot, Resolution resolution, double frequencyHz);

// The spectrograph's new row from the bars of the screen: one cell per
// displayed band as wide as its bar (in 1/12 from one band's slot to the
// next), coloured by the bar's height. Cell columns count from plot.x.
void SpectrographRow(const Rect& plot, const SpectrumDisplay& display, double minDb, double maxDb,
                     Resolution resolution, std::vector<SpectrographCell>& cells);

class RatingWiring : public FrameFeature {
 public:
  // The memory the user selected (row 0..9, -1 for none), from the memory
  // screens; without it the first shown scratch memory stands for it.
  void SetSelectedSource(std::function<int()> source) { selectedSource_ = std::move(source); }
  // memories: the curves the ratings may evaluate (the selected memory).
  RatingWiring(CRm61Frame& frame, SpectrumMemories& memories);
  ~RatingWiring() override;

  bool NcOn() const { return switches_.nc; }
  bool NrOn() const { return switches_.nr; }
  // The current rating: 0 not yet rated, kRatingAbove above the top curve.
  int Rating() const { return rating_; }
  bool Detecting() const { return detecting_; }
  const FrequencyDetector& Detector() const { return detector_; }
  bool SpectrographOn() const { return spectrographOn_; }
  // The spectrograph's image (null until first switched on).
  const SpectrographImage* Spectrograph() const { return image_.get(); }

  // Left / Right while the spectrograph shows and measuring runs: fewer or
  // more rows. True when it took the key.
  bool Key(int key, bool press) override;
  void ApplyConfig(const Rm61Config& config);
  void StoreConfig(Rm61Config& config) const;

 private:
  void ToggleRating(NoiseRating kind);
  void ToggleDetection();
  void ToggleSpectrograph();
  // Ratings end when the resolution leaves 1/1 or a weighting is chosen.
  void Sync();
  // A new dB scale resets the detection.
  void CheckScale();
  void Rate();
  // The frame's steps: the rating marks and spectrograph over every
  // spectrum screen, the detection on every spectrum tick, the detected
  // frequency as the level readout, Reset / Clear / << / >> seen first.
  void SpectrumTick(const float* raw, size_t count) override { OnTick(raw, count); }
  void OnTick(const float* raw, size_t count);
  bool Command(int id) override { return Filter(id); }
  bool Filter(int id);
  void FillMenuState(MenuState& state) override;
  bool LevelText(double levelDb, char* text, size_t size) override;
  void PaintOver(QPainter& painter, const Rect& plot) override { Draw(painter, plot); }
  void Draw(QPainter& painter, const Rect& plot);
  void DrawCurves(QPainter& painter, const Rect& plot);
  void DrawMarker(QPainter& painter, const Rect& plot);
  void Check();
  int SelectedMemory() const;

  std::function<int()> selectedSource_;
  SpectrumMemories& memories_;
  RatingSwitches switches_;
  int rating_ = kRatingNone;
  bool detecting_ = false;
  FrequencyDetector detector_;
  double lastMinDb_ = 0.0;
  double lastMaxDb_ = 0.0;
  bool spectrographOn_ = false;
  std::unique_ptr<SpectrographImage> image_;
  std::vector<SpectrographCell> cells_;
  std::vector<float> memoryLevels_;
};

}  // namespace apps::rm61::window
