/*
 * Runs two threads around one working file. The capture thread reads 2048-frame blocks from the
 * jacket, filters and meters them, and while recording copies them into fixed pool buffers queued
 * for the writer. The writer drains that queue into a staging buffer, flushes it with pwrite at
 * diskEnd_, and writes the final header once recording has stopped and the queue is empty.
 * recLock_ guards recording state and poolLock_ guards the pool and queue; where both are held,
 * recLock_ is taken first. finished_ is set when no recording is in flight, and StopRecording
 * waits on it. File operations run on the caller's thread and stop any recording first.
 */
#include "apps/capto/recorder.h"
#include "measure/denormals.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>


namespace capto {
namespace {

// Messages use \r\n line breaks, and reasons from strerror are appended to them.
constexpr const char* kOpenFailed = "Could not open the file for the following reason:\r\n\r\n";
constexpr const char* kIncompatible = "Could not open the file because it is not a compatible WAV file.";
constexpr const char* kInputChanged =
    "The input used to record this file is not the currently selected input.  The current input has been "
    "changed to:\n\n";
constexpr const char* kReadError = "Error reading/creating the file:\r\n\r\n";
constexpr const char* kCreateFailed = "Could not create the file.";
constexpr const char* kEraseError = "Error erasing the file:\r\n\r\n";
constexpr const char* kEraseQuestion = "Are you sure you want to erase the current recording?";
constexpr const char* kNotOpen = "File not open.";
constexpr const char* kSaveFailed = "Could not save the file due to the following reason:\r\n\r\n";
constexpr const char* kBudgetReached =
    "The recording has stopped: the file has reached the space available to it on the disk.";
constexpr const char* kWriteFailed =
    "The recording has stopped because it could not be written to the disk:\r\n\r\n";
constexpr const char* kWriteKept = "\r\n\r\nThe file keeps every sample that reached the disk.";
constexpr const char* kTrailingData =
    "This file holds other data after its recording and cannot be recorded into.  Create a new file to "
    "record.";

// Only builds with SSE enable flush-to-zero; elsewhere this does nothing.
void FlushDenormalsToZero() {
#if defined(__SSE__)
  measure::EnableFlushToZero();
#endif
}

// Retries on EINTR. A zero-byte write is reported as ENOSPC so callers have a reason to show.
// written counts progress even on failure, which FlushStaging relies on.
bool WriteAll(int fd, const uint8_t* data, size_t size, uint64_t offset, size_t& written) {
  written = 0;
  while (written < size) {
    const ssize_t n = ::pwrite(fd, data + written, size - written, static_cast<off_t>(offset + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// End of file ends the loop with success and got < size; callers compare got themselves.
bool ReadAll(int fd, uint8_t* data, size_t size, uint64_t offset, size_t& got) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

// True when the bytes at offset look like the start of a RIFF chunk (four
// printable characters and a size that fits the file).
bool LooksLikeChunk(int fd, uint64_t offset, uint64_t fileSize) {
  // For example, an 8-byte chunk head at 1000 with size 20 fits a 1028-byte file exactly (1000 + 8
  // + 20).
  if (offset + 8 > fileSize) return false;
  uint8_t b[8];
  size_t got = 0;
  if (!ReadAll(fd, b, 8, offset, got) || got != 8) return false;
  for (int i = 0; i < 4; ++i)
    if (b[i] < 0x20 || b[i] > 0x7E) return false;
  return offset + 8 + ReadU32(b + 4) <= fileSize;
}

// Peak hold: a louder peak takes over at once, otherwise the level falls by 1/16 of the gap. For
// example, held 32000 with peak 0 gives 30000.
unsigned Held(unsigned held, unsigned peak) { return peak > held ? peak : held - ((held - peak) >> 4); }

// 0 maps to -200 dB as a floor instead of -infinity.
double LevelDb(unsigned held) { return held == 0 ? -200.0 : 20.0 * std::log10(held / 32767.0); }

}  // namespace

int JacketTypeOf(int input) {
  if (input >= 2 && input <= 4) return 1;
  if (input == 6 || input == 7) return 2;
  return 0;
}

CRecorder::CRecorder(client::jacket::CJacket& jacket, client::Prompts& prompts, RecorderOptions options)
    : jacket_(jacket), prompts_(prompts), options_(std::move(options)) {
  // Every buffer starts on the free stack. finished_ starts set because nothing is in flight, so a
  // waiting StopRecording returns at once.
  pool_.resize(kPoolBuffers);
  for (int i = 0; i < kPoolBuffers; ++i) free_[i] = static_cast<uint16_t>(i);
  freeCount_ = kPoolBuffers;
  staging_.resize(kStagingBytes);
  finished_.Set();
  header_ = BuildHeader(0);
}

CRecorder::~CRecorder() { Shutdown(); }

bool CRecorder::Start() {
  // Running threads make a second call a no-op.
  if (capture_.joinable()) return true;
  captureStop_ = false;
  writerStop_ = false;
  // If either thread cannot be created, Shutdown joins whichever did start.
  try {
    writer_ = std::thread(&CRecorder::WriterMain, this);
    capture_ = std::thread(&CRecorder::CaptureMain, this);
  } catch (const std::system_error&) {
    Shutdown();
    return false;
  }
  return true;
}

// The file is closed first because closing stops recording, and that needs the writer alive to
// finalise and set finished_. Capture is joined before the writer so nothing is queued after the
// writer exits. dataQueued_ wakes the writer from its wait.
void CRecorder::Shutdown() {
  CloseWorkingFile();
  captureStop_ = true;
  if (capture_.joinable()) capture_.join();
  writerStop_ = true;
  dataQueued_.Set();
  if (writer_.joinable()) writer_.join();
}

uint64_t CRecorder::FreeBudget(const std::string& path) const {
  uint64_t freeBytes = 0;
  if (options_.freeSpace) {
    freeBytes = options_.freeSpace(path);
  } else {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) == 0) freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  }
  // 90% of the free space, divided first: 1000005 bytes gives 100000 × 9 = 900000.
  return freeBytes / 10 * 9;
}

int CRecorder::Channels() const { return channels_.load(); }

void CRecorder::SelectInput(int input) {
  input_ = input;
  // With a file open, the channel count follows the file rather than the selection.
  if (fd_ < 0) channels_ = ChannelsOf(input);
}

uint64_t CRecorder::QueuedBytes() const {
  std::lock_guard<std::mutex> lock(poolLock_);
  return queuedBytes_;
}

uint64_t CRecorder::Frames() const {
  // Counts queued bytes not yet written as well. For example, stereo with writePos 1076 + 8192 and
  // 4096 queued gives 12288 / 4 = 3072 frames.
  return (QueuedBytes() + writePos_.load() - kHeaderBytes) / (2u * Channels());
}

Meter CRecorder::GetMeter() const {
  Meter m;
  m.heldA = heldA_.load();
  m.heldB = heldB_.load();
  m.levelDbA = LevelDb(m.heldA);
  m.levelDbB = LevelDb(m.heldB);
  return m;
}

// Read-and-clear, so each under or over event is reported once.
void CRecorder::TakeIndicators(int& under, int& over) {
  std::lock_guard<std::mutex> lock(indicatorLock_);
  under = under_;
  over = over_;
  under_ = over_ = 0;
}

void CRecorder::SetHighPassCorner(int hz) {
  if (hz == 40 || hz == 80 || hz == 120) {
    filterA_.SetCorner(hz);
    filterB_.SetCorner(hz);
    corner_ = hz;
  } else {
    // Any corner but 40, 80 or 120 turns filtering off.
    corner_ = 0;  // the filters keep their coefficient and states
  }
}

// ---------------------------------------------------------------- files

bool CRecorder::WriteHeader() {
  size_t written = 0;
  return WriteAll(fd_, header_.data(), header_.size(), 0, written);
}

// Returns false after showing a message in every failure case.
bool CRecorder::OpenWorkingFile(const std::string& path, bool existing) {
  CloseWorkingFile();
  const int fd = existing ? ::open(path.c_str(), O_RDWR | O_CLOEXEC)
                          : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // The non-blocking exclusive flock makes the open fail while another process holds a lock on the
  // file.
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    prompts_.Message(kOpenFailed + reason, kCaption);
    return false;
  }
  fd_ = fd;
  path_ = path;
  trailing_ = false;
  if (!existing) {
    header_ = BuildHeader(input_);
    // The new file is truncated only after the lock is held, rather than with O_TRUNC at open.
    if (::ftruncate(fd_, 0) != 0 || !WriteHeader()) {
      CloseFile();
      prompts_.Message(kCreateFailed, kCaption);
      return false;
    }
    channels_ = ChannelsOf(input_);
    writePos_ = kHeaderBytes;
    diskEnd_ = kHeaderBytes;
    const uint64_t freeBudget = FreeBudget(path);
    // The header is already on disk, so it is taken out of the free budget, and the file stays
    // within kMaxFileBytes.
    budget_ = std::min(freeBudget > kHeaderBytes ? freeBudget - kHeaderBytes : 0, kMaxFileBytes - kHeaderBytes);
    return true;
  }

  Header h{};
  size_t got = 0;
  if (!ReadAll(fd_, h.data(), h.size(), 0, got)) {
    const std::string reason = std::strerror(errno);
    CloseFile();
    prompts_.Message(kReadError + reason, kCaption);
    return false;
  }
  HeaderInfo info;
  if (!ParseHeader(h.data(), got, info)) {
    CloseFile();
    prompts_.Message(kIncompatible, kCaption);
    return false;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const std::string reason = std::strerror(errno);
    CloseFile();
    prompts_.Message(kReadError + reason, kCaption);
    return false;
  }
  header_ = h;
  const int blockAlign = info.channels * 2;
  SetInput(header_, info.input);  // block align and byte rate follow the channels
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  uint64_t dataEnd = kHeaderBytes + static_cast<uint64_t>(info.dataBytes);
  // RIFF chunks are padded to even length, so a chunk after odd-sized data starts one byte later.
  const bool chunksAfter = fileSize > dataEnd && info.riffBytes == fileSize - 8 && info.dataBytes > 0 &&
                           LooksLikeChunk(fd_, dataEnd + (info.dataBytes & 1), fileSize);
  bool rewrite = false;
  if (chunksAfter) {
    // Another program's chunks follow the samples: keep them as they are.
    trailing_ = true;
  } else if (fileSize != dataEnd) {
    // A recording that was never finalised (or a header that claims more
    // than the file holds): the samples are what the file holds, up to its
    // last whole frame.
    uint64_t samples = fileSize > kHeaderBytes ? fileSize - kHeaderBytes : 0;
    // For example, mono with 1001 bytes after the header keeps 1000. The file is truncated to 1076
    // + 1000 and the header is rewritten to match.
    samples = std::min(samples, kMaxFileBytes - kHeaderBytes);
    samples -= samples % blockAlign;
    dataEnd = kHeaderBytes + samples;
    rewrite = true;
  }
  writePos_ = dataEnd;
  diskEnd_ = dataEnd;
  channels_ = info.channels;
  if (rewrite) {
    SetSizes(header_, dataEnd);
    if (::ftruncate(fd_, static_cast<off_t>(dataEnd)) != 0 || !WriteHeader()) {
      const std::string reason = std::strerror(errno);
      CloseFile();
      prompts_.Message(kReadError + reason, kCaption);
      return false;
    }
  }
  // The data already in the file counts against kMaxFileBytes.
  budget_ = std::min(FreeBudget(path), kMaxFileBytes - dataEnd);
  // The file's input wins: the module is switched and the user is told.
  if (info.input != input_) {
    input_ = info.input;
    jacket_.SetInput(JacketTypeOf(info.input), 1);
    prompts_.Message(kInputChanged + InputName(info.input), kCaption);
  }
  return true;
}

// Does not stop recording; callers that may be recording use CloseWorkingFile.
void CRecorder::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  trailing_ = false;
}

void CRecorder::CloseWorkingFile() {
  StopRecording(true);
  CloseFile();
}

bool CRecorder::EraseRecording() {
  // Refused while recording or writing, before the user is asked anything.
  if (fd_ < 0 || recording_.load() || IsWriting()) return false;
  if (!prompts_.Question(kEraseQuestion, kCaption)) return false;
  StopRecording(true);
  header_ = BuildHeader(input_);
  // On any failure the file is closed, since its contents are no longer known.
  if (::ftruncate(fd_, 0) != 0 || ::fsync(fd_) != 0 || !WriteHeader()) {
    const std::string reason = std::strerror(errno);
    CloseFile();
    prompts_.Message(kEraseError + reason, kCaption);
    return false;
  }
  channels_ = ChannelsOf(input_);
  writePos_ = kHeaderBytes;
  diskEnd_ = kHeaderBytes;
  trailing_ = false;
  const uint64_t freeBudget = FreeBudget(path_);
  budget_ = std::min(freeBudget > kHeaderBytes ? freeBudget - kHeaderBytes : 0, kMaxFileBytes - kHeaderBytes);
  return true;
}

bool CRecorder::SaveWorkingFileAs(const std::string& path) {
  if (fd_ < 0) {
    prompts_.Message(kNotOpen, kCaption);
    return false;
  }
  StopRecording(true);
  // The copy goes to a temporary file beside the target and takes the
  // target's name only when complete, so a failed copy leaves nothing
  // half-written under that name.
  const std::string temp = path + ".part";
  // O_TRUNC clears a .part file left by an earlier attempt.
  int out = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto fail = [&](int err) {
    if (out >= 0) ::close(out);
    ::unlink(temp.c_str());
    prompts_.Message(kSaveFailed + std::string(std::strerror(err)), kCaption);
    return false;
  };
  if (out < 0) return fail(errno);
  struct stat st {};
  // The copy goes byte for byte up to st_size at the same offsets, so trailing chunks are kept.
  if (::fstat(fd_, &st) != 0) return fail(errno);
  std::array<uint8_t, 16384> piece{};
  uint64_t offset = 0;
  const uint64_t end = static_cast<uint64_t>(st.st_size);
  while (offset < end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), end - offset));
    size_t got = 0, written = 0;
    if (!ReadAll(fd_, piece.data(), want, offset, got)) return fail(errno);
    if (got != want) return fail(EIO);
    if (!WriteAll(out, piece.data(), got, offset, written)) return fail(errno);
    offset += got;
  }
  if (::fsync(out) != 0) return fail(errno);
  if (::close(out) != 0) {
    out = -1;
    return fail(errno);
  }
  out = -1;
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // The saved copy becomes the working file; the old file stays as it was.
  CloseFile();
  return OpenWorkingFile(path, true);
}

