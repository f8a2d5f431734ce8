// NC / NR, frequency detection and the spectrograph on the RTA screen.
#include "apps/rm61/window/rating_wiring.h"

#include <QAction>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <new>

namespace apps::rm61::window {

namespace {

// Colours of the NC curves, the NR curves and the frequency-detect marker.
const QColor kNcColour(255, 170, 60);
const QColor kNrColour(120, 200, 255);
const QColor kMarkerColour(255, 60, 255);

// Displayed bands per octave and the index of the 1 kHz band.
void AxisOf(Resolution resolution, double& perOctave, double& index1k) {
  // Example: at third octave there are 3 bands per octave and 1 kHz is band 17. Any other value
  // falls back to the third-octave axis.
  switch (resolution) {
    case Resolution::Octave: perOctave = 1; index1k = 5; return;
    case Resolution::Third: perOctave = 3; index1k = 17; return;
    case Resolution::Sixth: perOctave = 6; index1k = 34; return;
    case Resolution::Twelfth: perOctave = 12; index1k = 68; return;
  }
  perOctave = 3;
  index1k = 17;
}

// The x of slot n's centre, where FrequencyX anchors its interpolation.
int BandCentre(const Rect& plot, int bands, int n) { return SlotLeft(plot, bands, n) + SlotWidth(plot, bands) / 2; }

}  // namespace

// Turns a frequency into a fractional band position, perOctave * log2(f / 1000) + index1k, clamped
// to the displayed bands. It then interpolates linearly between the two neighbouring band centres.
// At third octave, 2000 Hz gives 3 * 1 + 17 = 20, the centre of band 20. 1414 Hz gives about 18.5,
// halfway between bands 18 and 19. A zero, negative or NaN frequency fails the > 0 test and lands
// on band 0.
int FrequencyX(const Rect& plot, Resolution resolution, double frequencyHz) {
  const int bands = DisplayedBandCount(resolution);
  if (!(frequencyHz > 0.0) || bands <= 0) return BandCentre(plot, bands, 0);
  double perOctave = 0;
  double index1k = 0;
  AxisOf(resolution, perOctave, index1k);
  const double at = std::clamp(perOctave * std::log2(frequencyHz / 1000.0) + index1k, 0.0, bands - 1.0);
  // At the top band, at equals bands - 1, so below and above are both the last band and part is 0.
  const int below = std::min(static_cast<int>(at), bands - 1);
  const int above = std::min(below + 1, bands - 1);
  const double part = at - below;
  const int x0 = BandCentre(plot, bands, below);
  const int x1 = BandCentre(plot, bands, above);
  return x0 + static_cast<int>(std::lround(part * (x1 - x0)));
}

// Builds one cell per displayed band: its horizontal extent relative to the plot's left edge, and
// its bar's height as a fraction. At twelfth octave each cell spans slot n to slot n + 1, so
// neighbouring cells touch. Other resolutions use the bar's own width. A bar of zero height gives
// fraction 0.
void SpectrographRow(const Rect& plot, const SpectrumDisplay& display, double minDb, double maxDb,
                     Resolution resolution, std::vector<SpectrographCell>& cells) {
  const int bands = display.BandCount();
  cells.resize(static_cast<size_t>(bands));
  for (int n = 0; n < bands; ++n) {
    const Rect bar = BarRect(plot, bands, n, display.Live(n), minDb, maxDb);
    SpectrographCell& cell = cells[static_cast<size_t>(n)];
    if (resolution == Resolution::Twelfth) {
      cell.left = SlotLeft(plot, bands, n) - plot.x;
      cell.right = SlotLeft(plot, bands, n + 1) - plot.x;
    } else {
      cell.left = bar.x - plot.x;
      cell.right = bar.Right() - plot.x;
    }
    cell.fraction = bar.h > 0 ? BarFraction(bar.y, plot.Bottom(), plot.h) : 0.0;
  }
}

// The reserves let the per-tick resizes of cells_ and memoryLevels_ run without allocating.
// Copying the current scale keeps the first CheckScale from resetting the detector.
RatingWiring::RatingWiring(CRm61Frame& frame, SpectrumMemories& memories) : FrameFeature(frame), memories_(memories) {
  cells_.reserve(SpectrumDisplay::kMaxBands);
  memoryLevels_.reserve(SpectrumDisplay::kMaxBands);
  lastMinDb_ = frame_.Settings().scaleMinDb;
  lastMaxDb_ = frame_.Settings().scaleMaxDb;
  Bind(cmd::kNcMeasure, [this] { ToggleRating(NoiseRating::NC); });
  Bind(cmd::kNrMeasure, [this] { ToggleRating(NoiseRating::NR); });
  Bind(cmd::kFreqDetect, [this] { ToggleDetection(); });
  Bind(cmd::kSpectrograph, [this] { ToggleSpectrograph(); });
  Check();
  Attach();
}

// Sync runs first so the menu never ticks a rating that a resolution or weighting change has
// already made invalid.
void RatingWiring::FillMenuState(MenuState& state) {
  Sync();
  state.ncOn = switches_.nc;
  state.nrOn = switches_.nr;
  state.freqDetect = detecting_;
  state.spectrograph = spectrographOn_;
}

RatingWiring::~RatingWiring() { Detach(); }

// Only NC, NR and Frequency Detect are ticked on the actions here. The spectrograph's tick reaches
// the menu through FillMenuState.
void RatingWiring::Check() {
  auto check = [this](int id, bool on) {
    if (QAction* a = frame_.Action(id)) a->setChecked(on);
  };
  check(cmd::kNcMeasure, switches_.nc);
  check(cmd::kNrMeasure, switches_.nr);
  check(cmd::kFreqDetect, detecting_);
}

// A rating needs a flat, octave-band display. If the resolution differs, the octave command is
// sent. If the display is already at octave, it is reconfigured directly so that the forced flat
// weighting takes effect. rating_ is cleared before rating again so a stale value is never shown.
void RatingWiring::ToggleRating(NoiseRating kind) {
  const DisplaySettings& s = frame_.Settings();
  // Not offered in MULTICHANNEL: its curves are channels, not one spectrum.
  if (s.multichannel && s.mode == Mode::Rta) return;
  if (kind == NoiseRating::NC) {
    switches_.ToggleNc();
  } else {
    switches_.ToggleNr();
  }
  rating_ = kRatingNone;
  if (switches_.nc || switches_.nr) {
    // A rating reads flat octave bands.
    frame_.MutableSettings().weighting = 0;
    if (s.resolution != Resolution::Octave) {
      frame_.OnCommand(cmd::kOctave);
    } else {
      frame_.Display().Configure(Resolution::Octave, SpectrumWeighting(s));
    }
    Rate();
  }
  Check();
}

// Both switching on and switching off discard the detector's state and ask the acquisition for a
// reset.
void RatingWiring::ToggleDetection() {
  detecting_ = !detecting_;
  detector_.Reset();
  frame_.App().Acq().RequestReset();
  Check();
}

// Switching off only hides the spectrograph and keeps the image. Switching on creates an image the
// size of the plot, 1..8192 pixels on each side, and stays off if the size is outside that range
// or the allocation fails. An existing image is cleared so each run starts blank.
void RatingWiring::ToggleSpectrograph() {
  if (spectrographOn_) {
    spectrographOn_ = false;
    return;
  }
  const Rect& plot = frame_.Layout().plot;
  if (!image_) {
    // Without its image the spectrograph stays off.
    if (plot.w < 1 || plot.h < 1 || plot.w > 8192 || plot.h > 8192) return;
    try {
      image_ = std::make_unique<SpectrographImage>(plot.w, plot.h);
    } catch (const std::bad_alloc&) {
      return;
    }
  } else {
    image_->Clear();
  }
  spectrographOn_ = true;
}

// Any resolution other than octave, or any weighting other than flat, switches both ratings off
// and clears the value.
void RatingWiring::Sync() {
  if (!(switches_.nc || switches_.nr)) return;
  const DisplaySettings& s = frame_.Settings();
  if (s.resolution != Resolution::Octave || s.weighting != 0) {
    switches_.TurnOff();
    rating_ = kRatingNone;
    Check();
  }
}

// A row from selectedSource_ counts only while that memory is filled and shown. Without a source,
// the first filled and shown scratch memory is used. The result is -1 when none qualifies.
int RatingWiring::SelectedMemory() const {
  if (selectedSource_) {
    const int row = selectedSource_();
    return row >= 0 && memories_.Slot(row).filled && memories_.Slot(row).shown ? row : -1;
  }
  for (int row = 0; row < kScratchMemories; ++row) {
    if (memories_.Slot(row).filled && memories_.Slot(row).shown) return row;
  }
  return -1;
}

// Rates only with exactly 10 displayed bands (octave). Average and live values are read straight
// from the display. A memory's octave levels have each band's display weighting added, and bands
// the memory lacks read as kNoLevelDb.
void RatingWiring::Rate() {
  Sync();
  if (!(switches_.nc || switches_.nr)) return;
  const SpectrumDisplay& d = frame_.Display();
  const DisplaySettings& s = frame_.Settings();
  constexpr int kOctaves = 10;
  if (d.BandCount() != kOctaves) return;
  const int memory = SelectedMemory();
  std::array<double, kOctaves> levels{};
  switch (ChooseRatedCurve(d.Averaging() && d.Count() > 0, s.showRealTime, memory >= 0)) {
    case RatedCurve::Average:
      for (int n = 0; n < kOctaves; ++n) levels[n] = d.Average(n);
      break;
    case RatedCurve::Memory:
      memories_.DisplayedLevels(memory, Resolution::Octave, memoryLevels_);
      for (int n = 0; n < kOctaves; ++n) {
        const double level = n < static_cast<int>(memoryLevels_.size()) ? memoryLevels_[n] : kNoLevelDb;
        levels[n] = level + DisplayWeightingDb(SpectrumWeighting(s), Resolution::Octave, n);
      }
      break;
    case RatedCurve::Live:
      for (int n = 0; n < kOctaves; ++n) levels[n] = d.Live(n);
      break;
  }
  rating_ = RateDisplayedOctaves(switches_.nc ? NoiseRating::NC : NoiseRating::NR, levels.data());
}

// The exact comparison means any change of the scale's ends, even by zoom, restarts detection.
void RatingWiring::CheckScale() {
  const DisplaySettings& s = frame_.Settings();
  if (s.scaleMinDb != lastMinDb_ || s.scaleMaxDb != lastMaxDb_) {
    // A new scale starts detection afresh.
    lastMinDb_ = s.scaleMinDb;
    lastMaxDb_ = s.scaleMaxDb;
    detector_.Reset();
  }
}

// The order of steps: the scale check, then detection on the raw samples, then the rating. A
// spectrograph row is added only while measuring, so a stopped display adds no rows.
void RatingWiring::OnTick(const float* raw, size_t count) {
  const DisplaySettings& s = frame_.Settings();
  CheckScale();
  if (detecting_ && raw != nullptr) detector_.Process(raw, count);
  Rate();
  if (spectrographOn_ && image_ && frame_.Measuring()) {
    SpectrographRow(frame_.Layout().plot, frame_.Display(), s.scaleMinDb, s.scaleMaxDb, s.resolution, cells_);
    image_->AddRow(cells_.data(), static_cast<int>(cells_.size()));
  }
}

// Returning true consumes the command. Reset and Clear only reset as a side effect and still pass
// through. The arrow buttons are consumed only while the spectrograph shows on an RTA screen.
bool RatingWiring::Filter(int id) {
  switch (id) {
    case cmd::kReset:
      detector_.Reset();
      return false;
    case cmd::kClear:
      // "Clear" starts detection and the level meter afresh.
      if (detecting_ && IsRtaFamily(frame_.Settings().mode)) {
        detector_.Reset();
        frame_.App().Acq().RequestReset();
      }
      return false;
    case cmd::kLeft:
    case cmd::kRight:
      // "<<" / ">>" set the spectrograph's rows while it shows.
      if (!spectrographOn_ || !image_ || !IsRtaFamily(frame_.Settings().mode)) return false;
      if (id == cmd::kLeft) {
        image_->FewerRows();
      } else {
        image_->MoreRows();
      }
      return true;
    default: return false;
  }
}

// Unlike the buttons, the arrow keys also require a running measurement. The spectrum is repainted
// here because no command follows the key.
bool RatingWiring::Key(int key, bool press) {
  if (!press || (key != Qt::Key_Left && key != Qt::Key_Right)) return false;
  if (!spectrographOn_ || !image_ || !frame_.Measuring() || !IsRtaFamily(frame_.Settings().mode)) return false;
  if (key == Qt::Key_Left) {
    image_->FewerRows();
  } else {
    image_->MoreRows();
  }
  frame_.Spectrum()->update();
  return true;
}

// Returns false and leaves text untouched when no rating is on or the mode is outside the RTA
// family.
bool RatingWiring::LevelText(double levelDb, char* text, size_t size) {
  // The texts are refreshed after every command and scale step.
  CheckScale();
  // Rated afresh: a command may have changed the curve in view.
  Rate();
  if (!(switches_.nc || switches_.nr) || !IsRtaFamily(frame_.Settings().mode)) return false;
  const std::string readout = RatingReadout(switches_.nc ? NoiseRating::NC : NoiseRating::NR, rating_, levelDb);
  std::snprintf(text, size, "%s", readout.c_str());
  return true;
}

// Wraps the spectrograph's pixels without copying, as 32-bit RGB rows four bytes per pixel, and
// draws them from the plot's top-left corner. The rating curves follow, then the marker, which
// appears only once the detector has a bin above 0.
void RatingWiring::Draw(QPainter& painter, const Rect& plot) {
  if (spectrographOn_ && image_) {
    const QImage image(reinterpret_cast<const uchar*>(image_->Pixels()), image_->Width(), image_->Height(),
                       image_->Width() * 4, QImage::Format_RGB32);
    painter.drawImage(plot.x, plot.y, image);
  }
  if (switches_.nc || switches_.nr) DrawCurves(painter, plot);
  if (detecting_ && detector_.Bin() > 0.0) DrawMarker(painter, plot);
}

// Points outside the scale are skipped, so the polyline joins the points that remain. Curve c
// rates 15 + 5c. Only 20, 30, 40, 50 and 60 are labelled, and only when the curve's last band is
// on screen and its end is more than 12 px above the bottom.
void RatingWiring::DrawCurves(QPainter& painter, const Rect& plot) {
  const DisplaySettings& s = frame_.Settings();
  const bool nc = switches_.nc;
  const NoiseRating kind = nc ? NoiseRating::NC : NoiseRating::NR;
  const int count = nc ? kNcBands : kNrBands;
  const QColor colour = nc ? kNcColour : kNrColour;
  std::array<QPoint, kNrBands> points{};
  QFont font = painter.font();
  font.setPixelSize(11);
  painter.setFont(font);
  painter.setBrush(Qt::NoBrush);
  for (int c = 0; c < kRatingCurves; ++c) {
    const float* values = nc ? NcCurves()[c].data() : NrCurves()[c].data();
    const int* frequencies = nc ? NcCurveFrequencies().data() : NrCurveFrequencies().data();
    int kept = 0;
    bool endShown = false;
    for (int b = 0; b < count; ++b) {
      const double level = values[b];
      if (level < s.scaleMinDb || level > s.scaleMaxDb) continue;  // outside the scale
      points[kept++] = QPoint(FrequencyX(plot, s.resolution, frequencies[b]),
                              LevelY(plot, level, s.scaleMinDb, s.scaleMaxDb));
      endShown = b == count - 1;
    }
    painter.setPen(QPen(colour, 1));
    if (kept > 1) painter.drawPolyline(points.data(), kept);
    const int rating = 15 + 5 * c;
    // endShown can only be true after a point was kept, so points[kept - 1] is valid whenever this
    // condition holds.
    if (rating % 10 == 0 && rating <= 60 && endShown && points[kept - 1].y() < plot.Bottom() - 12) {
      const QPoint end = points[kept - 1];
      painter.drawText(end + QPoint(4, 4), QString::fromStdString(CurveLabel(kind, rating)));
    }
  }
}

// The arrow's tip sits on the plot's bottom edge and points up, with a 14 px stem above it. The 70
// px frequency box is kept inside the plot horizontally.
void RatingWiring::DrawMarker(QPainter& painter, const Rect& plot) {
  const int x = FrequencyX(plot, frame_.Settings().resolution, detector_.FrequencyHz());
  const int y = plot.Bottom();
  painter.setPen(QPen(kMarkerColour, 2));
  painter.setBrush(kMarkerColour);
  const std::array<QPoint, 3> arrow = {QPoint(x, y), QPoint(x - 6, y + 10), QPoint(x + 6, y + 10)};
  painter.drawPolygon(arrow.data(), 3);
  painter.drawLine(x, y, x, y - 14);
  QFont font = painter.font();
  font.setPixelSize(13);
  font.setBold(true);
  painter.setFont(font);
  const int left = std::clamp(x - 35, plot.x, plot.Right() - 70);
  const QRect box(left, y - 34, 70, 18);
  painter.fillRect(box, QColor(0, 0, 0));
  painter.drawText(box, Qt::AlignCenter, QString::fromStdString(detector_.MarkerText()));
}

// If the file sets both NC and NR, NC wins. The detector and the rating start afresh. Sync then
// drops the rating if the current settings are not flat octave.
void RatingWiring::ApplyConfig(const Rm61Config& c) {
  switches_ = RatingSwitches{};
  if (c.nc) {
    switches_.nc = true;
  } else if (c.nr) {
    switches_.nr = true;
  }
  rating_ = kRatingNone;
  detecting_ = c.frequencyDetect;
  detector_.Reset();
  DisplaySettings& s = frame_.MutableSettings();
  switch (c.channels) {
    case ConfigChannels::Mic: s.channels = InputChannels::Mic; break;
    case ConfigChannels::Both: s.channels = InputChannels::Both; break;
    case ConfigChannels::One: s.channels = InputChannels::One; break;
    case ConfigChannels::Two: s.channels = InputChannels::Two; break;
  }
  Sync();
  Check();
}

// Writes back what ApplyConfig reads, mapping the input channels one to one.
void RatingWiring::StoreConfig(Rm61Config& c) const {
  c.frequencyDetect = detecting_;
  c.nc = switches_.nc;
  c.nr = switches_.nr;
  switch (frame_.Settings().channels) {
    case InputChannels::Mic: c.channels = ConfigChannels::Mic; break;
    case InputChannels::Both: c.channels = ConfigChannels::Both; break;
    case InputChannels::One: c.channels = ConfigChannels::One; break;
    case InputChannels::Two: c.channels = ConfigChannels::Two; break;
  }
}

}  // namespace apps::rm61::window
