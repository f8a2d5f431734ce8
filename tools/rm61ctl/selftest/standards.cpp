// The checks that need no service: the meter, the band filters and the STI
// detector, each driven with synthetic signals whose true response is known.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/rm61/band_design.h"
#include "apps/rm61/filter_check.h"
#include "apps/spekta/stidetect.h"
#include "measure/slmcheck.h"
#include "measure/stipa.h"
#include "tools/rm61ctl/selftest/selftest.h"

namespace tools::selftest {

namespace {

std::string Format(const char* format, double a, double b = 0.0, double c = 0.0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

std::string FrequencyText(double hz) {
  return hz >= 1000.0 ? Format("%.4g kHz", hz / 1000.0) : Format("%.4g Hz", hz);
}

// How much of its limit a deviation uses: 0 on the goal, 1 on the limit.
double ShareOfLimit(double deviationDb, const measure::slmcheck::Limits& limits) {
  if (deviationDb >= 0.0) return limits.upperDb > 0.0 ? deviationDb / limits.upperDb : (deviationDb > 0 ? 1e9 : 0);
  return limits.lowerDb < 0.0 ? deviationDb / limits.lowerDb : 1e9;
}

std::string LimitText(const measure::slmcheck::Limits& limits) {
  if (limits.lowerDb < -1e8) return Format("-inf..%+.1f dB", limits.upperDb);
  return Format("%+.1f..%+.1f dB", limits.lowerDb, limits.upperDb);
}

CheckLine WeightingLine(const std::vector<measure::slmcheck::WeightingRow>& rows, bool a) {
  CheckLine line;
  line.pass = true;
  double worstShare = -1.0;
  for (const auto& row : rows) {
    const double deviation = a ? row.measuredADb - row.analyticADb : row.measuredCDb - row.analyticCDb;
    line.pass = line.pass && (a ? row.APasses() : row.CPasses());
    const double share = ShareOfLimit(deviation, row.limits);
    if (share > worstShare) {
      worstShare = share;
      line.figure = Format("worst %+.2f dB at ", deviation) + FrequencyText(row.nominalHz);
      line.tolerance = LimitText(row.limits) + " there (class 1)";
    }
  }
  line.check = std::string(a ? "A" : "C") + Format(" weighting, %g sines 10 Hz - 20 kHz", double(rows.size()));
  return line;
}

}  // namespace

std::vector<CheckLine> CheckSoundLevelMeter() {
  namespace sc = measure::slmcheck;
  std::vector<CheckLine> lines;
  const std::vector<sc::WeightingRow> rows = sc::MeasureFrequencyWeightings();
  lines.push_back(WeightingLine(rows, true));
  lines.push_back(WeightingLine(rows, false));

  // Decay rates of F and S after a steady 4 kHz sine stops.
  CheckLine decay;
  decay.check = "time weighting F and S, decay after a 4 kHz sine";
  decay.pass = true;
  std::string figures, limits;
  for (const sc::DecayRow& row : sc::MeasureDecayRates()) {
    if (row.limits.lowerDb == 0 && row.limits.upperDb == 0) continue;  // no requirement
    decay.pass = decay.pass && row.Passes();
    if (!figures.empty()) figures += ", ";
    if (!limits.empty()) limits += ", ";
    figures += std::string(row.weighting) + Format(" %.2f dB/s", row.measuredDbPerS);
    limits += std::string(row.weighting) + Format(" %.1f %+.1f/%+.1f dB/s", row.goalDbPerS, row.limits.lowerDb,
                                                  row.limits.upperDb);
  }
  decay.figure = figures;
  decay.tolerance = limits;
  lines.push_back(decay);

  // Tonebursts: LAFmax, LASmax and LAE against the steady level.
  CheckLine bursts;
  bursts.pass = true;
  double worstShare = -1.0;
  int count = 0;
  for (const sc::ToneburstRow& row : sc::MeasureTonebursts()) {
    ++count;
    bursts.pass = bursts.pass && row.Passes();
    for (double measured : {row.minDb, row.maxDb}) {
      const double deviation = measured - row.goalDb;
      const double share = ShareOfLimit(deviation, row.limits);
      if (share > worstShare) {
        worstShare = share;
        bursts.figure = Format("worst %+.2f dB (", deviation) + std::string(1, row.quantity) +
                        Format(", %g ms burst)", row.durationMs);
        bursts.tolerance = LimitText(row.limits) + " there (class 1)";
      }
    }
  }
  bursts.check = Format("4 kHz tonebursts 1000 - 0.25 ms, %g responses F/S/E", count);
  lines.push_back(bursts);
  return lines;
}

std::vector<CheckLine> CheckBandFilters() {
  using namespace apps::rm61;
  std::vector<CheckLine> lines;
  // Stage s runs at 64000 / 2^s Hz; its octave band is centred at
  // 16 kHz / 2^s. Stages 0..9 span 16 kHz down to 31.25 Hz.
  struct Group {
    const char* name;
    int bandsPerOctave;
    std::vector<int> ks;
  };
  const Group groups[] = {{"1/1", 1, {kOctaveBand}}, {"1/3", 3, {kFirstThird, kFirstThird + 1, kFirstThird + 2}}};
  for (const Group& group : groups) {
    CheckLine line;
    line.pass = true;
    double leastMargin = 1e9;
    int bands = 0;
    double lowHz = 1e9, highHz = 0;
    for (int stage = 0; stage <= 9; ++stage) {
      for (int k : group.ks) {
        const int band = stage * kBandsPerStage + k;
        const BandCheck check = CheckBand(band, group.bandsPerOctave);
        ++bands;
        lowHz = std::min(lowHz, check.centreHz);
        highHz = std::max(highHz, check.centreHz);
        line.pass = line.pass && check.pass;
        for (const FilterPoint& p : check.points) {
          if (!p.measured) continue;
          const double margin = std::min(p.attenuationDb - p.minDb, p.maxDb - p.attenuationDb);
          if (margin < leastMargin) {
            leastMargin = margin;
            line.figure = Format("least margin %.2f dB (", margin) + FrequencyText(std::round(check.centreHz * 10) / 10) +
                          Format(" band at f/fm %.4f: %.2f dB)", p.ratio, p.attenuationDb);
            line.tolerance = std::isinf(p.maxDb) ? Format(">= %.1f dB there (class 1 mask)", p.minDb)
                                                 : Format("%.1f..%.1f dB there (class 1 mask)", p.minDb, p.maxDb);
          }
        }
      }
    }
    line.check = std::string(group.name) + Format("-octave bands, %g bands ", bands) + FrequencyText(std::round(lowHz)) +
                 " - " + FrequencyText(std::round(highHz)) + ", 17 points each";
    lines.push_back(line);
  }
  return lines;
}

std::vector<CheckLine> CheckSti(const Settings& settings) {
  std::vector<CheckLine> lines;
  // Noise of the signal's own spectrum at snrDb gives every band the
  // modulation transfer m = 1 / (1 + 10^(-snrDb / 10)); with every band
  // alike the male weights give STI = TI = (snrDb + 15) / 30.
  constexpr double kSeconds = 12.0;
  for (double m : {0.9, 0.5, 0.2}) {
    measure::StipaOptions options;
    options.levelDb = -20.0;
    options.snrDb = 10.0 * std::log10(m / (1.0 - m));
    options.lineCarriers = true;  // no fluctuation of their own: the detector's error alone
    measure::StipaGenerator generator(options);
    apps::spekta::StiDetect detect;
    detect.SetCalibration(68.0f);
    detect.SetLevelCorrections(false);  // the formula has no masking or threshold
    const int block = 6400;
    std::vector<float> x(block);
    std::vector<int16_t> samples(block);
    for (int64_t done = 0; done < static_cast<int64_t>(kSeconds * 64000); done += block) {
      generator.Generate(x.data(), block);
      for (int i = 0; i < block; ++i) {
        samples[i] = static_cast<int16_t>(std::clamp(std::nearbyint(x[i] * 32767.0), -32768.0, 32767.0));
      }
      detect.Process(samples.data(), block);
    }
    const double sti = detect.ComputeSti(0);
    const double truth = std::clamp((options.snrDb + 15.0) / 30.0, 0.0, 1.0) + settings.stiTruthOffset;
    constexpr double kTolerance = 0.02;
    CheckLine line;
    line.check = Format("STI of a STIPA signal, m = %.1f in every band, %g s", m, kSeconds);
    line.figure = Format("%.3f (truth %.3f, %+.3f)", sti, truth, sti - truth);
    line.tolerance = Format("+-%.2f", kTolerance);
    line.pass = std::fabs(sti - truth) <= kTolerance;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace tools::selftest
