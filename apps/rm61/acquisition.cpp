// The analyser's acquisition-and-analysis loop.
#include "apps/rm61/acquisition.h"

#include "apps/rm61/gain_ranging.h"
#include "measure/denormals.h"

namespace apps::rm61 {

Acquisition::Acquisition(std::unique_ptr<BroadbandMeter> meter, Clock& clock, GainControl* gainControl)
    : clock_(clock),
      gainControl_(gainControl),
      engine_(std::move(meter)),
      ch1_(kBlockFrames, 0.0F),
      ch2_(kBlockFrames, 0.0F) {}

Acquisition::~Acquisition() { Stop(); }

void Acquisition::SetSource(BlockSource* source) {
  std::lock_guard<std::mutex> guard(sourceLock_);
  source_ = source;
}

void Acquisition::SetGainDb(int gainDb) {
  if (gainDb != 0 && gainDb != 20 && gainDb != 40) return;
  gainDb_.store(gainDb);
  if (gainControl_ != nullptr) gainControl_->SetGain(gainDb);
  ring_.SetSettle(kSettleBlocks);
}

int Acquisition::SetGainFromScale(double minDb, double maxDb) {
  const int gain = GainForScale(inputType_.load(), minDb, maxDb);
  SetGainDb(gain);
  return gain;
}

bool Acquisition::RunOnce() {
  if (resetRequested_.exchange(false)) engine_.Reset();
  engine_.SetTwelfthOctave(twelfthOctave_.load());
  engine_.SetDecay(decay_.load());

  const int64_t startMs = clock_.NowMs();
  uint16_t status = 0;
  bool ok = false;
  bool haveSource = false;
  {
    std::lock_guard<std::mutex> guard(sourceLock_);
    haveSource = source_ != nullptr;
    if (haveSource) ok = source_->ReadBlock(ch1_.data(), ch2_.data(), status);
  }
  if (!ok) {
    if (haveSource) damagedBlocks_.fetch_add(1);
    ring_.StoreBlock(nullptr, nullptr);
    // A source that fails at once (no module, service gone) must not spin:
    // keep to one attempt per block time.
    const int64_t elapsedMs = clock_.NowMs() - startMs;
    if (elapsedMs < 50) clock_.SleepMs(static_cast<int>(50 - elapsedMs));
    return false;
  }
  ring_.StoreBlock(ch1_.data(), ch2_.data());
  if ((status & kModuleOverloadBits) != 0) moduleOverload_.store(true);
  if ((status & kFramesMissingBits) != 0) damagedBlocks_.fetch_add(1);
  // Range flags stay clear for the 30 blocks that follow a gain change.
  const bool settling = ring_.Settle() > 0;
  ring_.TickSettle();

  const int inputType = inputType_.load();
  const float* analysed = (inputType == 7 || inputType == 9) ? ch2_.data() : ch1_.data();
  for (int c = 0; c < kChunksPerBlock; ++c) {
    engine_.ProcessChunk(analysed + c * BandEngine::kChunkSamples, BandEngine::kChunkSamples);
  }
  engine_.Publish(working_);

  const bool clip = (status & kHardwareClipBits) != 0;
  if (clip) hardwareClip_.store(true);
  std::lock_guard<std::mutex> guard(resultLock_);
  published_ = working_;
  ++publishedCount_;
  if (settling) {
    overRange_ = false;
    underRange_ = false;
  } else {
    const bool loud = (inputType == 1 || inputType == 2) &&
                      calibrationDb_.load() + working_.a.slowDb - gainDb_.load() > kOverRangeDb;
    overRange_ = clip || loud;
    underRange_ = working_.a.impulseDb < kUnderRangeDb;
  }
  return true;
}

void Acquisition::Loop() {
  // The band filters and meter decay through subnormal floats on a silent
  // input; this thread measures with them flushed to zero.
  measure::EnableFlushToZero();
  while (!quit_.load()) RunOnce();
}

void Acquisition::Start() {
  if (thread_.joinable()) return;
  quit_.store(false);
  thread_ = std::thread([this] { Loop(); });
}

void Acquisition::Stop() {
  quit_.store(true);
  if (thread_.joinable()) thread_.join();
}

void Acquisition::CopyResult(ResultRecord& record, DisplayFlags& flags) {
  std::lock_guard<std::mutex> guard(resultLock_);
  record = published_;
  flags.overRange = overRange_;
  flags.underRange = underRange_;
}

int64_t Acquisition::Published() const {
  std::lock_guard<std::mutex> guard(resultLock_);
  return publishedCount_;
}

}  // namespace apps::rm61
