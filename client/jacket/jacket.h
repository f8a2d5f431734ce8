// The jacket: the device layer of the newer client programs. CJacket is the
// abstract device; CJacket61 implements it on one connection to the queue
// manager, with a reader thread that keeps the sample stream flowing into a
// SampleFifo (as 16- or 24-bit integers) and a status thread that watches
// the module's presence once a second.
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "client/jacket/event.h"
#include "client/jacket/sample_fifo.h"
#include "client/mertle.h"

namespace client::jacket {

// What a program shows when Open fails at start-up (and then ends).
constexpr const char* kInitFailedText = "Unable to initialize the RM-61.  Cannot continue.";

// The driver record of GetDriverInfo.
using DriverInfo = std::array<uint8_t, 52>;

// The two programs built on the jacket; they number the input types
// differently.
enum class JacketProgram { Spekta, Capto };

class CJacket {
 public:
  // Called with true when the module has become present and false when it
  // has gone, only on a change, from the jacket's status thread. A window
  // program hands it to its user-interface thread (a queued signal); a
  // headless one may act at once. The callback must not call
  // SetPresenceCallback.
  using PresenceCallback = std::function<void(bool present)>;

  virtual ~CJacket() = default;

  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsPresent() = 0;
  // Gains in dB: negative means -20, zero 0, positive +20; gainB equal to
  // INT_MIN takes gainA.
  virtual void SetGain(int gainA, int gainB = INT_MIN) = 0;
  // Input type 0..6 (others are ignored) and a tag byte kept with it.
  virtual void SetInput(int type, uint8_t tag) = 0;
  // The stream: 24-bit samples (int32) or 16-bit (int16), which channels,
  // the block size (threshold, samples per channel) at which the block-ready
  // event is set; wideSamples non-zero asks for 4-byte samples too.
  virtual void SetStreaming(bool use24Bit, bool channelA, bool channelB, int threshold,
                            int wideSamples) = 0;
  virtual int GetSampleRate() = 0;
  // Blocks until bytes of each streamed channel are read; 0 when ended by
  // Close or by a SetStreaming in the meantime.
  virtual int Read(void* bufferA, void* bufferB, int bytes) = 0;
  virtual bool GetBuildTag(std::string& text) = 0;
  virtual bool GetDriverInfo(DriverInfo& record) = 0;
  virtual bool ReadPage(int page, uint8_t data[32]) = 0;
  virtual bool WritePage(int page, const uint8_t data[32]) = 0;
  virtual bool GetVersionString(std::string& text) = 0;
  // Gaps in the stream since Open: replies that skipped frames (0x0100) or
  // followed a re-initialised module (0x0040), and samples the FIFO lost
  // because nobody read them in time. A measurement that saw this count
  // change did not see a continuous signal.
  virtual uint64_t Gaps() { return 0; }

  // Where presence changes go; an empty callback for none. Returns only when
  // no call of the previous callback is running.
  void SetPresenceCallback(PresenceCallback callback) {
    std::lock_guard<std::mutex> lock(presenceLock_);
    presence_ = std::move(callback);
  }
  // Set while the fill of the FIFO is at least the threshold.
  Event& BlockReady() { return blockReady_; }

  // The settings as last given (user-interface thread).
  int GainA() const { return gainA_; }
  int GainB() const { return gainB_; }
  int InputType() const { return inputType_; }
  uint8_t InputTag() const { return inputTag_; }

 protected:
  void NotifyPresence(bool present) {
    std::lock_guard<std::mutex> lock(presenceLock_);
    if (presence_) presence_(present);
  }

  int gainA_ = 0;
  int gainB_ = 0;
  int inputType_ = 0;
  uint8_t inputTag_ = 0;
  // Stream configuration: written by SetStreaming and read by the reader
  // thread, both under the configuration lock of the implementation.
  bool use24Bit_ = false;
  bool channelA_ = false;
  bool channelB_ = false;
  int threshold_ = 0;
  int wideSamples_ = 0;
  Event blockReady_{Event::Mode::ManualReset};

 private:
  std::mutex presenceLock_;
  PresenceCallback presence_;
};

struct JacketOptions {
  int port = 0;               // queue manager port; 0 takes RM61_PORT, else 3830
  int statusPollMs = 1000;    // Get Status period of the status thread
  int readerWaitMs = 250;     // the reader's wait for streaming and presence
  // Longest wait of each of the connection's polls (five per transfer).
  int pollTimeoutMs = 100;
  // Send input code 0x0984 (the second microphone input) for the type that
  // maps to it; false leaves the module's input as it was for that type.
  bool sendInput0984 = true;
};

class CJacket61 final : public CJacket {
 public:
  static constexpr int kSampleRate = 64000;
  static constexpr int kFramesPerExchange = 1000;
  static constexpr const char* kBuildTag = "2026-12-12 VT";