bool CRecorder::NeedsChannelQuestion(int input) const {
  // Asked only when a file with samples would change its channel count.
  return fd_ >= 0 && ChannelsOf(input) != Channels() && writePos_.load() != kHeaderBytes;
}

// Cancel leaves everything as it was. Otherwise the file is closed, and Yes also asks the caller
// for a new file. When no question is needed, an open file keeps recording with its header's input
// rewritten.
CRecorder::InputChange CRecorder::ChangeInput(int input, Answer answer) {
  if (input < 0 || input >= kInputCount) return InputChange::Abandoned;
  InputChange result = InputChange::Changed;
  if (NeedsChannelQuestion(input)) {
    if (answer == Answer::Cancel) return InputChange::Abandoned;
    CloseWorkingFile();
    if (answer == Answer::Yes) result = InputChange::NewFileWanted;
  }
  input_ = input;
  if (fd_ < 0) channels_ = ChannelsOf(input);
  if (fd_ >= 0) {
    StopRecording(true);
    SetInput(header_, input);
    channels_ = ChannelsOf(input);
    if (!WriteHeader()) {
      const std::string reason = std::strerror(errno);
      CloseFile();
      prompts_.Message(kReadError + reason, kCaption);
    }
  }
  return result;
}

// ---------------------------------------------------------------- recording

