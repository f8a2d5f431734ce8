/*
 * Plays the recorder's working file by letting CSoundOut pull buffers through the static Fill
 * callback. FillBuffer reads straight from the recorder's descriptor with pread at position_,
 * between the header and the end_ captured at start. lock_ serialises start and stop, while
 * runLock_ and runChanged_ hold the fill thread while paused; stop_ releases that wait. position_
 * is atomic because Seek on the caller's thread and FillBuffer on the device's thread both move
 * it. The recorder is told that playback is active, so it refuses to record and leaves its meters
 * to MeterPlayed.
 */
#include "apps/capto/player.h"

#include <unistd.h>

#include <algorithm>

namespace capto {

CPlayer::CPlayer(CRecorder& recorder, client::Prompts& prompts, ui::soundout::CSoundOut::DeviceFactory factory)
    : recorder_(recorder), prompts_(prompts), out_(kPlayFrames, std::move(factory)) {
  // this is the callback context, so the destructor stops playback before out_ can call back into
  // a dead object. Device error messages are dropped; a failed start is reported through
  // kPlaybackFailed instead.
  out_.SetFillCallback(&CPlayer::Fill, this);
  out_.SetErrorSink([](const std::string&, const std::string&) {});
}

CPlayer::~CPlayer() { StopPlayback(); }

bool CPlayer::StartPlayback() {
  std::lock_guard<std::mutex> lock(lock_);
  if (recorder_.IsRecording() || recorder_.IsWriting() || !recorder_.HasWorkingFile()) return false;
  // A restart stops the previous run and waits without limit for the device to close before the
  // position is reset.
  if (active_.load()) {
    stop_ = true;
    runChanged_.notify_all();
    out_.Stop();
    out_.WaitClosed(-1);
  }
  // What is played starts with clear clip flags; the meters of playback
  // set only the under and over counters.
  recorder_.ClearStickyClip();
  blockAlign_ = 2 * recorder_.Channels();
  // end_ is a snapshot of the write position; nothing written later is played.
  end_ = recorder_.WritePosition();
  position_ = kHeaderBytes;
  stop_ = false;
  paused_ = false;
  recorder_.SetPlaybackActive(true);
  active_ = true;
  const ui::soundout::WaveFormat format =
      ui::soundout::PcmFormat(kSampleRate, static_cast<uint16_t>(recorder_.Channels()));
  if (!out_.Start(&format)) {
    active_ = false;
    recorder_.SetPlaybackActive(false);
    prompts_.Message(kPlaybackFailed, kCaption);
    return false;
  }
  return true;
}

void CPlayer::StopPlayback() {
  std::lock_guard<std::mutex> lock(lock_);
  // stop_ is set and notified before out_.Stop, so a fill callback parked in the pause wait wakes
  // and hands back an empty buffer.
  stop_ = true;
  runChanged_.notify_all();
  out_.Stop();
  out_.WaitClosed(10000);
  active_ = false;
  paused_ = false;
  recorder_.SetPlaybackActive(false);
}

// No lock is needed: the next FillBuffer checks the flag before waiting.
void CPlayer::PausePlayback() { paused_ = true; }

void CPlayer::ResumePlayback() {
  {
    std::lock_guard<std::mutex> lock(runLock_);
    paused_ = false;
  }
  runChanged_.notify_all();
}

bool CPlayer::IsPlaying() {
  // An active flag with the device neither playing nor open means the end of the data was reached.
  if (active_.load() && !out_.Playing() && !out_.DeviceOpen()) {
    // Played to its end: the player closed the device by itself.
    std::lock_guard<std::mutex> lock(lock_);
    active_ = false;
    recorder_.SetPlaybackActive(false);
  }
  return active_.load();
}

void CPlayer::Seek(int x, int left, int width) {
  if (width <= 0) return;
  x = std::clamp(x, left, left + width);
  // For example, stereo (blockAlign 4) with end_ = 1076 + 40000 holds 10000 frames. A tap 30 px
  // into a 120 px bar gives 2500 frames, so position 1076 + 10000.
  const uint64_t frames = (end_ - kHeaderBytes) / blockAlign_;
  position_ = kHeaderBytes + blockAlign_ * (frames * static_cast<uint64_t>(x - left) / static_cast<uint64_t>(width));
}

void CPlayer::Fill(ui::soundout::CBuffer* buffer, void* self) { static_cast<CPlayer*>(self)->FillBuffer(buffer); }

void CPlayer::FillBuffer(ui::soundout::CBuffer* buffer) {
  {
    std::unique_lock<std::mutex> lock(runLock_);
    // Holds the device's fill thread while paused; a stop also releases it.
    runChanged_.wait(lock, [this] { return !paused_.load() || stop_.load(); });
  }
  const uint64_t position = position_.load();
  if (stop_.load() || position >= end_) {
    buffer->length = 0;
    return;
  }
  // The last buffer is shorter when fewer bytes remain than the buffer holds.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer->length, end_ - position));
  const ssize_t got = ::pread(recorder_.FileDescriptor(), buffer->data, want, static_cast<off_t>(position));
  if (got <= 0) {
    // A read error ends playback.
    position_ = end_;
    buffer->length = 0;
    return;
  }
  buffer->length = static_cast<size_t>(got);
  // A seek made while this buffer was read wins: the next buffer starts
  // where the user put the position.
  uint64_t expected = position;
  // Advances only if no Seek changed position_ during the read.
  position_.compare_exchange_strong(expected, position + static_cast<uint64_t>(got));
  // Meters the frames actually read (bytes / blockAlign).
  recorder_.MeterPlayed(reinterpret_cast<const int16_t*>(buffer->data), buffer->length / blockAlign_);
}

}  // namespace capto
