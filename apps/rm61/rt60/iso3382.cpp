// Least-squares decay times, clarity and definition of a band decay.
#include "apps/rm61/rt60/iso3382.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace apps::rm61 {

namespace {

// Fits level (dB) against time over the samples from the first below
// topDb to the first below bottomDb (relative to the level at 0); returns
// 60 / -slope in seconds and the correlation, or 0 when the decay does not
// reach bottomDb.
double FitDecay(const std::vector<double>& levelDb, const std::vector<double>& integral,
                double noise, double rateHz, double topDb, double bottomDb, double& correlation) {
  correlation = 0.0;
  size_t first = levelDb.size(), last = levelDb.size();
  for (size_t i = 0; i < levelDb.size(); ++i) {
    if (first == levelDb.size() && levelDb[i] <= topDb) first = i;
    if (levelDb[i] <= bottomDb) {
      last = i;
      break;
    }
  }
  if (first >= levelDb.size() || last >= levelDb.size() || last <= first + 1) return 0.0;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  const double count = static_cast<double>(last - first + 1);
  for (size_t i = first; i <= last; ++i) {
    const double x = static_cast<double>(i - first) / rateHz;
    const double y = levelDb[i];
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  }
  const double vx = sxx - sx * sx / count;
  const double vy = syy - sy * sy / count;
  const double cxy = sxy - sx * sy / count;
  if (vx <= 0 || cxy >= 0) return 0.0;
  const double slope = cxy / vx;  // dB per second
  correlation = vy > 0 ? cxy / std::sqrt(vx * vy) : -1.0;
  const double seconds = -60.0 / slope;
  // The bottom of the range must lie 10 dB above the background: the
  // energy there, the integral over the time constant, against 10 z.
  const double tau = seconds / (6.0 * std::log(10.0)) * rateHz;  // samples
  if (noise > 0 && integral[last] / tau < 10.0 * noise) {
    correlation = 0.0;
    return 0.0;
  }
  return seconds;
}

}  // namespace

Iso3382Figures ComputeIso3382(const float* energy, size_t count, double rateHz) {
  Iso3382Figures f;
  if (count < 10) return f;
  const size_t tail = count / 5;
  const size_t body = count - tail;
  double noise = 0.0;
  for (size_t i = body; i < count; ++i) noise += energy[i];
  noise /= static_cast<double>(tail);
  double peak = 0.0;
  for (size_t i = 0; i < body; ++i) peak = std::max(peak, static_cast<double>(energy[i]));
  if (peak <= 0) return f;
  f.rangeDb = noise > 0 ? 10.0 * std::log10(peak / noise) : 200.0;
  while (f.onset < body && energy[f.onset] < 0.01 * peak) ++f.onset;

  // Backward integral from the onset on, noise subtracted.
  std::vector<double> integral(body - f.onset + 1, 0.0);
  for (size_t i = body; i-- > f.onset;) {
    integral[i - f.onset] = integral[i - f.onset + 1] + (static_cast<double>(energy[i]) - noise);
  }
  const double total = integral[0];
  if (total <= 0) return f;
  std::vector<double> levelDb(integral.size() - 1);
  for (size_t i = 0; i < levelDb.size(); ++i) {
    levelDb[i] = integral[i] > 0 ? 10.0 * std::log10(integral[i] / total) : -300.0;
  }
  f.t20S = FitDecay(levelDb, integral, noise, rateHz, -5.0, -25.0, f.r20);
  f.t30S = FitDecay(levelDb, integral, noise, rateHz, -5.0, -35.0, f.r30);
  f.edtS = FitDecay(levelDb, integral, noise, rateHz, 0.0, -10.0, f.rEdt);

  auto early = [&](double seconds) {
    const size_t k = std::min(levelDb.size(), static_cast<size_t>(std::lround(seconds * rateHz)));
    return total - integral[k];
  };
  const double e50 = early(0.050), e80 = early(0.080);
  if (total - e50 > 0 && e50 > 0) f.c50Db = 10.0 * std::log10(e50 / (total - e50));
  if (total - e80 > 0 && e80 > 0) f.c80Db = 10.0 * std::log10(e80 / (total - e80));
  f.d50 = std::clamp(e50 / total, 0.0, 1.0);
  return f;
}

}  // namespace apps::rm61
