// Loopback paths and the STIPA scene source: parsing, impulse responses,
// partitioned convolution and the truth of each path.
#include "sim/paths.h"

#include <fftw3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>

#include "measure/stipa.h"

namespace sim {

namespace {
// FFTW's planner is not thread-safe; executing plans is.
std::mutex& PlannerMutex() {
  // A function-local static, so its construction on first use is thread-safe. Every plan made or
  // destroyed in this file takes it, while fftwf_execute runs without it.
  static std::mutex mutex;
  return mutex;
}
// Module frames per second, the same rate as Loopback::kFrameRateHz.
constexpr double kFs = 64000.0;
// Sets the loudspeaker delay: 1 m is 64000 / 344.96 = 185.5 frames.
constexpr double kSpeedOfSoundMs = 344.96;
// Block length of both the convolution partitions and PathSource's rendering, so each NextBlock is
// exactly one ProcessBlock.
constexpr size_t kBlockFrames = 1024;
// Fractional delays: a Kaiser-windowed sinc of 2 * 16 + 1 taps (flat to
// 0.01 dB up to 20 kHz, as the window's beta of 8 gives).
constexpr int kSincHalf = 16;
constexpr double kKaiserBeta = 8.0;
constexpr size_t kLoadTaps = size_t{1} << 16;
}  // namespace

// --- convolution ----------------------------------------------------------------

Convolver::Convolver(const std::vector<float>& impulseResponse, size_t blockFrames)
    : block_(blockFrames),
      partitions_(std::max<size_t>(1, (impulseResponse.size() + blockFrames - 1) / blockFrames)),
      bins_(blockFrames + 1) {
  // Uniformly partitioned overlap-save. partitions_ is the response's length in blocks, rounded up
  // and at least 1 (2500 taps in blocks of 1024 give 3). Each transform is 2 * block_ real points
  // with block_ + 1 complex bins, and fftwf_malloc gives FFTW's aligned buffers.
  time_ = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * block_));
  spectrum_ = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * bins_));
  accumulator_ = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * bins_));
  {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    // FFTW_ESTIMATE plans without trial runs, so planning does not overwrite the buffers. The
    // inverse reads accumulator_, which c2r may overwrite, so it is refilled every block.
    forward_ = fftwf_plan_dft_r2c_1d(static_cast<int>(2 * block_), time_,
                                     reinterpret_cast<fftwf_complex*>(spectrum_), FFTW_ESTIMATE);
    inverse_ = fftwf_plan_dft_c2r_1d(static_cast<int>(2 * block_),
                                     reinterpret_cast<fftwf_complex*>(accumulator_), time_,
                                     FFTW_ESTIMATE);
  }
  // filters_ holds each partition's spectrum and history_ the spectra of the last partitions_
  // input blocks, both as interleaved re/im pairs.
  filters_.assign(partitions_ * bins_ * 2, 0.0f);
  history_.assign(partitions_ * bins_ * 2, 0.0f);
  lastInput_.assign(block_, 0.0f);
  // FFTW's transforms are unnormalised, so a round trip gains 2 * block_. The filters carry the
  // 1/(2 * block_), which makes the output a true convolution.
  const float scale = 1.0f / static_cast<float>(2 * block_);
  for (size_t p = 0; p < partitions_; ++p) {
    // Each partition fills the first half of the frame and leaves the second half zero, as linear
    // convolution by overlap-save needs.
    std::fill(time_, time_ + 2 * block_, 0.0f);
    for (size_t i = 0; i < block_ && p * block_ + i < impulseResponse.size(); ++i) {
      time_[i] = impulseResponse[p * block_ + i] * scale;
    }
    fftwf_execute(static_cast<fftwf_plan>(forward_));
    std::copy(spectrum_, spectrum_ + 2 * bins_, filters_.begin() + static_cast<ptrdiff_t>(p * bins_ * 2));
  }
}

// Destroying plans is planner work too, hence the mutex.
Convolver::~Convolver() {
  {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(forward_));
    fftwf_destroy_plan(static_cast<fftwf_plan>(inverse_));
  }
  fftwf_free(time_);
  fftwf_free(spectrum_);
  fftwf_free(accumulator_);
}

// Clears the input history only. The filters stay, so a path can restart without building them
// again.
void Convolver::Reset() {
  std::fill(history_.begin(), history_.end(), 0.0f);
  std::fill(lastInput_.begin(), lastInput_.end(), 0.0f);
  newest_ = 0;
}

// Needs block_ frames at in and room for block_ at out. The frame is [previous block, this block].
// After the multiply and the inverse, only its second half is free of circular wrap-around, and
// that half is the output.
void Convolver::ProcessBlock(const float* in, float* out) {
  // Spectrum of the last two blocks of input.
  std::copy(lastInput_.begin(), lastInput_.end(), time_);
  std::copy(in, in + block_, time_ + block_);
  std::copy(in, in + block_, lastInput_.begin());
  fftwf_execute(static_cast<fftwf_plan>(forward_));
  // newest_ advances before the store. Slot newest_ then holds this block, and slot newest_ - p
  // (mod partitions_) the block p blocks back, which meets partition p.
  newest_ = (newest_ + 1) % partitions_;
  std::copy(spectrum_, spectrum_ + 2 * bins_, history_.begin() + static_cast<ptrdiff_t>(newest_ * bins_ * 2));
  // Sum over partitions of (input p blocks ago) x (partition p).
  std::fill(accumulator_, accumulator_ + 2 * bins_, 0.0f);
  for (size_t p = 0; p < partitions_; ++p) {
    const size_t slot = (newest_ + partitions_ - p) % partitions_;
    const float* x = history_.data() + slot * bins_ * 2;
    const float* h = filters_.data() + p * bins_ * 2;
    float* acc = accumulator_;
    // Complex multiply-accumulate on interleaved pairs: (xr + i xi)(hr + i hi).
    for (size_t k = 0; k < 2 * bins_; k += 2) {
      acc[k] += x[k] * h[k] - x[k + 1] * h[k + 1];
      acc[k + 1] += x[k] * h[k + 1] + x[k + 1] * h[k];
    }
  }
  fftwf_execute(static_cast<fftwf_plan>(inverse_));
  std::copy(time_ + block_, time_ + 2 * block_, out);
}

// --- impulse responses ---------------------------------------------------------

double RoomBandHz(int band) { return 125.0 * std::pow(2.0, band); }