void CRecorder::StartRecording(bool fresh) {
  // Does nothing without a file or during playback.
  if (fd_ < 0 || playbackActive_.load()) return;
  if (trailing_) {
    prompts_.Message(kTrailingData, kCaption);
    return;
  }
  std::lock_guard<std::mutex> lock(recLock_);
  // Reset before recording_ is set, so a waiting StopRecording blocks until the writer finalises
  // this run.
  finished_.Reset();
  // A fresh run clears the peaks and sticky clip flags; a resumed run keeps them.
  if (fresh) {
    sticky_ = 0;
    peakA_ = 0;
    peakB_ = 0;
    failedOnce_ = false;
  }
  budgetReached_ = false;
  stoppedByItself_ = false;
  stopRequest_ = false;
  recording_ = true;
}

void CRecorder::StopRecording(bool wait) {
  {
    std::lock_guard<std::mutex> lock(recLock_);
    // Only the first request is timed, for the grace period.
    if (recording_ && !stopRequest_) {
      stopRequest_ = true;
      stopRequestedAt_ = std::chrono::steady_clock::now();
    }
  }
  if (!wait) return;
  // If capture takes the request within the grace time, the writer finishes normally. Otherwise
  // the recording is ended here, and both paths then wait for Finalise without limit.
  if (!finished_.Wait(options_.stopGraceMs)) {
    // No block came to take the request (the module is away): finish the
    // recording here with what has been queued so far.
    std::lock_guard<std::mutex> lock(recLock_);
    if (recording_) {
      recording_ = false;
      stopRequest_ = false;
      dataQueued_.Set();
    }
  }
  finished_.Wait(-1);
  sticky_ = 0;
}

