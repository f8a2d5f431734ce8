// Test signals in rooms of known reverberation and noise.
#include "apps/spekta/tests/sti_room.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "measure/stipa.h"

namespace apps::spekta::testing {

namespace {

constexpr double kRate = kStiSampleRateHz;
// The longest room response: 1.5 times the longest reverberation time of
// the study (a decay to -90 dB).
constexpr double kLongestReverbS = 4.0;
// Responses last 1.5 T, so the intensity falls 90 dB by their end; 1.5 times kLongestReverbS also
// sets the lead-in.
constexpr double kResponseLengthT = 1.5;

// Each call builds a fresh generator from the seed, so calls with the same seed produce the same
// carriers and differ only in the noise and reverberation options.
std::vector<float> Generate(unsigned seed, double snrDb, double reverbTimeS, int64_t count) {
  measure::StipaOptions options;
  options.levelDb = kCaseLevelDb;
  options.snrDb = snrDb;
  options.reverbTimeS = reverbTimeS;
  options.seed = seed;
  measure::StipaGenerator generator(options);
  std::vector<float> out(static_cast<size_t>(count));
  generator.Generate(out.data(), count);
  return out;
}

// Linear convolution of signal with response by FFT.
std::vector<double> Convolve(const std::vector<float>& signal, const std::vector<double>& response) {
  // A full linear convolution has signal plus response minus one samples; for example 3 and 2
  // samples give 4.
  const size_t needed = signal.size() + response.size() - 1;
  // Rounding up to a power of two at least that long keeps the FFT's circular convolution from
  // wrapping the tail onto the start.
  size_t n = 1;
  while (n < needed) n <<= 1;
  // A real transform of n points gives n / 2 + 1 complex bins.
  const size_t bins = n / 2 + 1;
  double* x = fftw_alloc_real(n);
  double* h = fftw_alloc_real(n);
  fftw_complex* xs = fftw_alloc_complex(bins);
  fftw_complex* hs = fftw_alloc_complex(bins);
  const fftw_plan forwardX = fftw_plan_dft_r2c_1d(static_cast<int>(n), x, xs, FFTW_ESTIMATE);
  const fftw_plan forwardH = fftw_plan_dft_r2c_1d(static_cast<int>(n), h, hs, FFTW_ESTIMATE);
  const fftw_plan inverse = fftw_plan_dft_c2r_1d(static_cast<int>(n), xs, x, FFTW_ESTIMATE);
  // The buffers are filled after planning, and the inverse writes back into x.
  std::fill(x, x + n, 0.0);
  std::fill(h, h + n, 0.0);
  std::copy(signal.begin(), signal.end(), x);
  std::copy(response.begin(), response.end(), h);
  fftw_execute(forwardX);
  fftw_execute(forwardH);
  // Multiplies the two spectra bin by bin. The division by n undoes FFTW's unnormalised inverse,
  // so the result has the signal's scale.
  for (size_t i = 0; i < bins; ++i) {
    const double re = xs[i][0] * hs[i][0] - xs[i][1] * hs[i][1];
    const double im = xs[i][0] * hs[i][1] + xs[i][1] * hs[i][0];
    xs[i][0] = re / static_cast<double>(n);
    xs[i][1] = im / static_cast<double>(n);
  }
  fftw_execute(inverse);
  // Keeps the first signal.size() samples and drops the decaying tail past the signal's end.
  std::vector<double> out(x, x + signal.size());
  fftw_destroy_plan(forwardX);
  fftw_destroy_plan(forwardH);
  fftw_destroy_plan(inverse);
  fftw_free(x);
  fftw_free(h);
  fftw_free(xs);
  fftw_free(hs);
  return out;
}

// Gaussian noise under an intensity decay of 60 dB in reverbTimeS, of unit
// energy so that the band levels stay where they were on average.
std::vector<double> MakeResponse(unsigned seed, double reverbTimeS) {
  // The generator's seed is derived from the case seed, so each seed and T always give the same
  // response.
  std::mt19937 random(seed * 7919u + 17u);
  std::normal_distribution<double> gauss;
  std::vector<double> response(static_cast<size_t>(std::ceil(kResponseLengthT * reverbTimeS * kRate)));
  double energy = 0.0;
  for (size_t n = 0; n < response.size(); ++n) {
    // The amplitude envelope is 10^(-3 t / T), so the intensity is 10^(-6 t / T): 60 dB down at t
    // = T (amplitude 0.001).
    response[n] = gauss(random) * std::exp(-3.0 * std::log(10.0) * static_cast<double>(n) / kRate / reverbTimeS);
    energy += response[n] * response[n];
  }
  // Dividing by the root of the total energy makes the sum of squares 1.
  for (double& v : response) v /= std::sqrt(energy);
  return response;
}

// Scales to 16-bit full scale, rounds, and clamps to the int16_t range.
int16_t ToSample(double v) {
  return static_cast<int16_t>(std::clamp(std::nearbyint(v * 32767.0), -32768.0, 32767.0));
}

}  // namespace

// The lead-in is ceil(1.5 * 4 s * rate), 6 s of samples. Clean and noise each cover the lead-in
// plus the test.
RoomSignals::RoomSignals(unsigned seed, double seconds)
    : seed_(seed),
      testSamples_(static_cast<int64_t>(seconds * kRate)),
      leadSamples_(static_cast<int64_t>(std::ceil(kResponseLengthT * kLongestReverbS * kRate))) {
  const int64_t total = leadSamples_ + testSamples_;
  clean_ = Generate(seed, std::numeric_limits<double>::infinity(), 0.0, total);
  // The generator adds its noise to the same carriers (the same seed), so
  // the difference is the noise alone.
  noise_ = Generate(seed, 0.0, 0.0, total);
  // The noise is left at the signal's level in every band, which is the 0 dB SNR it was generated
  // with.
  for (size_t i = 0; i < noise_.size(); ++i) noise_[i] -= clean_[i];
}

std::vector<int16_t> RoomSignals::Samples(Imposition imposition, double reverbTimeS,
                                          double snrDb) const {
  // Because noise_ sits at 0 dB SNR, a gain of 10^(-SNR/20) gives the requested SNR: 0.708 for +3
  // dB, 1 for 0 dB and 0 for +infinity.
  const double noiseGain = std::isinf(snrDb) && snrDb > 0 ? 0.0 : std::pow(10.0, -snrDb / 20.0);
  std::vector<int16_t> out(static_cast<size_t>(testSamples_));
  if (imposition == Imposition::kDirect) {
    // The direct signal is regenerated from the same seed with the generator's own reverberation,
    // so it carries the same carriers as clean_. It takes the noise from the stream's start,
    // without the lead-in.
    const auto direct = Generate(seed_, std::numeric_limits<double>::infinity(), reverbTimeS,
                                 testSamples_);
    for (int64_t i = 0; i < testSamples_; ++i) out[i] = ToSample(direct[i] + noiseGain * noise_[i]);
    return out;
  }
  // The whole clean signal, lead-in included, is convolved. The lead-in is at least as long as any
  // response, so the reverberant tail is fully built up where the test starts.
  const auto room = Convolve(clean_, MakeResponse(seed_, reverbTimeS));
  for (int64_t i = 0; i < testSamples_; ++i) {
    const size_t at = static_cast<size_t>(leadSamples_ + i);
    out[i] = ToSample(room[at] + noiseGain * noise_[at]);
  }
  return out;
}

void RoomSignals::ResponseModulation(double reverbTimeS, double snrDb, double trueM[7][2]) const {
  const auto response = MakeResponse(seed_, reverbTimeS);
  // Room for the band's own spread before the response starts: the second
  // half of the buffer is negative time.
  size_t n = 1;
  while (n < 2 * response.size()) n <<= 1;
  fftw_complex* spectrum = fftw_alloc_complex(n);
  fftw_complex* band = fftw_alloc_complex(n);
  const fftw_plan forward = fftw_plan_dft_1d(static_cast<int>(n), spectrum, spectrum, FFTW_FORWARD, FFTW_ESTIMATE);
  const fftw_plan inverse = fftw_plan_dft_1d(static_cast<int>(n), band, band, FFTW_BACKWARD, FFTW_ESTIMATE);
  for (size_t i = 0; i < n; ++i) {
    spectrum[i][0] = i < response.size() ? response[i] : 0.0;
    spectrum[i][1] = 0.0;
  }
  fftw_execute(forward);
  const double binHz = kRate / static_cast<double>(n);
  // Noise power relative to the signal: 10^(-SNR/10), or 0 with no noise.
  const double noisePower = std::isinf(snrDb) && snrDb > 0 ? 0.0 : std::pow(10.0, -snrDb / 10.0);
  for (int k = 0; k < kStiBands; ++k) {
    // The carrier's band and pink spectrum (measure/stipa.cpp): the
    // response seen through it, as an analytic signal.
    const double centre = measure::StipaBandCentreHz(6 - k);
    // The bins span a quarter octave either side of the centre, which is the half-octave band of
    // the carrier.
    const size_t first = static_cast<size_t>(std::ceil(centre * std::pow(2.0, -0.25) / binHz));
    const size_t last = static_cast<size_t>(std::floor(centre * std::pow(2.0, 0.25) / binHz));
    for (size_t i = 0; i < n; ++i) band[i][0] = band[i][1] = 0.0;
    double gain = 0.0, weight = 0.0;
    for (size_t i = first; i <= last; ++i) {
      // A weight of 1/sqrt(i) in amplitude gives the pink spectrum. Only positive-frequency bins
      // are filled, so the inverse is the analytic band signal.
      const double w = 1.0 / std::sqrt(static_cast<double>(i));
      band[i][0] = spectrum[i][0] * w;
      band[i][1] = spectrum[i][1] * w;
      gain += (spectrum[i][0] * spectrum[i][0] + spectrum[i][1] * spectrum[i][1]) * w * w;
      weight += w * w;
    }
    // The response's power gain in the band (1 on average): the noise,
    // added after the room, is this much further under the signal.
    gain /= weight;
    fftw_execute(inverse);
    for (int j = 0; j < 2; ++j) {
      const double omega = 2.0 * 3.14159265358979323846 * measure::StipaModulationHz(6 - k, j) / kRate;
      double re = 0.0, im = 0.0, total = 0.0;
      for (size_t t = 0; t < n; ++t) {
        // p is the band response's intensity at time t. Its Fourier component at the modulation
        // frequency, divided by the total, is the response's modulation transfer.
        const double p = band[t][0] * band[t][0] + band[t][1] * band[t][1];
        // Indices at or past n / 2 are negative times, so the phase is measured from the
        // response's start.
        const double time = t < n / 2 ? static_cast<double>(t) : static_cast<double>(t) - static_cast<double>(n);
        re += p * std::cos(omega * time);
        im -= p * std::sin(omega * time);
        total += p;
      }
      // Added noise multiplies m by gain / (gain + noisePower); a gain of 1 at 0 dB SNR halves it.
      trueM[k][j] = std::hypot(re, im) / total * gain / (gain + noisePower);
    }
  }
  fftw_destroy_plan(forward);
  fftw_destroy_plan(inverse);
  fftw_free(spectrum);
  fftw_free(band);
}

double RoomModulation(int k, int j, double reverbTimeS, double snrDb) {
  // The measure functions count bands in the opposite order to the detector, so band 6 - k is
  // used.
  const int band = 6 - k;
  return measure::ReverbModulationTransfer(measure::StipaModulationHz(band, j), reverbTimeS) *
         measure::NoiseModulationTransfer(snrDb);
}

RoomMeasurement MeasureRoom(const std::vector<int16_t>& samples, double reverbTimeS, double snrDb,
                            const double responseM[7][2]) {
  StiDetect detect;
  detect.SetCalibration(static_cast<float>(kCaseCalibrationDb));
  constexpr size_t kBlock = 6400;
  // The signal is fed in blocks of 6400 samples, and the last block may be shorter.
  for (size_t done = 0; done < samples.size(); done += kBlock) {
    detect.Process(samples.data() + done, static_cast<int>(std::min(kBlock, samples.size() - done)));
  }
  RoomMeasurement out;
  const StiDetect::Estimate estimates[kEstimates] = {StiDetect::Estimate::kPerWindow,
                                                     StiDetect::Estimate::kPerWindowLessNoise,
                                                     StiDetect::Estimate::kWholeTest,
                                                     StiDetect::Estimate::kWholeTestLessNoise};
  // The signal is processed once; each estimate is then selected and read from the same detector
  // state.
  for (int e = 0; e < kEstimates; ++e) {
    detect.SetEstimate(estimates[e]);
    out.sti[e][1] = detect.ComputeSti(1);
    out.sti[e][0] = detect.ComputeSti(0);
    for (int k = 0; k < kStiBands; ++k) {
      for (int j = 0; j < 2; ++j) out.rawM[e][k][j] = detect.GetRawModulationIndex(k, j);
    }
  }
  for (int k = 0; k < kStiChannels; ++k) out.levelDb[k] = detect.GetBandLevel(k);
  for (int k = 0; k < kStiBands; ++k) {
    for (int j = 0; j < 2; ++j) out.trueM[k][j] = RoomModulation(k, j, reverbTimeS, snrDb);
  }
  // The formula STI applies the reference chain to the formula's m at the detector's measured band
  // levels.
  for (int v = 0; v < 2; ++v) out.formulaSti[v] = ReferenceSti(out.trueM, out.levelDb, v).sti;
  // Without a response's own m, the formula's m stands in, so responseSti then equals formulaSti.
  if (responseM != nullptr) {
    std::copy(&responseM[0][0], &responseM[0][0] + 14, &out.responseM[0][0]);
  } else {
    std::copy(&out.trueM[0][0], &out.trueM[0][0] + 14, &out.responseM[0][0]);
  }
  for (int v = 0; v < 2; ++v) out.responseSti[v] = ReferenceSti(out.responseM, out.levelDb, v).sti;
  return out;
}

}  // namespace apps::spekta::testing