// Shapes seeded Gaussian noise into a diffuse tail. The noise is split into seven octave bands,
// each evened out and decayed with its own time; the bands are summed, given a 1 ms onset and
// scaled so their sum of squares is energy. taps is 1.2 times the longest time: 1 s gives 76800
// taps and n = 131072. Every time must be above 0.
std::vector<float> MakeRoomTail(const std::array<double, kRoomBands>& reverbTimesS, double energy,
                                uint64_t seed) {
  const double longest = *std::max_element(reverbTimesS.begin(), reverbTimesS.end());
  const size_t taps = static_cast<size_t>(std::ceil(1.2 * longest * kFs));
  size_t n = 1;
  while (n < taps) n <<= 1;
  std::vector<float> noise(n);
  std::mt19937_64 random(seed);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  for (float& v : noise) v = gauss(random);
  const size_t bins = n / 2 + 1;
  std::vector<std::complex<float>> spectrum(bins), band(bins);
  std::vector<float> bandNoise(n);
  fftwf_plan forward, inverse;
  {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    forward = fftwf_plan_dft_r2c_1d(static_cast<int>(n), noise.data(),
                                    reinterpret_cast<fftwf_complex*>(spectrum.data()), FFTW_ESTIMATE);
    inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(band.data()),
                                    bandNoise.data(), FFTW_ESTIMATE);
  }
  fftwf_execute(forward);
  std::vector<double> tail(taps, 0.0);
  for (int b = 0; b < kRoomBands; ++b) {
    // Weight of band b at bin k: cos / sin crossfades between neighbouring
    // band centres on log2 frequency, so the squared weights add up to 1.
    for (size_t k = 0; k < bins; ++k) {
      const double f = static_cast<double>(k) * kFs / static_cast<double>(n);
      // x = log2(f / 125), so band b sits at x = b (125 Hz at 0, 8 kHz at 6). 0 Hz is put far
      // below band 0.
      const double x = f > 0 ? std::log2(f / 125.0) : -100.0;  // band index scale
      double w = 0.0;
      // Everything below 125 Hz goes to band 0 at full weight, and everything above 8 kHz to band
      // 6.
      if ((b == 0 && x <= 0) || (b == kRoomBands - 1 && x >= kRoomBands - 1)) {
        w = 1.0;
      } else if (x > b - 1 && x < b + 1) {
        // Between neighbours the weights are the cos and sin of one angle. At 177 Hz (x = 0.5)
        // bands 0 and 1 each get 0.707, and the squares add to 1.
        w = std::cos(std::numbers::pi / 2 * (x - b));
      }
      // The 1/n undoes the gain of the unnormalised forward and inverse pair.
      band[k] = spectrum[k] * static_cast<float>(w / static_cast<double>(n));
    }
    fftwf_execute(inverse);  // c2r overwrites band; it is rebuilt per band
    // Even out the band's own slow fluctuation of power (a moving RMS over
    // 32 ms), so that every tail, whatever its seed, decays as stated and
    // not only on average: a narrow low band otherwise wanders by several
    // per cent in its apparent reverberation time.
    std::vector<double> power(taps + 1, 0.0);
    // Prefix sums of power make each window's mean a single subtraction. half = 1024 gives windows
    // of up to 2048 frames (32 ms), clipped at the ends.
    for (size_t i = 0; i < taps; ++i) {
      power[i + 1] = power[i] + static_cast<double>(bandNoise[i]) * bandNoise[i];
    }
    const size_t half = 1024;
    std::vector<float> even(taps);
    for (size_t i = 0; i < taps; ++i) {
      const size_t a = i > half ? i - half : 0;
      const size_t b = std::min(taps, i + half);
      const double rms = std::sqrt((power[b] - power[a]) / static_cast<double>(b - a));
      // A window of pure silence leaves 0 instead of dividing by 0.
      even[i] = rms > 0 ? static_cast<float>(bandNoise[i] / rms) : 0.0f;
    }
    std::copy(even.begin(), even.end(), bandNoise.begin());
    // Amplitude exp(-decay i) falls by 10^-3 (60 dB) after the band's reverberation time. For T =
    // 1 s, decay is 6.908 / 64000 = 1.08e-4 per frame.
    const double decay = 3.0 * std::log(10.0) / (reverbTimesS[static_cast<size_t>(b)] * kFs);
    for (size_t i = 0; i < taps; ++i) tail[i] += bandNoise[i] * std::exp(-decay * static_cast<double>(i));
  }
  {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
  }
  // A 1 ms onset, then scale to the energy asked for.
  const size_t onset = 64;
  for (size_t i = 0; i < onset && i < taps; ++i) tail[i] *= static_cast<double>(i) / onset;
  double sum = 0;
  for (double v : tail) sum += v * v;
  // An all-zero tail comes out as zeros.
  const double scale = sum > 0 ? std::sqrt(energy / sum) : 0.0;
  std::vector<float> out(taps);
  for (size_t i = 0; i < taps; ++i) out[i] = static_cast<float>(tail[i] * scale);
  return out;
}

// The voice coil's resistance and inductance are in series with the motional parallel resonance,
// whose peak res = Re Qms / Qes is reached at fs. With Re 6, Qms 3 and Qes 0.5 that peak is 36
// ohm, so |Z| is near 42 ohm at fs. At 0 Hz, fs / f would divide by zero, so the motional part is
// left out and Z = Re.
std::complex<double> SpeakerImpedance(const SpeakerModel& m, double f) {
  using namespace std::complex_literals;
  const double res = m.reOhm * m.qms / m.qes;
  const double omega = 2 * std::numbers::pi * f;
  std::complex<double> motional = 0.0;
  if (f > 0) motional = res / (1.0 + 1i * m.qms * (f / m.fsHz - m.fsHz / f));
  return m.reOhm + 1i * omega * m.leH + motional;
}