unsigned CRecorder::MeterBlock(const int16_t* a, const int16_t* b) {
  const bool stereo = Channels() == 2;
  unsigned heldA = heldA_.load(), heldB = heldB_.load();
  unsigned flags = 0;
  // A 2048-frame block gives 8 pieces of 256 frames. Flag 1 (under) means a peak ≤ 4 and flag 2
  // (over) means a peak > 31999. B sets flags only in stereo, although its held level is always
  // tracked.
  for (int piece = 0; piece < kBlockFrames; piece += 256) {
    unsigned peakA = 0, peakB = 0;
    for (int i = piece; i < piece + 256; ++i) {
      peakA = std::max<unsigned>(peakA, static_cast<unsigned>(std::abs(static_cast<int>(a[i]))));
      peakB = std::max<unsigned>(peakB, static_cast<unsigned>(std::abs(static_cast<int>(b[i]))));
    }
    heldA = Held(heldA, peakA);
    heldB = Held(heldB, peakB);
    if (peakA <= 4) flags |= 1;
    if (peakA > 31999) flags |= 2;
    if (stereo && peakB <= 4) flags |= 1;
    if (stereo && peakB > 31999) flags |= 2;
  }
  heldA_ = heldA;
  heldB_ = heldB;
  if (flags) {
    std::lock_guard<std::mutex> lock(indicatorLock_);
    if (flags & 1) under_ = 1;
    if (flags & 2) over_ = 1;
  }
  return flags;
}

