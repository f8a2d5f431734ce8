// LNStats: level histogram and its percentiles.
#include "measure/lnstats.h"

#include <algorithm>
#include <cmath>

namespace measure {

void LNStats::Reset(float baseDb) {
  baseDb_ = baseDb;
  Reset();
}

void LNStats::Reset() {
  count_ = 0;
  bins_.fill(0);
}

void LNStats::Add(float levelDb) {
  // Truncation toward zero puts levels up to 0.15 dB below the base in bin 0.
  const float scaled = (levelDb - baseDb_ + 0.05f) * 10.0f;
  if (!(scaled > -1.0f)) return;  // below the histogram (or not a number)
  const int index = scaled >= static_cast<float>(kBins) ? kBins - 1 : static_cast<int>(scaled);
  ++count_;
  ++bins_[std::min(index, kBins - 1)];
}

float LNStats::Percentile(float percent) const {
  if (count_ < 2) return baseDb_;
  double position = static_cast<double>(count_) * percent / 100.0;
  if (!(position >= 0.0)) position = 0.0;  // negative or not a number
  const int64_t b = std::min(static_cast<int64_t>(std::min(position, 1e18)), int64_t{count_} - 1);
  int64_t sum = 0;
  for (int i = kBins - 1; i >= 0; --i) {
    sum += bins_[i];
    if (sum > b) return baseDb_ + static_cast<float>(i) / 10.0f;
  }
  return baseDb_;
}

}  // namespace measure