namespace {

// Power series of I0: term k is (x/2)^(2k) / (k!)^2, each built from the previous one. At the x of
// at most 8 used here, the later terms of the fifty are negligible.
double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// Taps of a delay of kSincHalf + frac frames (0 <= frac < 1), unit gain at 0 Hz.
std::vector<float> FractionalDelay(double frac) {
  // The sinc is centred on kSincHalf + frac. The window's half-width is kSincHalf + 1, so it is
  // still above 0 at the outermost taps. Dividing by the sum gives gain 1 at 0 Hz. With frac 0 the
  // taps are close to a single 1 at tap 16.
  std::vector<double> taps(2 * kSincHalf + 1);
  double sum = 0;
  for (int k = 0; k <= 2 * kSincHalf; ++k) {
    const double t = k - kSincHalf - frac;
    const double sinc = t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    const double r = t / (kSincHalf + 1);
    const double window = std::abs(r) < 1 ? BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / BesselI0(kKaiserBeta) : 0;
    taps[static_cast<size_t>(k)] = sinc * window;
    sum += taps[static_cast<size_t>(k)];
  }
  std::vector<float> out(taps.size());
  for (size_t k = 0; k < taps.size(); ++k) out[k] = static_cast<float>(taps[k] / sum);
  return out;
}

// The voltage divider of a load Z behind rRef, as an FIR by frequency
// sampling on kLoadTaps points.
std::vector<float> LoadResponse(const SpeakerModel& model, double refOhm) {
  // Samples z / (z + refOhm), the voltage across the load, on n / 2 + 1 bins; 8 ohm behind 499 ohm
  // would give 8 / 507 = 0.0158. The c2r of n points gives n taps, and the 1/n offsets FFTW's
  // unnormalised inverse.
  const size_t n = kLoadTaps;
  std::vector<std::complex<float>> spectrum(n / 2 + 1);
  std::vector<float> taps(n);
  // The analogue divider through the bilinear map (frequency f of the path
  // is the model's (fs / pi) tan(pi f / fs)): a causal response that
  // decays as the circuit does and meets the model's 1 at half the frame
  // rate without a jump, which frequency sampling alone would turn into
  // ringing on both sides of time zero. Up to 1 kHz the map moves
  // frequencies by less than 0.03 %.
  for (size_t k = 0; k <= n / 2; ++k) {
    std::complex<double> h = 1.0;
    if (k < n / 2) {
      const double f = static_cast<double>(k) * kFs / static_cast<double>(n);
      const double analogue = kFs / std::numbers::pi * std::tan(std::numbers::pi * f / kFs);
      const std::complex<double> z = SpeakerImpedance(model, analogue);
      h = z / (z + refOhm);
    }
    spectrum[k] = std::complex<float>(h / static_cast<double>(n));
  }
  fftwf_plan plan;
  {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    plan = fftwf_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(spectrum.data()),
                                 taps.data(), FFTW_ESTIMATE);
  }
  fftwf_execute(plan);
  {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    fftwf_destroy_plan(plan);
  }
  return taps;
}

}  // namespace

// --- parsing -------------------------------------------------------------------

struct PathSpec {
  enum class Kind { kElectrical, kSpeaker, kLoad, kStipa };
  Kind kind = Kind::kElectrical;
  // What a full-scale sine played gives at the input. BuildPath turns it into a gain through
  // RmsFullScale.
  Level level;
  int played = 0;  // 0 left, 1 right
  bool invert = false;
  double lowpassHz = 0.0;  // a second-order low-pass on what is heard (0: none)
  // Harmonic distortion of what is played, x + a2 x^2 + a3 x^3, given as the
  // 2nd and 3rd harmonics of a full-scale sine played (dB re its fundamental).
  bool distortion = false;
  // -infinity means the harmonic was not asked for, and it then gets a coefficient of 0.
  double h2Db = -std::numeric_limits<double>::infinity();
  double h3Db = -std::numeric_limits<double>::infinity();
  double distanceM = 1.0;
  bool hasRoom = false;
  // Per octave band from 125 Hz to 8 kHz, filled by Room.
  std::array<double, kRoomBands> reverbTimesS{};
  // Used with a room, for the reverberant-to-direct ratio.
  double volumeM3 = 200.0;
  bool hasNoise = false;
  Level noise;
  // Selects a loudspeaker model (speaker) instead of the plain resistor loadOhm.
  bool speakerLoad = false;
  SpeakerModel speaker;
  double loadOhm = 8.0;
  // The series resistor the load sits behind.
  double refOhm = 499.0;
  // STIPA.
  double modulation = 1.0;
  // Reverberation made by the STIPA generator itself, apart from any room convolution.
  double stipaReverbS = 0.0;
  bool lines = false;
  bool hasSeed = false;
  uint64_t seed = 1;
};

namespace {

// A cursor over a path's words. Peek and Next give an empty string past the end, so parsing never
// reads beyond the words. words_ is a reference, so the vector must outlive the cursor.
class PathWords {
 public:
  explicit PathWords(const std::vector<std::string>& words) : words_(words) {}
  bool AtEnd() const { return pos_ >= words_.size(); }
  std::string Peek() const { return AtEnd() ? std::string() : words_[pos_]; }
  std::string Next() { return AtEnd() ? std::string() : words_[pos_++]; }
  bool Accept(const std::string& w) {
    if (Peek() != w) return false;
    ++pos_;
    return true;
  }
  // Keeps only the first message. When an option's value fails inside Common, the caller's later
  // generic "unexpected" message does not replace the precise one.
  bool Fail(const std::string& why) {
    if (error.empty()) error = why;
    return false;
  }
  // A number, its unit either stuck to it or the next word.
  bool Number(double& value, std::string& unit, const std::string& what) {
    if (AtEnd()) return Fail("missing " + what);
    const std::string word = Next();
    char* end = nullptr;
    errno = 0;
    value = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || errno == ERANGE || !std::isfinite(value)) {
      return Fail("\"" + word + "\" is no number (" + what + ")");
    }
    unit = *end ? std::string(end) : Next();
    return true;
  }
  // A bare number that fills the whole word. "0.8s" fails here, which is why Room wants "0.8 s".
  bool Plain(double& value, const std::string& what, double low, double high) {
    if (AtEnd()) return Fail("missing " + what);
    const std::string word = Next();
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end || !std::isfinite(value)) return Fail("\"" + word + "\" is no number (" + what + ")");
    return Range(value, what, low, high);
  }
  // Both bounds are inclusive.
  bool Range(double value, const std::string& what, double low, double high) {
    if (value < low || value > high) {
      char text[160];
      std::snprintf(text, sizeof text, "%s must lie between %g and %g", what.c_str(), low, high);
      return Fail(text);
    }
    return true;
  }
  // Units compare exactly, case included, and the range is checked after scaling. "le 0.5 mH"
  // becomes 0.0005 H, checked against 0..0.1 H; "lowpass 2 kHz" becomes 2000 Hz, checked against
  // 500..30000.
  bool WithUnit(double& value, const std::string& what, const std::string& unitName, double low, double high,
                double scale = 1.0, const std::string& otherUnit = "", double otherScale = 1.0) {
    std::string unit;
    if (!Number(value, unit, what)) return false;
    if (unit == unitName) {
      value *= scale;
    } else if (!otherUnit.empty() && unit == otherUnit) {
      value *= otherScale;
    } else {
      return Fail(what + " needs its unit, " + unitName + (otherUnit.empty() ? "" : " or " + otherUnit) +
                  (unit.empty() ? "" : ", not \"" + unit + "\""));
    }
    return Range(value, what, low, high);
  }
  // ParseLevelUnit picks the unit and a scale for the value. Only volts and pascals must be
  // non-negative, since dB forms go negative below their reference.
  bool LevelValue(Level& level, const std::string& what) {
    double value = 0;
    std::string unit;
    if (!Number(value, unit, what)) return false;
    double scale = 1;
    if (!ParseLevelUnit(unit, level.unit, scale)) {
      return Fail(what + " needs a unit: dB (SPL), Pa, V, mV, dBV, dBu or dBFS" +
                  (unit.empty() ? "" : ", not \"" + unit + "\""));
    }
    level.value = value * scale;
    if ((level.unit == LevelUnit::kVolt || level.unit == LevelUnit::kPa) && level.value < 0) {
      return Fail(what + " must not be negative");
    }
    return true;
  }
  // "room T s" or "room T125 T250 T500 T1k T2k T4k T8k s".
  bool Room(std::array<double, kRoomBands>& times) {
    std::vector<double> values;
    while (!AtEnd() && Peek() != "s") {
      double v = 0;
      if (!Plain(v, "a reverberation time", 0.05, 3.3)) return false;
      values.push_back(v);
    }
    if (!Accept("s")) return Fail("the reverberation time needs its unit, s");
    if (values.size() == 1) {
      times.fill(values[0]);
    } else if (values.size() == kRoomBands) {
      std::copy(values.begin(), values.end(), times.begin());
    } else {
      return Fail("a room takes one reverberation time, or seven (125 Hz to 8 kHz)");
    }
    return true;
  }
  // The first failure message, empty while parsing succeeds. ParsePath hands it out.
  std::string error;

 private:
  const std::vector<std::string>& words_;
  size_t pos_ = 0;
};