// Frames are interleaved. In mono, f[0] feeds both A and B. The last piece may be shorter than
// 256.
void CRecorder::MeterPlayed(const int16_t* frames, size_t count) {
  const bool stereo = Channels() == 2;
  unsigned heldA = heldA_.load(), heldB = heldB_.load();
  unsigned flags = 0;
  for (size_t piece = 0; piece < count; piece += 256) {
    unsigned peakA = 0, peakB = 0;
    for (size_t i = piece; i < std::min(count, piece + 256); ++i) {
      const int16_t* f = frames + i * (stereo ? 2 : 1);
      peakA = std::max<unsigned>(peakA, static_cast<unsigned>(std::abs(static_cast<int>(f[0]))));
      peakB = std::max<unsigned>(peakB, static_cast<unsigned>(std::abs(static_cast<int>(f[stereo ? 1 : 0]))));
    }
    heldA = Held(heldA, peakA);
    heldB = Held(heldB, peakB);
    if (peakA <= 4 || (stereo && peakB <= 4)) flags |= 1;
    if (peakA > 31999 || (stereo && peakB > 31999)) flags |= 2;
  }
  heldA_ = heldA;
  heldB_ = heldB;
  if (flags) {
    std::lock_guard<std::mutex> lock(indicatorLock_);
    if (flags & 1) under_ = 1;
    if (flags & 2) over_ = 1;
  }
}

