#include "measure/rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

namespace measure {

namespace {
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
// The step, in input frames, at which the constructor samples how much the
// engine holds back; the latency adds the output of one step to the largest
// hold seen, which covers the frames between samples.
constexpr size_t kProbeFrames = 16;

soxr_t Engine(void* p) { return static_cast<soxr_t>(p); }

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// floor(n * p / q) for n >= 0 without overflow (p, q below 2^20).
int64_t Scale(int64_t n, int64_t p, int64_t q) { return n / q * p + n % q * p / q; }
}  // namespace

RateConverter::RateConverter(int inputRateHz, int channels, int outputRateHz, Quality quality)
    : inRateHz_(inputRateHz), outRateHz_(outputRateHz), channels_(channels), quality_(quality) {
  if (inputRateHz < kMinRateHz || inputRateHz > kMaxRateHz || outputRateHz < kMinRateHz ||
      outputRateHz > kMaxRateHz) {
    error_ = "sample rates must lie between " + std::to_string(kMinRateHz) + " and " + std::to_string(kMaxRateHz) +
             " Hz (asked to convert " + std::to_string(inputRateHz) + " Hz to " + std::to_string(outputRateHz) +
             " Hz)";
    return;
  }
  if (channels < 1 || channels > 64) {
    error_ = "the converter takes 1 to 64 channels, not " + std::to_string(channels);
    return;
  }
  const int64_t g = std::gcd<int64_t>(inputRateHz, outputRateHz);
  q_ = inputRateHz / g;
  p_ = outputRateHz / g;
  if (inputRateHz == outputRateHz) {
    passThrough_ = true;
    return;
  }

  soxr_error_t err = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(quality == Quality::kVeryHigh ? SOXR_VHQ : SOXR_HQ, 0);
  const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  soxr_t engine = soxr_create(inputRateHz, outputRateHz, static_cast<unsigned>(channels), &err, &io, &q, &rt);
  if (!engine || err) {
    if (engine) soxr_delete(engine);
    error_ = std::string("the rate converter could not start: ") + soxr_strerror(err);
    return;
  }
  engine_ = engine;

  // Room for the engine's bursts while the hold is measured; everything is
  // thrown away meanwhile.
  const int64_t chunkOut = CeilDiv(static_cast<int64_t>(kChunkFrames) * p_, q_) + 1;
  heldCapacity_ = static_cast<size_t>(8 * chunkOut + 65536);
  held_.assign(heldCapacity_ * static_cast<size_t>(channels_), 0.0f);
  silence_.assign(kChunkFrames * static_cast<size_t>(channels_), 0.0f);
  discard_ = kNever;

  // Silence in whole chunks first, so that the engine's buffers grow to
  // their working size, then in small steps to find the largest hold.
  int64_t maxHold = 0;
  auto probe = [&](size_t step, int64_t frames) {
    for (int64_t fed = 0; fed < frames; fed += static_cast<int64_t>(step)) {
      Feed(silence_.data(), step);
      heldCount_ = 0;
      maxHold = std::max(maxHold, EngineDueFor(engineIn_) - engineOut_);
    }
  };
  probe(kChunkFrames, 32 * static_cast<int64_t>(kChunkFrames));
  probe(kProbeFrames, std::max<int64_t>(8192, 4 * CeilDiv(maxHold * q_, p_)));
  latency_ = maxHold + CeilDiv(static_cast<int64_t>(kProbeFrames) * p_, q_) + 1;
  flushFrames_ = 2 * CeilDiv(latency_ * q_, p_) + static_cast<int64_t>(kChunkFrames);

  // Working room: what is held back, one burst of the engine (at most the
  // largest hold and a chunk's output) and slack so that the held frames
  // move to the front of the buffer only now and then.
  heldCapacity_ = static_cast<size_t>(4 * (latency_ + chunkOut) + 256);
  held_.assign(heldCapacity_ * static_cast<size_t>(channels_), 0.0f);
  Realign(flushFrames_);
}

RateConverter::~RateConverter() {
  if (engine_) soxr_delete(Engine(engine_));
}

int64_t RateConverter::DueFor(int64_t inputFrames) const {
  return Scale(inputFrames, p_, q_);
}

int64_t RateConverter::EngineDueFor(int64_t engineInput) const {
  return Scale(engineInput, p_, q_);
}

size_t RateConverter::MaxOutputFrames(size_t inputFrames) const {
  if (passThrough_) return inputFrames;
  return static_cast<size_t>(Scale(static_cast<int64_t>(inputFrames), p_, q_)) + 1;
}

void RateConverter::Feed(const float* in, size_t n) {
  const size_t ch = static_cast<size_t>(channels_);
  size_t tail = heldStart_ + heldCount_;
  // Keeps room for the engine's largest burst at the end of the buffer.
  if (heldStart_ > 0 && heldCapacity_ - tail < heldCapacity_ / 2) {
    std::memmove(held_.data(), held_.data() + heldStart_ * ch, heldCount_ * ch * sizeof(float));
    heldStart_ = 0;
    tail = heldCount_;
  }
  size_t taken = 0;
  while (taken < n) {
    size_t idone = 0, odone = 0;
    soxr_process(Engine(engine_), in + taken * ch, n - taken, &idone, held_.data() + tail * ch,
                 heldCapacity_ - tail, &odone);
    taken += idone;
    engineIn_ += static_cast<int64_t>(idone);
    engineOut_ += static_cast<int64_t>(odone);
    // The first discard_ frames given are thrown away.
    const size_t drop = static_cast<size_t>(std::min<int64_t>(discard_, static_cast<int64_t>(odone)));
    if (discard_ != kNever) discard_ -= static_cast<int64_t>(drop);
    const size_t keep = odone - drop;
    if (keep > 0 && drop > 0) {
      std::memmove(held_.data() + tail * ch, held_.data() + (tail + drop) * ch, keep * ch * sizeof(float));
    }
    heldCount_ += keep;
    tail += keep;
    if (idone == 0 && odone == 0) break;  // the engine took nothing: never seen, but no endless loop
  }
}

void RateConverter::Realign(int64_t minFrames) {
  discard_ = kNever;
  int64_t fed = 0;
  while (fed < minFrames || engineIn_ % q_ != 0) {
    int64_t n = static_cast<int64_t>(kChunkFrames);
    if (fed >= minFrames) n = std::min<int64_t>(n, q_ - engineIn_ % q_);
    Feed(silence_.data(), static_cast<size_t>(n));
    heldCount_ = 0;
    heldStart_ = 0;
    fed += n;
  }
  base_ = engineIn_;
  discard_ = EngineDueFor(base_) - engineOut_;
  heldCount_ = 0;
  heldStart_ = 0;
  inFrames_ = 0;
  outFrames_ = 0;
  drained_ = false;
}

size_t RateConverter::Deliver(float* out, int64_t upTo) {
  const int64_t due = upTo - outFrames_;
  if (due <= 0 || heldCount_ == 0) return 0;
  const size_t n = static_cast<size_t>(std::min<int64_t>(due, static_cast<int64_t>(heldCount_)));
  const size_t ch = static_cast<size_t>(channels_);
  std::memcpy(out, held_.data() + heldStart_ * ch, n * ch * sizeof(float));
  heldStart_ += n;
  heldCount_ -= n;
  if (heldCount_ == 0) heldStart_ = 0;
  outFrames_ += static_cast<int64_t>(n);
  return n;
}

size_t RateConverter::Process(const float* in, size_t frames, float* out) {
  if (!Ok() || drained_) return 0;
  const size_t ch = static_cast<size_t>(channels_);
  if (passThrough_) {
    if (frames > 0) std::memcpy(out, in, frames * ch * sizeof(float));
    inFrames_ += static_cast<int64_t>(frames);
    outFrames_ += static_cast<int64_t>(frames);
    return frames;
  }
  // Never more than the caller made room for, even should the engine
  // have fallen behind before.
  const int64_t limit = outFrames_ + static_cast<int64_t>(MaxOutputFrames(frames));
  size_t written = 0;
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(kChunkFrames, frames - done);
    Feed(in + done * ch, n);
    done += n;
    inFrames_ += static_cast<int64_t>(n);
    written += Deliver(out + written * ch, std::min(limit, DueFor(inFrames_) - latency_));
  }
  return written;
}

size_t RateConverter::Drain(float* out) {
  if (!Ok() || drained_) return 0;
  drained_ = true;
  if (passThrough_) return 0;
  const int64_t end = DueFor(inFrames_);
  // Silence pushes the held-back frames out of the filter.
  for (int64_t fed = 0; outFrames_ + static_cast<int64_t>(heldCount_) < end && fed <= flushFrames_;
       fed += static_cast<int64_t>(kChunkFrames)) {
    Feed(silence_.data(), kChunkFrames);
  }
  return Deliver(out, end);
}

void RateConverter::Reset() {
  if (!Ok()) return;
  if (passThrough_) {
    inFrames_ = outFrames_ = 0;
    drained_ = false;
    return;
  }
  Realign(flushFrames_);
}

}  // namespace measure