// Options every path takes after its own words.
bool Common(PathWords& w, PathSpec& spec) {
  if (w.Accept("left")) return spec.played = 0, true;
  if (w.Accept("right")) return spec.played = 1, true;
  if (w.Accept("invert")) return spec.invert = true, true;
  if (w.Accept("lowpass")) return w.WithUnit(spec.lowpassHz, "the low-pass corner", "Hz", 500.0, 30000.0, 1.0, "kHz", 1000.0);
  if (w.Accept("distortion")) {
    // "distortion h2 -40 dB h3 -50 dB": either or both.
    spec.distortion = true;
    bool any = false;
    // h2 and h3 may come in either order; a repeated one overwrites its earlier value.
    for (;;) {
      double* target = w.Accept("h2") ? &spec.h2Db : w.Accept("h3") ? &spec.h3Db : nullptr;
      if (!target) break;
      if (!w.WithUnit(*target, "a harmonic's level", "dB", -140.0, -6.0)) return false;
      any = true;
    }
    if (!any) return w.Fail("distortion takes h2 L dB and / or h3 L dB (re the fundamental of a full-scale sine)");
    return true;
  }
  return false;
}

}  // namespace

// "stipa" is a source whose words start with the level, followed by options in any order. Any
// other name takes a first word naming the path kind, then that kind's own words, then options;
// room, volume and noise are accepted only for a loudspeaker. Returns nullptr with error set at
// the first fault.
std::shared_ptr<PathSpec> ParsePath(const std::string& name, const std::vector<std::string>& words,
                                    std::string& error) {
  auto spec = std::make_shared<PathSpec>();
  PathWords w(words);
  auto fail = [&]() -> std::shared_ptr<PathSpec> {
    error = w.error;
    return nullptr;
  };
  if (name == "stipa") {
    spec->kind = PathSpec::Kind::kStipa;
    if (!w.LevelValue(spec->level, "the STIPA signal's level (RMS)")) return fail();
    while (!w.AtEnd()) {
      if (w.Accept("m")) {
        if (!w.Plain(spec->modulation, "the modulation transfer m", 0.01, 1.0)) return fail();
      } else if (w.Accept("rt")) {
        if (!w.WithUnit(spec->stipaReverbS, "the reverberation time", "s", 0.0, 20.0)) return fail();
      } else if (w.Accept("seed")) {
        double seed = 0;
        // The cast truncates, so "seed 1.7" is seed 1. The range keeps the seed within 32 bits,
        // the width StipaOptions takes.
        if (!w.Plain(seed, "the seed", 0, 4294967295.0)) return fail();
        spec->seed = static_cast<uint64_t>(seed);
        spec->hasSeed = true;
      } else if (w.Accept("lines")) {
        spec->lines = true;
      } else if (w.Accept("room")) {
        spec->hasRoom = true;
        if (!w.Room(spec->reverbTimesS)) return fail();
      } else if (w.Accept("volume")) {
        if (!w.WithUnit(spec->volumeM3, "the room's volume", "m3", 10, 1e6)) return fail();
      } else if (!Common(w, *spec)) {
        w.Fail("unexpected \"" + w.Peek() + "\" in a stipa source (m, rt, seed, lines, room, volume)");
        return fail();
      }
    }
    return spec;
  }
  const std::string path = w.Next();
  if (path == "electrical") {
    spec->kind = PathSpec::Kind::kElectrical;
    if (!w.LevelValue(spec->level, "the level of a full-scale sine played (RMS)")) return fail();
  } else if (path == "speaker") {
    spec->kind = PathSpec::Kind::kSpeaker;
    if (!w.LevelValue(spec->level, "the level at 1 m of a full-scale sine played (RMS)")) return fail();
    if (!w.Accept("at")) {
      w.Fail("a loudspeaker path needs its distance (at D m)");
      return fail();
    }
    if (!w.WithUnit(spec->distanceM, "the distance", "m", 0.01, 300.0)) return fail();
  } else if (path == "load") {
    spec->kind = PathSpec::Kind::kLoad;
    if (w.Accept("speaker")) {
      spec->speakerLoad = true;
      // Re, Le, fs, Qes and Qms may come in any order, each needed at least once; a repeat
      // overwrites. The loop ends at the first other word.
      bool seen[5] = {};
      for (;;) {
        if (w.Accept("re")) {
          if (!w.WithUnit(spec->speaker.reOhm, "Re", "ohm", 0.1, 1000)) return fail();
          seen[0] = true;
        } else if (w.Accept("le")) {
          // Le is given in mH or H and kept in henries, so 0..100 mH.
          if (!w.WithUnit(spec->speaker.leH, "Le", "mH", 0, 0.1, 1e-3, "H", 1.0)) return fail();
          seen[1] = true;
        } else if (w.Accept("fs")) {
          if (!w.WithUnit(spec->speaker.fsHz, "fs", "Hz", 10, 5000)) return fail();
          seen[2] = true;
        } else if (w.Accept("qes")) {
          if (!w.Plain(spec->speaker.qes, "Qes", 0.05, 10)) return fail();
          seen[3] = true;
        } else if (w.Accept("qms")) {
          if (!w.Plain(spec->speaker.qms, "Qms", 0.5, 15)) return fail();
          seen[4] = true;
        } else {
          break;
        }
      }
      if (!std::all_of(std::begin(seen), std::end(seen), [](bool b) { return b; })) {
        w.Fail("a loudspeaker load needs re, le, fs, qes and qms");
        return fail();
      }
    } else {
      // A plain resistor. 0 ohm is allowed and gives a ratio of 0.
      if (!w.WithUnit(spec->loadOhm, "the load", "ohm", 0.0, 1e6)) return fail();
    }
    // An optional reference resistor comes before the drive level, as in "load 8 ohm ref 100 ohm 2
    // V".
    if (w.Accept("ref")) {
      if (!w.WithUnit(spec->refOhm, "the reference resistor", "ohm", 0.1, 1e6)) return fail();
    }
    if (!w.LevelValue(spec->level, "the drive level of a full-scale sine played (RMS)")) return fail();
  } else {
    w.Fail(path.empty() ? "loopback needs its path: electrical, speaker or load"
                        : "unknown loopback path \"" + path + "\" (electrical, speaker or load)");
    return fail();
  }
  while (!w.AtEnd()) {
    if (spec->kind == PathSpec::Kind::kSpeaker && w.Accept("room")) {
      spec->hasRoom = true;
      if (!w.Room(spec->reverbTimesS)) return fail();
    } else if (spec->kind == PathSpec::Kind::kSpeaker && w.Accept("volume")) {
      if (!w.WithUnit(spec->volumeM3, "the room's volume", "m3", 10, 1e6)) return fail();
    } else if (spec->kind == PathSpec::Kind::kSpeaker && w.Accept("noise")) {
      spec->hasNoise = true;
      if (!w.LevelValue(spec->noise, "the background noise (pink, RMS)")) return fail();
    } else if (!Common(w, *spec)) {
      w.Fail("unexpected \"" + w.Peek() + "\" after the loopback path");
      return fail();
    }
  }
  return spec;
}