// Filtering runs whether or not recording, so the filter state stays continuous. Metering is
// skipped during playback so that MeterPlayed owns the meters.
void CRecorder::ProcessBlock(int16_t* a, int16_t* b) {
  if (corner_.load() != 0) {
    filterA_.Filter(a, a, kBlockFrames);
    filterB_.Filter(b, b, kBlockFrames);
  }
  const unsigned flags = playbackActive_.load() ? 0u : MeterBlock(a, b);
  blocksSeen_.fetch_add(1);
  std::lock_guard<std::mutex> lock(recLock_);
  if (recording_) {
    sticky_ |= flags;
    const int channels = Channels();
    const uint64_t blockBytes = static_cast<uint64_t>(channels) * kBlockFrames * 2;
    std::unique_lock<std::mutex> pool(poolLock_);
    // Queued bytes are counted because budget_ falls only when the writer stages them. A stereo
    // block is 2 × 2048 × 2 = 8192 bytes.
    if (budget_.load() < queuedBytes_ + blockBytes) {
      budgetReached_ = true;
      stoppedByItself_ = true;
      stopRequest_ = true;
    } else {
      int peakA = 0, peakB = 0;
      for (int i = 0; i < kBlockFrames; ++i) {
        peakA = std::max(peakA, std::abs(static_cast<int>(a[i])));
        peakB = std::max(peakB, std::abs(static_cast<int>(b[i])));
      }
      peakA_ = std::max(peakA_.load(), peakA);
      if (channels == 2) peakB_ = std::max(peakB_.load(), peakB);
      // Each buffer holds kBufferSamples samples either way: one whole mono block, or half a
      // stereo block interleaved.
      const int buffers = channels;  // mono: one buffer; stereo: two of 1024 frames
      for (int n = 0; n < buffers; ++n) {
        // A full pool means the writer is behind. In stereo, the first half of the block may
        // already be queued when recording stops.
        if (freeCount_ == 0) {
          stoppedByItself_ = true;
          stopRequest_ = true;
          break;
        }
        Buffer& buf = pool_[free_[--freeCount_]];
        const uint16_t index = static_cast<uint16_t>(&buf - pool_.data());
        if (channels == 1) {
          std::copy(a, a + kBlockFrames, buf.samples.begin());
        } else {
          const int first = n * (kBlockFrames / 2);
          for (int i = 0; i < kBlockFrames / 2; ++i) {
            buf.samples[2 * i] = a[first + i];
            buf.samples[2 * i + 1] = b[first + i];
          }
        }
        buf.count = kBufferSamples;
        // A ring over the pool's indices: it cannot overflow because only kPoolBuffers buffers
        // exist.
        queue_[(queueHead_ + queueCount_) % kPoolBuffers] = index;
        ++queueCount_;
        queuedBytes_ += kBufferSamples * 2;
        dataQueued_.Set();
      }
      const uint64_t limit = frameLimit_.load();
      // Checked per block, so the run can pass the limit by up to one block. For example, a limit
      // of 1000 frames stops after 2048.
      if (limit != 0 && (writePos_.load() - kHeaderBytes + queuedBytes_) / (2u * channels) >= limit)
        stopRequest_ = true;
    }
  }
  // Every stop request (StopRecording, budget, pool or limit) takes effect here, after this block
  // has been queued.
  if (stopRequest_) {
    stopRequest_ = false;
    recording_ = false;
    dataQueued_.Set();
  }
}

void CRecorder::CaptureMain() {
  FlushDenormalsToZero();
  jacket_.SetStreaming(false, true, true, kBlockFrames, 0);
  while (!captureStop_.load()) {
    // The 50 ms timeout lets the loop see captureStop_ and end stalled stops.
    if (!jacket_.BlockReady().Wait(50)) {
      CompleteStalledStop();
      continue;
    }
    if (captureStop_.load()) break;
    // A short read is handled like a missing block.
    if (jacket_.Read(blockA_.data(), blockB_.data(), kBlockFrames * 2) != kBlockFrames * 2) {
      CompleteStalledStop();
      continue;
    }
    ProcessBlock(blockA_.data(), blockB_.data());
  }
}

void CRecorder::CompleteStalledStop() {
  // Blocks come every 32 ms while the module streams, so a request older
  // than the grace time means none is coming: the writer finalises what it
  // has, and the file is complete without waiting for the module.
  std::lock_guard<std::mutex> lock(recLock_);
  if (!recording_ || !stopRequest_) return;
  // Measured from the first request, so repeated StopRecording calls do not extend it.
  if (std::chrono::steady_clock::now() - stopRequestedAt_ < std::chrono::milliseconds(options_.stopGraceMs)) return;
  stopRequest_ = false;
  recording_ = false;
  dataQueued_.Set();
}

// ---------------------------------------------------------------- writer