  explicit CJacket61(JacketProgram program, const JacketOptions& options = {});
  ~CJacket61() override;
  CJacket61(const CJacket61&) = delete;
  CJacket61& operator=(const CJacket61&) = delete;

  // Closes first; connects and starts the status thread (which polls the
  // module once before Open goes on) and the reader thread. False when the
  // service is not reachable or a thread cannot start.
  bool Open() override;
  // Stops both threads, interrupting an exchange in progress, and waits for
  // them; ends a Read in progress; turns the stream off (Set Channels 0, 0)
  // and closes the connection. Safe to call when closed.
  void Close() override;
  bool IsPresent() override { return present_.load(); }
  void SetGain(int gainA, int gainB = INT_MIN) override;
  void SetInput(int type, uint8_t tag) override;
  // Spekta streams channel A only: channelB is ignored there.
  void SetStreaming(bool use24Bit, bool channelA, bool channelB, int threshold, int wideSamples) override;
  int GetSampleRate() override { return kSampleRate; }
  int Read(void* bufferA, void* bufferB, int bytes) override;
  bool GetBuildTag(std::string& text) override;
  // 1.6.527: word 0x10006 at byte 8, 0x20F0000 at byte 12, zeros elsewhere.
  bool GetDriverInfo(DriverInfo& record) override;
  bool ReadPage(int page, uint8_t data[32]) override;
  // Spekta only; false in Capto, which has no page writes.
  bool WritePage(int page, const uint8_t data[32]) override;
  bool GetVersionString(std::string& text) override;
  uint64_t Gaps() override { return gaps_.load() + fifo_.Overwrites(); }
  // Frames thrown away after the gain and input were sent again to a
  // service connected anew (a restarted service starts with its own): the
  // module's FIFO may still hold about 147 ms taken with the service's.
  static constexpr int kFramesDiscardedAfterSetup = 12800;
  // Times the gain and input were sent again after a reconnection.
  uint64_t SetupsResent() const { return resent_.load(); }

  // The Set Input code of an input type (-1 for a type outside 0..6).
  static int32_t InputCode(JacketProgram program, int type);
  // The gain step of a gain in dB: 0 for 0 dB, 1 for +20, 2 for -20.
  static int GainStep(int gainDb);

  JacketProgram Program() const { return program_; }
  SampleFifo& Fifo() { return fifo_; }
  client::CMertle& Connection() { return mertle_; }

 private:
  void StatusMain();
  void ReaderMain();
  void ReaderPass();
  // On the reader thread: when the connection was made again since the
  // gain and input were sent, sends them again; true if it did (or tried).
  bool ResendSetupIfReconnected();
  void Start(std::thread& thread, void (CJacket61::*body)());
  // Waits up to ms, or until the stop request; false when stopped.
  bool WaitUnlessStopped(int ms);

  const JacketProgram program_;
  const JacketOptions options_;
  client::CMertle mertle_;

  // Stop, streaming and present events: flags under one lock, so the reader
  // waits for streaming and presence together and any of them wakes it.
  std::mutex stateLock_;
  std::condition_variable stateChanged_;
  std::atomic<bool> stop_{false};
  bool streaming_ = false;
  bool presentEvent_ = false;

  std::mutex configLock_;  // stream configuration against the reader's push
  SampleFifo fifo_;
  std::atomic<bool> present_{false};
  std::atomic<uint64_t> gaps_{0};  // flagged replies; see Gaps()
  // The gain and input as last sent, kept for a restarted service; the lock
  // makes a user's change and the reader's resend end in the newer.
  std::mutex setupLock_;
  bool gainGiven_ = false;
  int gainStepA_ = 0;
  int gainStepB_ = 0;
  int32_t inputCode_ = -1;  // -1: none sent
  std::atomic<uint64_t> setupConnection_{0};
  int discardFrames_ = 0;  // reader thread
  std::atomic<uint64_t> resent_{0};

  Event handshake_{Event::Mode::AutoReset};
  std::atomic<bool> started_{false};
  std::thread reader_;
  std::thread status_;

  // Reader-thread buffers of one exchange.
  std::array<float, kFramesPerExchange> floatA_{};
  std::array<float, kFramesPerExchange> floatB_{};
  std::array<int32_t, kFramesPerExchange> wordsA_{};
  std::array<int32_t, kFramesPerExchange> wordsB_{};
  std::array<int16_t, kFramesPerExchange> shortsA_{};
  std::array<int16_t, kFramesPerExchange> shortsB_{};
};

}  // namespace client::jacket