// --- the path source --------------------------------------------------------------

namespace {

// Where a path takes its signal from: the loopback ring, or a STIPA generator.
class PathSource final : public Source {
 public:
  // invert is folded into the sign of the gain. An empty impulse response leaves no convolver, and
  // blocks then pass straight through. readOffset shifts the input in whole frames: the block for
  // output frame f is read from f - readOffset.
  PathSource(const PathSpec& spec, double gain, std::shared_ptr<Loopback> loopback,
             std::vector<float> impulseResponse, int64_t readOffset,
             std::shared_ptr<Source> noise, std::string truth)
      : spec_(spec),
        gain_(spec.invert ? -gain : gain),
        loopback_(std::move(loopback)),
        readOffset_(readOffset),
        noise_(std::move(noise)),
        truth_(std::move(truth)) {
    if (!impulseResponse.empty()) {
      convolver_ = std::make_unique<Convolver>(impulseResponse, kBlockFrames);
    }
    if (spec.lowpassHz > 0) {
      // Butterworth, Q = 1/sqrt 2, by the bilinear map with the corner prewarped.
      const double k = std::tan(std::numbers::pi * spec.lowpassHz / kFs);
      const double q = 1.0 / std::numbers::sqrt2;
      const double norm = 1.0 / (1.0 + k / q + k * k);
      lpB0_ = k * k * norm;
      lpB1_ = 2.0 * lpB0_;
      lpB2_ = lpB0_;
      lpA1_ = 2.0 * (k * k - 1.0) * norm;
      lpA2_ = (1.0 - k / q + k * k) * norm;
    }
    // With h2 at -40 dB, a2 = 0.02, and a2 sin^2 = 0.01 (1 - cos 2wt) puts 0.01 at 2f (-40 dB),
    // plus a DC offset of 0.01.
    if (spec.distortion) {
      // A full-scale sine (amplitude 1) gives a2 / 2 at 2f and a3 / 4 at 3f.
      a2_ = std::isfinite(spec.h2Db) ? 2.0 * std::pow(10.0, spec.h2Db / 20.0) : 0.0;
      a3_ = std::isfinite(spec.h3Db) ? 4.0 * std::pow(10.0, spec.h3Db / 20.0) : 0.0;
    }
    // One block of scratch each, sized once here, so rendering in this class allocates nothing.
    in_.assign(kBlockFrames, 0.0f);
    out_.assign(kBlockFrames, 0.0f);
    noiseScratch_.assign(kBlockFrames, 0.0);
    if (spec.kind == PathSpec::Kind::kStipa) {
      measure::StipaOptions options;
      options.levelDb = 0.0;  // unit RMS; the gain sets the level
      // Noise at SNR s lowers m to 1 / (1 + 10^(-s/10)). Solved for s this is 10 log10(m / (1 -
      // m)), so m 0.5 asks for 0 dB and m 1 for no noise.
      options.snrDb = spec.modulation >= 1.0 ? std::numeric_limits<double>::infinity()
                                             : 10.0 * std::log10(spec.modulation / (1.0 - spec.modulation));
      options.reverbTimeS = spec.stipaReverbS;
      options.seed = static_cast<uint32_t>(spec.seed);
      options.lineCarriers = spec.lines;
      stipa_ = std::make_unique<measure::StipaGenerator>(options);
    }
  }

  // next_ = -1 makes the next Render resync. STIPA paths read no loopback, so only the other kinds
  // move its origin.
  void Started(int64_t fifoStartNs) override {
    if (loopback_ && spec_.kind != PathSpec::Kind::kStipa) loopback_->SetOrigin(fifoStartNs);
    next_ = -1;
    if (noise_) noise_->Started(fifoStartNs);
  }

  // Output is the gain times the current block, low-passed sample by sample. Noise is added after
  // the low-pass and the sign, so it is neither filtered nor inverted. A call that does not start
  // where the previous one ended resyncs first.
  void Render(int64_t firstFrame, double* out, size_t count) override {
    if (firstFrame != next_) Resync(firstFrame);
    size_t done = 0;
    while (done < count) {
      if (outPos_ == kBlockFrames) NextBlock();
      const size_t n = std::min(count - done, kBlockFrames - outPos_);
      for (size_t i = 0; i < n; ++i) out[done + i] = gain_ * out_[outPos_ + i];
      if (spec_.lowpassHz > 0) {
        for (size_t i = 0; i < n; ++i) {
          const double x = out[done + i];
          // Transposed direct form II. lpZ1_ and lpZ2_ carry the state across calls and blocks.
          const double y = lpB0_ * x + lpZ1_;
          lpZ1_ = lpB1_ * x - lpA1_ * y + lpZ2_;
          lpZ2_ = lpB2_ * x - lpA2_ * y;
          out[done + i] = y;
        }
      }
      outPos_ += n;
      done += n;
    }
    if (noise_) {
      size_t at = 0;
      while (at < count) {
        // Noise is rendered in chunks the size of the scratch, 1024 frames.
        const size_t n = std::min(count - at, noiseScratch_.size());
        noise_->Render(firstFrame + static_cast<int64_t>(at), noiseScratch_.data(), n);
        for (size_t i = 0; i < n; ++i) out[at + i] += noiseScratch_[i];
        at += n;
      }
    }
    next_ = firstFrame + static_cast<int64_t>(count);
  }

