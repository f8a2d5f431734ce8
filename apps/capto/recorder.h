// The recording engine: the working WAV file, the capture thread that reads
// 2048-frame blocks from the jacket, high-pass filters and meters them and
// queues them in a pool of 256 buffers, and the writer thread that gathers
// them in a 1 MB staging buffer, writes it out and finalises the header
// whenever recording stops. No Qt: the window and the headless recorder
// both drive it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/capto/high_pass.h"
#include "apps/capto/wav_header.h"
#include "client/jacket/event.h"
#include "client/jacket/jacket.h"
#include "client/prompts.h"

namespace capto {

constexpr int kBlockFrames = 2048;
constexpr int kPoolBuffers = 256;
constexpr int kBufferSamples = 2048;
constexpr int kStagingBytes = 1048576;
constexpr const char* kCaption = "Capto";

// Capto's input number 0..7 to the jacket's input type: 2, 3 and 4 → 1,
// 6 and 7 → 2, others → 0.
int JacketTypeOf(int input);

struct RecorderOptions {
  // Bytes free to the user on the file system holding path; the default
  // asks statvfs. Tests shrink it to reach the budget.
  std::function<uint64_t(const std::string& path)> freeSpace;
  // How long a stop request waits for the capture thread to take it with
  // the next block; after that (no block comes while the module is away)
  // the recording is completed with what has been queued so far, whether
  // the caller waits for it or not.
  int stopGraceMs = 200;
};

// Levels of the meters, as the view reads them.
struct Meter {
  double levelDbA = -200.0;
  double levelDbB = -200.0;
  unsigned heldA = 0;
  unsigned heldB = 0;
};

class CRecorder {
 public:
  CRecorder(client::jacket::CJacket& jacket, client::Prompts& prompts, RecorderOptions options = {});
  ~CRecorder();
  CRecorder(const CRecorder&) = delete;
  CRecorder& operator=(const CRecorder&) = delete;

  // Starts the capture and writer threads (streaming 16-bit, both
  // channels, 2048-sample blocks). False when a thread cannot start.
  bool Start();
  // Stops recording (finalising), closes the file, ends both threads.
  void Shutdown();

  // The selected input 0..7; the engine does not send it to the jacket.
  // Without a working file the channel count follows it (the meters show
  // and flag channel B for the stereo input).
  void SelectInput(int input);
  int Input() const { return input_; }

  // Opens an existing file (existing true) or creates a new one; messages
  // go through the prompts. A file that was never finalised is recovered up
  // to its last whole frame; chunks after the data are kept.
  bool OpenWorkingFile(const std::string& path, bool existing);
  void CloseWorkingFile();
  bool HasWorkingFile() const { return fd_ >= 0; }
  const std::string& WorkingPath() const { return path_; }

  void StartRecording(bool fresh);
  // Stops the recording with the block that brings the file to at least
  // frames frames (the headless time limit); 0 for no limit.
  void SetFrameLimit(uint64_t frames) { frameLimit_ = frames; }
  void StopRecording(bool wait);
  bool IsRecording() const { return recording_.load(); }
  // True while a recording is being written out (recording flag clear, the
  // header not yet finalised).
  bool IsWriting() const { return !recording_.load() && !finished_.IsSet(); }

  bool EraseRecording();
  bool SaveWorkingFileAs(const std::string& path);

  // An input change with a file open; Answer is what the user said to the
  // channel-count question (asked only when NeedsChannelQuestion).
  enum class Answer { Yes, No, Cancel };
  enum class InputChange { Changed, Abandoned, NewFileWanted };
  bool NeedsChannelQuestion(int input) const;
  InputChange ChangeInput(int input, Answer answer = Answer::Yes);

  // 0 for none, else 40, 80 or 120 Hz.
  void SetHighPassCorner(int hz);
  int HighPassCorner() const { return corner_.load(); }

  int Channels() const;
  uint64_t WritePosition() const { return writePos_.load(); }
  uint64_t Budget() const { return budget_.load(); }
  uint64_t QueuedBytes() const;
  // Frames on disk or queued.
  uint64_t Frames() const;
  Meter GetMeter() const;
  // Under and over counters: read and cleared.
  void TakeIndicators(int& under, int& over);
  unsigned StickyClip() const { return sticky_.load(); }
  // The user has seen the clip flags (the indicator was tapped).
  void ClearStickyClip() { sticky_ = 0; }
  // Largest absolute sample per channel since the last fresh start.
  int PeakA() const { return peakA_.load(); }
  int PeakB() const { return peakB_.load(); }
  // Set when the last recording stopped by itself (budget used up, buffers
  // exhausted, disk error).
  bool StoppedByItself() const { return stoppedByItself_.load(); }
  // Set when writing the last recording failed (the disk filled up).
  bool WriteFailed() const { return failedOnce_.load(); }

