// Playback of the recorder's working file through the suite's sound output
// (64000 Hz, the file's channel count, 0.1 s buffers of 6400 frames), with
// pause, resume, seeking and meters of what is played.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "apps/capto/recorder.h"
#include "client/prompts.h"
#include "ui/soundout/sound_out.h"

namespace capto {

constexpr int kPlayFrames = 6400;
constexpr const char* kPlaybackFailed = "Could not initialize playback.";

class CPlayer {
 public:
  // factory: the sound device (default: RM61_SOUND's backend).
  CPlayer(CRecorder& recorder, client::Prompts& prompts, ui::soundout::CSoundOut::DeviceFactory factory = nullptr);
  ~CPlayer();
  CPlayer(const CPlayer&) = delete;
  CPlayer& operator=(const CPlayer&) = delete;

  // From the start of the samples; nothing while recording or without a
  // working file holding samples. False (with the message) when no device
  // opens.
  bool StartPlayback();
  // Ends playback at once, paused or not, and waits for the device to close.
  void StopPlayback();
  void PausePlayback();
  void ResumePlayback();
  bool IsPaused() const { return paused_.load(); }
  // True from Start until the end of the data or Stop.
  bool IsPlaying();
  // A tap at x on a bar from left, width pixels wide: the position moves to
  // that fraction of the recording (whole frames).
  void Seek(int x, int left, int width);
  // Byte offset in the file of the next frame to play (1076 = the start).
  uint64_t Position() const { return position_.load(); }
  uint64_t End() const { return end_; }

 private:
  static void Fill(ui::soundout::CBuffer* buffer, void* self);
  void FillBuffer(ui::soundout::CBuffer* buffer);

  CRecorder& recorder_;
  client::Prompts& prompts_;
  ui::soundout::CSoundOut out_;
  std::mutex lock_;  // playback lock: start and stop
  std::mutex runLock_;
  std::condition_variable runChanged_;
  std::atomic<bool> paused_{false};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> position_{kHeaderBytes};
  uint64_t end_ = kHeaderBytes;
  int blockAlign_ = 2;
  std::atomic<bool> active_{false};
};

}  // namespace capto