  const PathSpec& Spec() const { return spec_; }
  const std::string& Truth() const { return truth_; }
  void SetTruth(std::string truth) { truth_ = std::move(truth); }
  const std::vector<float>* LoadTaps() const { return loadTaps_.empty() ? nullptr : &loadTaps_; }
  void KeepLoadTaps(std::vector<float> taps) { loadTaps_ = std::move(taps); }

 private:
  // Input of the block whose output starts at inputFrame + readOffset.
  void ReadInput(int64_t frame) {
    // For STIPA, frames before 0 are silence: frame -300 gives 300 zeros, then 724 frames
    // generated from 0. stipaPos_ counts frames generated since the last reset. Reaching back
    // means resetting and generating again from 0. Reaching forward means generating into out_ and
    // dropping the result, which is harmless because NextBlock overwrites out_ afterwards.
    if (stipa_) {
      // The generator streams: skip or restart to reach frame.
      size_t at = 0;
      if (frame < 0) {
        at = static_cast<size_t>(std::min<int64_t>(-frame, static_cast<int64_t>(kBlockFrames)));
        std::fill(in_.begin(), in_.begin() + static_cast<ptrdiff_t>(at), 0.0f);
        frame = 0;
      }
      if (at == kBlockFrames) return;
      if (frame < stipaPos_) {
        stipa_->Reset();
        stipaPos_ = 0;
      }
      while (stipaPos_ < frame) {
        const int64_t n = std::min<int64_t>(frame - stipaPos_, static_cast<int64_t>(kBlockFrames));
        stipa_->Generate(out_.data(), n);  // discarded
        stipaPos_ += n;
      }
      stipa_->Generate(in_.data() + at, static_cast<int64_t>(kBlockFrames - at));
      stipaPos_ += static_cast<int64_t>(kBlockFrames - at);
      return;
    }
    if (loopback_) {
      // The loopback gives zeros where nothing was played or the ring no longer holds the frames.
      loopback_->Read(spec_.played, frame, in_.data(), kBlockFrames);
    } else {
      std::fill(in_.begin(), in_.end(), 0.0f);
    }
  }

  // The distortion acts on what is played, before the delay and the room of the convolution.
  void NextBlock() {
    ReadInput(blockStart_ - readOffset_);
    if (a2_ != 0.0 || a3_ != 0.0) {
      for (float& v : in_) {
        const double x = v;
        v = static_cast<float>(x + a2_ * x * x + a3_ * x * x * x);
      }
    }
    if (convolver_) {
      convolver_->ProcessBlock(in_.data(), out_.data());
    } else {
      std::copy(in_.begin(), in_.end(), out_.begin());
    }
    blockStart_ += static_cast<int64_t>(kBlockFrames);
    outPos_ = 0;
  }

  // Starts the blocks at frame, with the convolution's memory filled from
  // the input before it, as if the path had run all along.
  void Resync(int64_t frame) {
    lpZ1_ = lpZ2_ = 0.0;
    if (convolver_) {
      convolver_->Reset();
      blockStart_ = frame - static_cast<int64_t>(convolver_->Partitions() * kBlockFrames);
      while (blockStart_ < frame) NextBlock();
    }
    // The block starting at frame itself becomes current, with outPos_ at 0.
    blockStart_ = frame;
    NextBlock();
  }