  // Playback (CPlayer) marks itself: recording cannot start and the capture
  // leaves the meters to it while it runs.
  void SetPlaybackActive(bool active) { playbackActive_ = active; }
  bool PlaybackActive() const { return playbackActive_.load(); }
  // The working file for playback to read (-1 without one).
  int FileDescriptor() const { return fd_; }
  // Meters frames of what is played, in pieces of 256 frames.
  void MeterPlayed(const int16_t* frames, size_t count);

  // Capture blocks processed since Start (recording or not).
  uint64_t BlocksSeen() const { return blocksSeen_.load(); }

  // Feeds one capture block as the capture thread would (tests and the
  // bench drive the engine without a jacket through it).
  void ProcessBlock(int16_t* blockA, int16_t* blockB);

 private:
  struct Buffer {
    uint16_t count = 0;
    std::array<int16_t, kBufferSamples> samples{};
  };

  void CaptureMain();
  // Completes a stop request that no block has taken within the grace time.
  void CompleteStalledStop();
  void WriterMain();
  void WriterPass();
  bool FlushStaging();
  void Finalise();
  void CloseFile();
  uint64_t FreeBudget(const std::string& path) const;
  bool WriteHeader();
  unsigned MeterBlock(const int16_t* a, const int16_t* b);

  client::jacket::CJacket& jacket_;
  client::Prompts& prompts_;
  RecorderOptions options_;

  std::atomic<int> input_{0};
  std::atomic<int> corner_{0};
  CHighPass filterA_, filterB_;

  // Working file (user-interface thread, and the writer while recording).
  int fd_ = -1;
  std::string path_;
  Header header_{};
  std::atomic<int> channels_{1};
  std::atomic<uint64_t> writePos_{kHeaderBytes};
  std::atomic<uint64_t> budget_{0};
  uint64_t diskEnd_ = kHeaderBytes;  // bytes of samples actually on disk (writer)

  // Recording lock: flags, sticky clip, queue.
  mutable std::mutex recLock_;
  std::atomic<bool> recording_{false};
  bool stopRequest_ = false;
  std::chrono::steady_clock::time_point stopRequestedAt_{};
  std::atomic<unsigned> sticky_{0};
  std::atomic<bool> budgetReached_{false};
  std::atomic<bool> stoppedByItself_{false};
  std::atomic<uint64_t> frameLimit_{0};
  std::atomic<uint64_t> blocksSeen_{0};
  std::atomic<bool> playbackActive_{false};

  // Buffer pool: free list and queue as rings of indices.
  mutable std::mutex poolLock_;
  std::vector<Buffer> pool_;
  std::array<uint16_t, kPoolBuffers> free_{};
  int freeCount_ = 0;
  std::array<uint16_t, kPoolBuffers> queue_{};
  int queueHead_ = 0;
  int queueCount_ = 0;
  uint64_t queuedBytes_ = 0;

  std::vector<uint8_t> staging_;
  size_t stagingFill_ = 0;
  std::atomic<bool> writeFailed_{false};
  std::atomic<bool> failedOnce_{false};
  bool trailing_ = false;  // another program's chunks follow the samples
  int writeErrno_ = 0;

  client::jacket::Event dataQueued_{client::jacket::Event::Mode::ManualReset};
  client::jacket::Event finished_{client::jacket::Event::Mode::ManualReset};
  std::atomic<bool> captureStop_{false};
  std::atomic<bool> writerStop_{false};
  std::thread capture_;
  std::thread writer_;

  // Meters.
  mutable std::mutex indicatorLock_;
  std::atomic<unsigned> heldA_{0}, heldB_{0};
  std::atomic<int> peakA_{0}, peakB_{0};
  int under_ = 0, over_ = 0;

  std::array<int16_t, kBlockFrames> blockA_{};
  std::array<int16_t, kBlockFrames> blockB_{};
};

}  // namespace capto
