// The band engine's broadband meter as of commit 48e23b7, frozen with the reference engine.
#include "apps/rm61/reference/broadband_meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "measure/reference/slm.h"

namespace apps::rm61::reference {

namespace {

constexpr float kOffsetDb = 60.0F;

void CopyLevels(const measure::reference::SLM::Result& r, int base, NetworkLevels& out) {
  using S = measure::reference::SLM;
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

class SlmBroadbandMeter : public BroadbandMeter {
 public:
  SlmBroadbandMeter() {
    weighted_.SetOffset(kOffsetDb);
    flat_.SetOffset(kOffsetDb);
    highPass_ = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 10.0 / 64000.0));
  }

  void ProcessChunk(const float* samples, int count) override {
    while (count > 0) {
      const int take = std::min(count, measure::reference::SLM::kBlockSamples - pending_);
      std::copy(samples, samples + take, block_ + pending_);
      pending_ += take;
      samples += take;
      count -= take;
      if (pending_ == measure::reference::SLM::kBlockSamples) RunBlock();
    }
  }

  void Publish(ResultRecord& record) override {
    if (blocksSinceResult_ > 0) {
      weighted_.TakeResult(weightedResult_);
      flat_.TakeResult(flatResult_);
      blocksSinceResult_ = 0;
      haveResult_ = true;
    }
    if (!haveResult_) return;
    using S = measure::reference::SLM;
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
    for (int i = 0; i < measure::reference::SLM::kBlockSamples; ++i) {
      const float h = block_[i] - hpState_;
      hpState_ += highPass_ * h;
      block_[i] = h;
    }
    flat_.ProcessBlock(block_);
    pending_ = 0;
    ++blocksSinceResult_;
  }

  measure::reference::SLM weighted_;
  measure::reference::SLM flat_;
  float highPass_ = 0.0F;
  float hpState_ = 0.0F;
  float block_[measure::reference::SLM::kBlockSamples] = {};
  int pending_ = 0;
  int blocksSinceResult_ = 0;
  bool haveResult_ = false;
  measure::reference::SLM::Result weightedResult_{};
  measure::reference::SLM::Result flatResult_{};
};

}  // namespace

std::unique_ptr<BroadbandMeter> MakeBroadbandMeter() { return std::make_unique<SlmBroadbandMeter>(); }

}  // namespace apps::rm61::reference