  PathSpec spec_;
  double gain_;
  std::shared_ptr<Loopback> loopback_;
  // Whole-frame delay of input against output. For a loudspeaker it is the path's whole delay less
  // the kSincHalf the sinc adds itself.
  int64_t readOffset_;
  std::shared_ptr<Source> noise_;
  std::string truth_;
  std::unique_ptr<Convolver> convolver_;
  std::unique_ptr<measure::StipaGenerator> stipa_;
  // Frames the generator has produced since its last reset.
  int64_t stipaPos_ = 0;
  std::vector<float> in_, out_;
  std::vector<double> noiseScratch_;
  std::vector<float> loadTaps_;
  // Frame the next Render should start at; -1 forces a resync.
  int64_t next_ = -1;
  // Output frame of the block NextBlock makes next.
  int64_t blockStart_ = 0;
  // The defaults pass signal through (b0 1, the rest 0); the state is zeroed at each resync.
  double lpB0_ = 1, lpB1_ = 0, lpB2_ = 0, lpA1_ = 0, lpA2_ = 0, lpZ1_ = 0, lpZ2_ = 0;
  double a2_ = 0.0, a3_ = 0.0;
  // kBlockFrames means the current block is used up.
  size_t outPos_ = kBlockFrames;
};

std::mutex& LiveMutex() {
  static std::mutex mutex;
  return mutex;
}
// Weak pointers, so the registry keeps no path alive. Expired entries are dropped each time a path
// is built.
std::vector<std::weak_ptr<PathSource>>& LivePaths() {
  static std::vector<std::weak_ptr<PathSource>> paths;
  return paths;
}

// Always passes four doubles, so format may use at most four conversions, all of doubles. Output
// beyond 255 characters is cut.
std::string Fmt(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

// Reverberant-to-direct energy at 1 m in a diffuse room of volume V with
// reverberation time T (Sabine): 16 pi / A, A = 0.161 V / T.
double ReverberantRatio(double volumeM3, double reverbTimeS) {
  // A = 0.161 V / T is the absorption area. V 200 m3 with T 1 s gives A 32.2 m2 and a ratio of
  // 50.27 / 32.2 = 1.56 (1.9 dB). BuildPath multiplies by the distance squared, since the direct
  // sound falls as 1 / r^2.
  return 16.0 * std::numbers::pi / (0.161 * volumeM3 / reverbTimeS);
}

std::string RoomTruth(const PathSpec& spec) {
  std::string text = "  reverberation time (s) per octave:";
  for (int b = 0; b < kRoomBands; ++b) {
    text += Fmt(" %g Hz %.3f", RoomBandHz(b), spec.reverbTimesS[static_cast<size_t>(b)]);
  }
  return text + "\n";
}

}  // namespace

// rms is what a full-scale sine played gives at the input, in full-scale RMS, for this input kind
// and calibration. A value below 0 means the level's unit does not fit the input.
std::shared_ptr<Source> BuildPath(const PathSpec& spec, InputKind kind, const InputCalibration& calibration,
                                  uint64_t seed, std::shared_ptr<Loopback> loopback, const std::string& label,
                                  std::string& error) {
  const double rms = RmsFullScale(spec.level, kind, calibration);
  if (rms < 0) {
    error = std::string(LevelUnitName(spec.level.unit)) + " is no level for a " +
            (kind == InputKind::kMicrophone ? "microphone input; it takes dB (SPL), Pa or dBFS"
                                            : "line input; it takes V, mV, dBV, dBu or dBFS");
    return nullptr;
  }
  if (rms > 1e6 || !std::isfinite(rms)) {
    error = "the level is far beyond anything the module takes (it clips at full scale)";
    return nullptr;
  }
  const char* side = spec.played == 0 ? "left" : "right";
  const std::string polarity = std::string(spec.invert ? ", inverted" : "") +
                               (spec.lowpassHz > 0 ? Fmt(", through a second-order low-pass at %g Hz", spec.lowpassHz) : "") +
                               (spec.distortion
                                    ? Fmt(", distorted (x + %.6g x^2 + %.6g x^3 of what is played: a sine of amplitude A gives"
                                          " the 2nd harmonic %.6g A and the 3rd %.6g A^2 re A + 0.75 a3 A^3)",
                                          std::isfinite(spec.h2Db) ? 2.0 * std::pow(10.0, spec.h2Db / 20.0) : 0.0,
                                          std::isfinite(spec.h3Db) ? 4.0 * std::pow(10.0, spec.h3Db / 20.0) : 0.0,
                                          std::isfinite(spec.h2Db) ? std::pow(10.0, spec.h2Db / 20.0) : 0.0,
                                          std::isfinite(spec.h3Db) ? std::pow(10.0, spec.h3Db / 20.0) : 0.0)
                                    : "");
  std::ostringstream truth;
  // ir and offset stay empty and 0 for an electrical path, which then passes through undelayed.
  std::vector<float> ir;
  int64_t offset = 0;
  std::shared_ptr<Source> noise;
  // A full-scale sine played (peak 1) gives rms at the input: gain rms * sqrt 2.
  double gain = rms * std::numbers::sqrt2;
  std::vector<float> loadTaps;
  // gain starts as rms sqrt 2, so 0.1 full scale RMS gives 0.141 per full scale played.
  switch (spec.kind) {
    case PathSpec::Kind::kElectrical:
      truth << "electrical path from the " << side << " channel" << polarity
            << ": delay 0 frames after the loopback's placement; "
            << Fmt("gain %.6g full scale per full scale played\n", gain);
      break;
    case PathSpec::Kind::kSpeaker: {
      // 3 m is 3 / 344.96 * 64000 = 556.58 frames. The read offset gives 556 whole frames less the
      // 16 the sinc adds, and the sinc's taps give the 0.58. The gain falls as 1 / distance, 6.02
      // dB at 2 m.
      const double delay = spec.distanceM / kSpeedOfSoundMs * kFs;
      const int64_t whole = static_cast<int64_t>(std::floor(delay));
      ir = FractionalDelay(delay - static_cast<double>(whole));
      offset = whole - kSincHalf;
      gain /= spec.distanceM;
      if (spec.hasRoom) {
        // The mean of the 500 Hz and 1 kHz bands sets the tail's energy.
        const double mid = 0.5 * (spec.reverbTimesS[2] + spec.reverbTimesS[3]);
        const double ratio = ReverberantRatio(spec.volumeM3, mid) * spec.distanceM * spec.distanceM;
        // The seed is spread differently for the loudspeaker's tail, the STIPA tail and the noise,
        // so they do not share one random stream.
        std::vector<float> tail = MakeRoomTail(spec.reverbTimesS, ratio, seed * 7919 + 11);
        // The tail starts at tap kSincHalf, the sinc's centre, so it begins together with the
        // direct sound.
        ir.resize(std::max(ir.size(), tail.size() + kSincHalf), 0.0f);
        for (size_t i = 0; i < tail.size(); ++i) ir[i + kSincHalf] += tail[i];
      }
      if (spec.hasNoise) {
        const double noiseRms = RmsFullScale(spec.noise, kind, calibration);
        if (noiseRms < 0 || noiseRms > 1e6) {
          error = "the background noise's level does not fit a " +
                  std::string(kind == InputKind::kMicrophone ? "microphone" : "line") + " input";
          return nullptr;
        }
        noise = std::make_shared<PinkNoiseSource>(noiseRms, seed * 31 + 5);
      }
      truth << "loudspeaker path from the " << side << " channel" << polarity
            << Fmt(": delay %.4f frames (%.4f ms, %g m at 344.96 m/s) after the electrical path; ", delay,
                   delay / 64.0, spec.distanceM)
            << Fmt("direct sound %.6g full scale per full scale played", gain)
            << Fmt(" (%.2f dB below 1 m)\n", 20 * std::log10(spec.distanceM));
      if (spec.hasRoom) {
        truth << RoomTruth(spec)
              << Fmt("  reverberant to direct energy %.2f dB (volume %g m3)\n",
                     10 * std::log10(ReverberantRatio(spec.volumeM3,
                                                      0.5 * (spec.reverbTimesS[2] + spec.reverbTimesS[3])) *
                                     spec.distanceM * spec.distanceM),
                     spec.volumeM3);
      }
      if (spec.hasNoise) truth << "  background: pink noise\n";
      break;
    }
    case PathSpec::Kind::kLoad: {
      SpeakerModel model = spec.speaker;
      if (!spec.speakerLoad) {
        // A resistor needs no filter: the divider's ratio scales the gain, 8 ohm behind 499 giving
        // 0.0158.
        gain *= spec.loadOhm / (spec.loadOhm + spec.refOhm);
        truth << "load path from the " << side << " channel" << polarity
              << Fmt(": %g ohm behind %g ohm, ratio %.8f, delay 0 frames after the loopback's placement\n",
                     spec.loadOhm, spec.refOhm, spec.loadOhm / (spec.loadOhm + spec.refOhm));
      } else {
        // A loudspeaker's divider varies with frequency, so it becomes the impulse response. A
        // copy is kept for LoadImpedance.
        ir = LoadResponse(model, spec.refOhm);
        loadTaps = ir;
        truth << "load path from the " << side << " channel" << polarity
              << Fmt(": loudspeaker Re %g ohm, Le %g mH, fs %g Hz, Qes %g,", model.reOhm, model.leH * 1e3,
                     model.fsHz, model.qes)
              << Fmt(" Qms %g behind %g ohm\n", model.qms, spec.refOhm)
              << "  frequency Hz, |Z| ohm, phase deg (realised by the path):\n";
      }
      break;
    }
    case PathSpec::Kind::kStipa: {
      // The generator's signal has RMS 1, its added noise on top; the level
      // is that of both together.
      gain = rms;
      // The noise has (1 - m) / m of the signal's power, so the sum's RMS is sqrt(1 / m) times the
      // signal's. m 0.5 divides the gain by sqrt 2.
      if (spec.modulation < 1.0) gain /= std::sqrt(1.0 + (1.0 - spec.modulation) / spec.modulation);
      if (spec.hasRoom) {
        const double mid = 0.5 * (spec.reverbTimesS[2] + spec.reverbTimesS[3]);
        // The direct sound sits at tap 0 with weight 1 and the tail starts at tap 1. The energy
        // ratio used is the one at 1 m.
        ir.assign(1, 1.0f);
        std::vector<float> tail = MakeRoomTail(spec.reverbTimesS, ReverberantRatio(spec.volumeM3, mid), seed * 7919 + 13);
        ir.resize(tail.size() + 1, 0.0f);
        for (size_t i = 0; i < tail.size(); ++i) ir[i + 1] += tail[i];
      }
      truth << "STIPA signal" << polarity << Fmt(": %.6g full scale RMS", rms);
      if (spec.modulation < 1.0) truth << Fmt(", modulation transfer %.4f by noise", spec.modulation);
      if (spec.stipaReverbS > 0) truth << Fmt(", reverberation %.3f s", spec.stipaReverbS);
      truth << "\n";
      if (spec.hasRoom) truth << RoomTruth(spec);
      break;
    }
  }
  auto source = std::make_shared<PathSource>(spec, gain, std::move(loopback), std::move(ir), offset,
                                             std::move(noise), truth.str());
  if (!loadTaps.empty()) {
    source->KeepLoadTaps(std::move(loadTaps));
    std::ostringstream z;
    z << source->Truth();
    // Standard third-octave points plus fs and 2 fs of the model. The table reports what the taps
    // realise, computed through LoadImpedance.
    std::vector<double> frequencies = {20.0,  31.5,  50.0,  63.0,   80.0,   100.0,  125.0,
                                       160.0, 200.0, 250.0, 315.0,  400.0,  500.0,  630.0,
                                       800.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0,
                                       spec.speaker.fsHz, 2 * spec.speaker.fsHz};
    std::sort(frequencies.begin(), frequencies.end());
    for (double f : frequencies) {
      std::complex<double> value;
      LoadImpedance(*source, f, value);
      z << Fmt("  %g %.4f %.3f\n", f, std::abs(value), std::arg(value) * 180.0 / std::numbers::pi);
    }
    source->SetTruth(z.str());
  }
  // Per band, the modulation transfer is the product of the generator's reverberation, the room's
  // band time if there is a room, and the noise.
  if (spec.kind == PathSpec::Kind::kStipa) {
    std::ostringstream m;
    m << source->Truth() << "  true modulation transfer per band (low, high modulation frequency):";
    measure::StipaOptions options;
    options.snrDb = spec.modulation >= 1.0 ? std::numeric_limits<double>::infinity()
                                           : 10.0 * std::log10(spec.modulation / (1.0 - spec.modulation));
    options.reverbTimeS = spec.stipaReverbS;
    for (int b = 0; b < measure::kStipaBands; ++b) {
      double m0 = options.reverbTimeS > 0 ? measure::ReverbModulationTransfer(measure::StipaModulationHz(b, 0), options.reverbTimeS) : 1.0;
      double m1 = options.reverbTimeS > 0 ? measure::ReverbModulationTransfer(measure::StipaModulationHz(b, 1), options.reverbTimeS) : 1.0;
      const double mn = std::isfinite(options.snrDb) ? measure::NoiseModulationTransfer(options.snrDb) : 1.0;
      if (spec.hasRoom) {
        const double t = spec.reverbTimesS[static_cast<size_t>(b)];
        m0 *= measure::ReverbModulationTransfer(measure::StipaModulationHz(b, 0), t);
        m1 *= measure::ReverbModulationTransfer(measure::StipaModulationHz(b, 1), t);
      }
      m << Fmt(" %g Hz %.4f %.4f;", measure::StipaBandCentreHz(b), m0 * mn, m1 * mn);
    }
    if (spec.hasRoom) m << " (with the room: for its reverberant field alone, the direct sound raises it)";
    m << "\n";
    source->SetTruth(m.str());
  }
  // The label leads each path's truth.
  source->SetTruth(label + ": " + source->Truth());
  // The path is registered under the lock, after expired entries are pruned.
  std::lock_guard<std::mutex> lock(LiveMutex());
  std::erase_if(LivePaths(), [](const std::weak_ptr<PathSource>& p) { return p.expired(); });
  LivePaths().push_back(source);
  return source;
}

// Concatenates the truths of the paths still alive, in the order they were built.
std::string LivePathTruth() {
  std::lock_guard<std::mutex> lock(LiveMutex());
  std::string text;
  for (const auto& weak : LivePaths()) {
    if (auto path = weak.lock()) text += path->Truth();
  }
  return text;
}

// Empty for a source that is not a path.
std::string PathTruth(const Source& source) {
  const auto* path = dynamic_cast<const PathSource*>(&source);
  return path ? path->Truth() : std::string();
}

// Inverts the divider h = z / (z + ref) to z = ref h / (1 - h). With taps, h is their response at
// the frequency, a sum of 65536 terms per call; a plain resistor gives loadOhm directly. For
// example, h 0.01578 behind 499 ohm returns 8 ohm. Returns false for sources that are not load
// paths.
bool LoadImpedance(const Source& source, double frequencyHz, std::complex<double>& z) {
  const auto* path = dynamic_cast<const PathSource*>(&source);
  if (!path || path->Spec().kind != PathSpec::Kind::kLoad) return false;
  const PathSpec& spec = path->Spec();
  std::complex<double> h = spec.loadOhm / (spec.loadOhm + spec.refOhm);
  if (const auto* taps = path->LoadTaps()) {
    // The response the taps realise at this frequency.
    h = 0.0;
    const double w = -2 * std::numbers::pi * frequencyHz / kFs;
    for (size_t n = 0; n < taps->size(); ++n) h += static_cast<double>((*taps)[n]) * std::polar(1.0, w * static_cast<double>(n));
  } else {
    z = spec.loadOhm;
    return true;
  }
  z = spec.refOhm * h / (1.0 - h);
  return true;
}

}  // namespace sim