bool CRecorder::FlushStaging() {
  // On a partial write, the bytes that reached the disk still advance diskEnd_. The rest moves to
  // the front of the staging buffer, and errno is kept for the message.
  size_t written = 0;
  const bool ok = WriteAll(fd_, staging_.data(), stagingFill_, diskEnd_, written);
  if (!ok) writeErrno_ = errno;
  diskEnd_ += written;
  if (written < stagingFill_) std::memmove(staging_.data(), staging_.data() + written, stagingFill_ - written);
  stagingFill_ -= written;
  return ok;
}

void CRecorder::WriterMain() {
  while (!writerStop_.load()) {
    // Wakes every 100 ms to see writerStop_.
    if (!dataQueued_.Wait(100)) continue;
    if (writerStop_.load()) break;
    WriterPass();
  }
}

// Buffers are popped under poolLock_ and copied outside it. budget_ and writePos_ advance when
// bytes are staged, not when they are flushed.
void CRecorder::WriterPass() {
  for (;;) {
    int index = -1;
    {
      std::lock_guard<std::mutex> lock(poolLock_);
      if (queueCount_ > 0) {
        index = queue_[queueHead_];
        queueHead_ = (queueHead_ + 1) % kPoolBuffers;
        --queueCount_;
        queuedBytes_ -= static_cast<uint64_t>(pool_[index].count) * 2;
      }
    }
    if (index < 0) break;
    Buffer& buf = pool_[index];
    const size_t bytes = static_cast<size_t>(buf.count) * 2;
    if (!writeFailed_.load()) {
      // Flushes only when the next buffer does not fit. After a failure, the remaining buffers are
      // still drained and freed, but their samples are dropped.
      if (stagingFill_ + bytes > staging_.size() && !FlushStaging()) {
        writeFailed_ = true;
        failedOnce_ = true;
        std::lock_guard<std::mutex> lock(recLock_);
        if (recording_) {
          recording_ = false;
          stoppedByItself_ = true;
        }
      }
      if (!writeFailed_.load()) {
        std::memcpy(staging_.data() + stagingFill_, buf.samples.data(), bytes);
        stagingFill_ += bytes;
        // Saturates at zero.
        budget_ -= std::min<uint64_t>(budget_.load(), bytes);
        writePos_ += bytes;
      }
    }
    std::lock_guard<std::mutex> lock(poolLock_);
    free_[freeCount_++] = static_cast<uint16_t>(index);
  }
  // recording_ and the queue are checked under recLock_, which ProcessBlock holds while queuing,
  // so no block can arrive between this check and Finalise.
  std::lock_guard<std::mutex> lock(recLock_);
  {
    std::lock_guard<std::mutex> pool(poolLock_);
    if (recording_ || queueCount_ > 0) return;
  }
  dataQueued_.Reset();
  Finalise();
}

void CRecorder::Finalise() {
  // The remaining staged bytes go to disk first.
  if (stagingFill_ > 0 && !FlushStaging()) {
    writeFailed_ = true;
    failedOnce_ = true;
  }
  const bool failed = writeFailed_.load();
  if (failed) {
    // The header describes what reached the disk, up to its last whole
    // frame; what the staging buffer still held is lost.
    const uint64_t align = 2u * Channels();
    // Cuts back to the last whole frame. For example, stereo with 10002 bytes after the header
    // keeps 10000.
    uint64_t end = diskEnd_ - (diskEnd_ - kHeaderBytes) % align;
    if (::ftruncate(fd_, static_cast<off_t>(end)) != 0) end = diskEnd_ - (diskEnd_ - kHeaderBytes) % align;
    diskEnd_ = end;
    writePos_ = end;
    stagingFill_ = 0;
  }
  SetSizes(header_, writePos_.load());
  if (!WriteHeader() && !failed) {
    writeErrno_ = errno;
    failedOnce_ = true;
  }
  // Cleared here so the next run starts without it.
  const bool budget = budgetReached_.exchange(false);
  writeFailed_ = false;
  // finished_ is set before any message is shown, so a waiting StopRecording does not depend on
  // the prompt.
  finished_.Set();
  if (failed) {
    prompts_.Message(kWriteFailed + std::string(std::strerror(writeErrno_)) + kWriteKept, kCaption);
  } else if (budget) {
    prompts_.Message(kBudgetReached, kCaption);
  }
}

}  // namespace capto
