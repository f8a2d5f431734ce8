// Frozen copy of the engine as it was before the speed work: the benchmarks
// measure the current engine against it in the same run.
// The analyser's broadband meter on the shared sound level meter.
#include "bench/baseline/broadband_meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "bench/baseline/slm.h"

namespace baseline {
using namespace apps::rm61;

namespace {

constexpr float kOffsetDb = 60.0F;

void CopyLevels(const baseline::SLM::Result& r, int base, NetworkLevels& out) {
  using S = baseline::SLM;
  out.peakMaxDb = r[base + S::kPeak];
  out.impulseDb = r[base + S::kImpulse];
  out.fastDb = r[base + S::kFast];
  out.slowDb = r[base + S::kSlow];
  out.leqDb = r[base + S::kLeq];
  out.leqBlockDb = r[base + S::kLeqInterval];
  out.peakBlockDb = r[base + S::kPeakInterval];
  out.impulseMaxDb = r[base + S::kImpulseMax];
  out.fastMaxDb = r[base + S::kFastMax];
  out.slowMaxDb = r[base + S::kSlowMax];
}

// Two meters on one signal: the first takes the signal as it is (A, C,
// overload, dose); the second takes it through the 10 Hz high-pass, and its
// unweighted set is the flat network.
class SlmBroadbandMeter : public BroadbandMeter {
 public:
  SlmBroadbandMeter() {
    weighted_.SetOffset(kOffsetDb);
    flat_.SetOffset(kOffsetDb);
    highPass_ = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 10.0 / 64000.0));
  }

  void ProcessChunk(const float* samples, int count) override {
    // The meters take whole 640-sample blocks; shorter pieces are gathered.
    while (count > 0) {
      const int take = std::min(count, baseline::SLM::kBlockSamples - pending_);
      std::copy(samples, samples + take, block_ + pending_);
      pending_ += take;
      samples += take;
      count -= take;
      if (pending_ == baseline::SLM::kBlockSamples) RunBlock();
    }
  }

  void Publish(ResultRecord& record) override {
    // The meter needs one block per result; without one the last result
    // stands.
    if (blocksSinceResult_ > 0) {
      weighted_.TakeResult(weightedResult_);
      flat_.TakeResult(flatResult_);
      blocksSinceResult_ = 0;
      haveResult_ = true;
    }
    if (!haveResult_) return;
    using S = baseline::SLM;
    record.overload = S::ClipFlag(weightedResult_.data());
    CopyLevels(weightedResult_, S::kWordA, record.a);
    CopyLevels(weightedResult_, S::kWordC, record.c);
    CopyLevels(flatResult_, S::kWordZ, record.flat);
    record.dose.averageDb = weightedResult_[S::kWordLavg];
    record.dose.dosePercent = weightedResult_[S::kWordDose];
    record.dose.projectedDosePercent = weightedResult_[S::kWordProjectedDose];
    record.dose.exposurePa2h = weightedResult_[S::kWordExposure];
  }

  void Reset() override {
    weighted_.Reset();
    flat_.Reset();
    blocksSinceResult_ = 0;
    haveResult_ = false;
  }

 private:
  void RunBlock() {
    weighted_.ProcessBlock(block_);
    for (int i = 0; i < baseline::SLM::kBlockSamples; ++i) {
      const float h = block_[i] - hpState_;
      hpState_ += highPass_ * h;
      block_[i] = h;
    }
    flat_.ProcessBlock(block_);
    pending_ = 0;
    ++blocksSinceResult_;
  }

  baseline::SLM weighted_;
  baseline::SLM flat_;
  float highPass_ = 0.0F;
  float hpState_ = 0.0F;
  float block_[baseline::SLM::kBlockSamples] = {};
  int pending_ = 0;
  int blocksSinceResult_ = 0;
  bool haveResult_ = false;
  baseline::SLM::Result weightedResult_{};
  baseline::SLM::Result flatResult_{};
};

}  // namespace

std::unique_ptr<BroadbandMeter> MakeBroadbandMeter() { return std::make_unique<SlmBroadbandMeter>(); }

}  // namespace baseline
