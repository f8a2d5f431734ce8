// Capture and per-band evaluation of reverberation decays.
#include "apps/rm61/rt60/rt60.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "measure/denormals.h"

namespace apps::rm61 {

namespace {

constexpr double kFloor = 1.0e-12;  // the curve's value where it holds no energy

int16_t ToCapture(float v) {
  const double s = std::round(static_cast<double>(v) * 32767.0);
  return static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
}

}  // namespace

const std::vector<Rt60Band>& Rt60Bands(Rt60Resolution resolution) {
  static const std::vector<Rt60Band> octave = {
      {"31Hz", 31},   {"63Hz", 63},   {"125Hz", 125}, {"250Hz", 250},  {"500Hz", 500},
      {"1kHz", 1000}, {"2kHz", 2000}, {"4kHz", 4000}, {"8kHz", 8000}, {"16kHz", 16000}};
  static const std::vector<Rt60Band> third = {
      {"20Hz", 20},       {"25Hz", 25},       {"31Hz", 31},       {"40Hz", 40},
      {"50Hz", 50},       {"63Hz", 63},       {"80Hz", 80},       {"100Hz", 100},
      {"125Hz", 125},     {"160Hz", 160},     {"200Hz", 200},     {"250Hz", 250},
      {"315Hz", 315},     {"400Hz", 400},     {"500Hz", 500},     {"630Hz", 630},
      {"800Hz", 800},     {"1kHz", 1000},     {"1.25k", 1250},    {"1.6kHz", 1600},
      {"2kHz", 2000},     {"2.5kHz", 2500},   {"3.15k", 3150},    {"4kHz", 4000},
      {"5kHz", 5000},     {"6.3kHz", 6300},   {"8kHz", 8000},     {"10kHz", 10000},
      {"12.5k", 12500},   {"16kHz", 16000},   {"20kHz", 20000}};
  return resolution == Rt60Resolution::Octave ? octave : third;
}

int Rt60DefaultBand(Rt60Resolution resolution) { return resolution == Rt60Resolution::Octave ? 5 : 17; }

double Rt60BandwidthOctaves(Rt60Resolution resolution) {
  return resolution == Rt60Resolution::Octave ? 1.0 : 1.0 / 3.0;
}

size_t Rt60CaptureSize(int lengthSixteenths) { return static_cast<size_t>(lengthSixteenths) * 4096; }

std::string Rt60CaptureLengthCaption(int lengthSixteenths) {
  char text[32];
  if (lengthSixteenths % 16 == 0) {
    std::snprintf(text, sizeof text, "T=%d seconds", lengthSixteenths / 16);
  } else {
    std::snprintf(text, sizeof text, "T=%g seconds", lengthSixteenths / 16.0);
  }
  return text;
}

double Rt60ImpulseThreshold(double scaleMinDb, double scaleMaxDb, double calibrationDb,
                            double gainDb) {
  const double centre = (scaleMinDb + scaleMaxDb) / 2.0;
  return std::pow(10.0, 0.05 * (centre - calibrationDb + gainDb + 25.0)) / 700.0;
}

long Rt60FindImpulse(const float* x, size_t count, double threshold) {
  for (size_t i = 0; i < count; ++i) {
    if (x[i] > threshold) return static_cast<long>(i);
  }
  return -1;
}

size_t Rt60NoiseOffIndex(const float* x, size_t count) {
  if (count < 3) return 0;
  const size_t energies = count - 2;
  // The mean of every e[n] that is at least half the running maximum when
  // it comes.
  double maximum = 0.0, sum = 0.0;
  size_t loud = 0;
  auto energyAt = [x](size_t n) {
    const double d = static_cast<double>(x[n + 2]) - 2.0 * x[n + 1] + x[n];
    return d * d;
  };
  for (size_t n = 0; n < energies; ++n) {
    const double e = energyAt(n);
    maximum = std::max(maximum, e);
    if (e >= 0.5 * maximum) {
      sum += e;
      ++loud;
    }
  }
  const double q = loud > 0 ? sum / static_cast<double>(loud) : 0.0;
  const size_t half = count / 2;  // the newer block begins here
  for (size_t n = energies; n-- > half;) {
    if (energyAt(n) > q) {
      if (n - half >= 5) return n;
      break;
    }
  }
  for (size_t n = std::min(half, energies); n-- > 0;) {
    if (energyAt(n) > q) return n;
  }
  return 0;
}

std::unique_ptr<Rt60Process> Rt60Process::Create(int lengthSixteenths, std::string& message) {
  if (std::find(kRt60CaptureLengths.begin(), kRt60CaptureLengths.end(), lengthSixteenths) ==
      kRt60CaptureLengths.end()) {
    message = kRt60ErrorCreating;
    return nullptr;
  }
  auto process = CreateSized(Rt60CaptureSize(lengthSixteenths), message);
  if (process) process->length_ = lengthSixteenths;
  return process;
}

std::unique_ptr<Rt60Process> Rt60Process::CreateSized(size_t n, std::string& message) {
  if (n < 16 || n > (size_t{1} << 24)) {
    message = kRt60ErrorCreating;
    return nullptr;
  }
  try {
    std::unique_ptr<Rt60Process> process(new Rt60Process());
    process->capture_.assign(n, 0);
    process->energy_.assign(n, 0.0F);
    process->curve_.assign(n, 0.0F);
    return process;
  } catch (const std::bad_alloc&) {
    message = kRt60ErrorCreating;
    return nullptr;
  }
}

void Rt60Process::Arm() {
  captured_ = 0;
  capturing_ = false;
  std::fill(capture_.begin(), capture_.end(), int16_t{0});
}

bool Rt60Process::OfferImpulse(const float* x, size_t count, double threshold) {
  if (capturing_ || Complete()) return false;
  const long k = Rt60FindImpulse(x, count, threshold);
  if (k < 0) return false;
  StartAt(x + k, count - static_cast<size_t>(k));
  return true;
}

void Rt60Process::StartAtNoiseOff(const float* x, size_t count) {
  const size_t k = Rt60NoiseOffIndex(x, count);
  StartAt(x + k, count - k);
}

void Rt60Process::StartAt(const float* x, size_t count) {
  captured_ = 0;
  capturing_ = true;
  Append(x, count);
}

size_t Rt60Process::Append(const float* x, size_t count) {
  if (!capturing_) return 0;
  const size_t take = std::min(count, capture_.size() - captured_);
  for (size_t i = 0; i < take; ++i) capture_[captured_ + i] = ToCapture(x[i]);
  captured_ += take;
  if (Complete()) capturing_ = false;
  return take;
}

Rt60Result Rt60Process::Evaluate(double frequencyHz, double bandwidthOctaves, double calibrationDb,
                                 double gainDb) {
  measure::ScopedFlushToZero flush;
  const size_t n = capture_.size();
  for (size_t i = 0; i < n; ++i) energy_[i] = static_cast<float>(capture_[i]);
  Rt60BandFilter filter(frequencyHz, bandwidthOctaves);
  filter.Process(energy_.data(), n);
  const double offsetDb = calibrationDb - gainDb;
  const double scale = std::pow(10.0, offsetDb / 10.0) / 1000.0;
  for (size_t i = 0; i < n; ++i) {
    const double v = energy_[i];
    energy_[i] = static_cast<float>(v * v * scale);
  }
  return Rt60EvaluateEnergy(energy_.data(), curve_.data(), n, offsetDb,
                            Rt60CorrelationSamples(frequencyHz, bandwidthOctaves));
}

double Rt60CorrelationSamples(double frequencyHz, double bandwidthOctaves) {
  const double width = frequencyHz * (std::exp2(bandwidthOctaves / 2) - std::exp2(-bandwidthOctaves / 2));
  return width > 0 ? kRt60RateHz / width : 1.0;
}

Rt60Result Rt60EvaluateEnergy(const float* energy, float* curve, size_t n, double offsetDb,
                              double correlationSamples) {
  Rt60Result r;
  if (n < 5) return r;
  const size_t tail = n / 5;
  const size_t body = n - tail;  // the first index of the noise estimate
  double z = 0.0;
  for (size_t i = body; i < n; ++i) {
    z += energy[i];
    curve[i] = static_cast<float>(kFloor);
  }
  z /= static_cast<double>(tail);
  r.noise = z;
  double integral = kFloor;
  for (size_t i = body; i-- > 0;) {
    integral += static_cast<double>(energy[i]) - z;
    curve[i] = static_cast<float>(integral);
  }
  size_t t0 = 0;
  for (size_t i = 1; i < n; ++i) {
    if (energy[i] > energy[t0]) t0 = i;
  }
  auto level = [curve, offsetDb](size_t i) {
    const double v = curve[i];
    return v > 0 ? 10.0 * std::log10(v) + offsetDb : 0.0;
  };
  // How far the integral of (e - z) over m samples strays by the noise
  // alone: its own fluctuation and the error of z, both grow with m.
  const double corr = std::max(1.0, correlationSamples);
  auto trusted = [&](size_t i) {
    if (i >= body) return false;
    if (z <= 0) return true;
    const double m = static_cast<double>(body - i);
    const double deviation = z * std::sqrt(corr * m + m * m * corr / static_cast<double>(tail));
    return static_cast<double>(curve[i]) >= 2.0 * deviation;
  };
  // The energy where the curve crosses must also stand 10 dB above the
  // noise: the curve over its time constant there (from the fall since t5)
  // against 10 z.
  auto clearOfNoise = [&](size_t i, int drop) {
    if (z <= 0 || drop < 2 || r.t[1] == 0 || i <= r.t[1]) return true;
    const double dbPerSample = 5.0 * (drop - 1) / static_cast<double>(i - r.t[1]);
    const double tau = 10.0 / (std::log(10.0) * dbPerSample);
    return static_cast<double>(curve[i]) / tau >= 10.0 * z;
  };
  r.t[0] = t0;
  r.referenceDb = level(t0);
  int next = 1;
  for (size_t i = t0 + 1; i < n && next <= 7; ++i) {
    const double l = level(i);
    if (l >= r.referenceDb - 5.0 * next) continue;
    // A crossing made by the end of the integration, or by the noise the
    // curve has sunk into, is no crossing of the decay: it and all after
    // it stay missing.
    if (!trusted(i) || !clearOfNoise(i, next)) break;
    while (next <= 7 && l < r.referenceDb - 5.0 * next) {
      r.t[static_cast<size_t>(next)] = i;
      ++next;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (curve[i] < 0) curve[i] = static_cast<float>(kFloor - curve[i]);
  }
  auto span = [&r](int a, int b) {
    const size_t ta = r.t[static_cast<size_t>(a)], tb = r.t[static_cast<size_t>(b)];
    if ((a != 0 && ta == 0) || tb == 0 || tb <= ta) return 0.0;
    return static_cast<double>(tb - ta) / kRt60RateHz;
  };
  r.iso20S = 3.0 * span(1, 5);
  // t35 must lie within the first 80 % of the capture.
  r.iso30S = 2.0 * span(1, 7);
  r.earlyS = 6.0 * span(0, 2);
  r.span15S = span(1, 4);
  r.span20aS = span(2, 6);
  r.span20bS = span(3, 7);
  r.regressionStart = r.t[1];
  r.regressionEnd = r.t[5] != 0 ? r.t[5] : r.t[1] + 1;
  return r;
}

std::string Rt60Cell(double seconds) {
  char text[32];
  if (seconds < 1.0) {
    std::snprintf(text, sizeof text, "%dms", static_cast<int>(std::lround(seconds * 1000.0)));
  } else {
    std::snprintf(text, sizeof text, "%4.2f", seconds);
  }
  return text;
}

std::string Rt60Iso30Cell(double seconds) { return seconds == 0.0 ? "------" : Rt60Cell(seconds); }

std::string Rt60GraphText(const char* name, double seconds, bool dashesWhenZero) {
  if (dashesWhenZero && seconds == 0.0) return std::string(name) + ": ----";
  return std::string(name) + ": " + Rt60Cell(seconds);
}

long Rt60DisplayGeometry::SamplesPerPixel() const {
  const long perDivisionPx = std::max(1, widthPx / 10);
  const long spp = static_cast<long>(spanS / 10.0 * kRt60RateHz) / perDivisionPx;
  return std::max(1L, spp);
}

bool Rt60DisplayGeometry::ZoomIn() {
  if (spanS <= 0.25) return false;
  spanS /= 2.0;
  return true;
}

bool Rt60DisplayGeometry::ZoomOut(size_t captureSize) {
  if (spanS >= 2.0 * static_cast<double>(captureSize) / kRt60RateHz) return false;
  spanS *= 2.0;
  return true;
}

bool Rt60DisplayGeometry::TopDown() {
  if (topDb <= 20.0) return false;
  topDb -= 10.0;
  return true;
}

bool Rt60DisplayGeometry::TopUp() {
  if (topDb >= 140.0) return false;
  topDb += 10.0;
  return true;
}

double Rt60CursorLevelDb(double topDb, int yPx, int graphHeightPx) {
  if (graphHeightPx <= 0) return 0.0;
  return topDb * (graphHeightPx - yPx) / graphHeightPx;
}

Rt60Cursors::Rt60Cursors(size_t bands) : bands_(bands) {}

void Rt60Cursors::Reset(long samplesPerPixel) {
  left_ = 0;
  right_ = left_ + std::max(1L, samplesPerPixel);
  for (auto& b : bands_) b = BandCursor{};
  leftSelected_ = true;
}

void Rt60Cursors::Follow(int band, long samplesPerPixel) {
  if (band < 0 || static_cast<size_t>(band) >= bands_.size() || samplesPerPixel <= 0) return;
  bands_[static_cast<size_t>(band)].leftX = static_cast<int>(left_ / samplesPerPixel);
  bands_[static_cast<size_t>(band)].rightX = static_cast<int>(right_ / samplesPerPixel);
}

void Rt60Cursors::MoveLeft(int band, long spp, size_t captureSize) {
  (void)captureSize;
  spp = std::max(1L, spp);
  if (leftSelected_) {
    left_ = std::max(0L, left_ - spp);
  } else if (right_ - spp > left_) {
    right_ -= spp;
  }
  Follow(band, spp);
}

void Rt60Cursors::MoveRight(int band, long spp, size_t captureSize) {
  spp = std::max(1L, spp);
  if (leftSelected_) {
    // Stops one pixel before the right cursor.
    if (left_ + spp < right_) left_ += spp;
  } else {
    right_ = std::min(static_cast<long>(captureSize) - 1, right_ + spp);
  }
  Follow(band, spp);
}

void Rt60Cursors::MoveUp(int band) {
  if (band < 0 || static_cast<size_t>(band) >= bands_.size()) return;
  int& y = leftSelected_ ? bands_[static_cast<size_t>(band)].leftY : bands_[static_cast<size_t>(band)].rightY;
  y = std::max(0, y - 1);
}

void Rt60Cursors::MoveDown(int band, int graphHeightPx) {
  if (band < 0 || static_cast<size_t>(band) >= bands_.size()) return;
  int& y = leftSelected_ ? bands_[static_cast<size_t>(band)].leftY : bands_[static_cast<size_t>(band)].rightY;
  y = std::min(graphHeightPx, y + 1);
}

void Rt60Cursors::SetVertical(int band, int leftYPx, int rightYPx) {
  if (band < 0 || static_cast<size_t>(band) >= bands_.size()) return;
  bands_[static_cast<size_t>(band)].leftY = leftYPx;
  bands_[static_cast<size_t>(band)].rightY = rightYPx;
}

double Rt60Cursors::UserSeconds(int band, double topDb, int graphHeightPx, long spp) const {
  if (band < 0 || static_cast<size_t>(band) >= bands_.size()) return 0.0;
  const BandCursor& b = bands_[static_cast<size_t>(band)];
  if (b.leftX < 0) return 0.0;
  const double drop = Rt60CursorLevelDb(topDb, b.leftY, graphHeightPx) -
                      Rt60CursorLevelDb(topDb, b.rightY, graphHeightPx);
  if (drop == 0.0) return 0.0;  // no fall between the cursors: no time to give
  return 60.0 / drop * (b.rightX - b.leftX) * static_cast<double>(spp) / kRt60RateHz;
}

}  // namespace apps::rm61
