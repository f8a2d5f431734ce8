// One client session: reads request codes from its connection and carries
// out each request against the shared queue, control word and module pages.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "service/control_word.h"
#include "service/page_access.h"
#include "service/sample_queue.h"
#include "service/socket_io.h"

namespace service {

struct SessionOptions {
  SocketTimings socket;
  // A waiting Get Samples looks at the queue again after each stored block,
  // and at the latest after samplesPollMs.
  int samplesPollMs = 100;
  // Frames copied per hold of the queue lock while a sample reply is built.
  // 1 takes the lock for every frame; larger runs take it far less often
  // and still never see part of a stored block.
  int framesPerLock = 1024;
  // A sample reply is gathered and sent in pieces of at least this many
  // bytes; 0 sends every 200-value block by itself.
  size_t sendChunkBytes = 64 * 1024;
  // Send buffer of each connection's socket in bytes; 0 keeps the system's
  // (tests make it small so that a client that does not read holds a reply
  // back at once).
  int socketSendBufferBytes = 0;
};

// What every session shares; owned by the queue manager.
struct SessionShared {
  SampleQueue& queue;
  ControlWord& control;
  PageAccess& pages;
  const std::atomic<bool>& stop;
  std::atomic<int>& liveSessions;      // decremented when the session ends
  std::atomic<uint64_t>& sessionCpuNs;  // CPU time of ended sessions
};

class Session {
 public:
  // Takes ownership of the connected socket fd.
  Session(int fd, int clientNumber, SessionShared shared, const SessionOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Serves requests until a request code does not arrive in full, a reply
  // cannot be sent (the client went away or took nothing for the send
  // stall time) or the service stops; then decrements the live-session counter, logs and
  // closes the connection.
  void Run();

 private:
  void Dispatch(int32_t code);
  void GetSamples();
  void GetVersion();
  void GetPage();
  void SetPage();
  // Reads an int32 argument; false when it did not arrive in full.
  bool ReadArgument(int32_t& value);
  // Frames between this connection's read position and the writer. After a
  // reset of the queue the connection reads on from the first frame stored
  // since the reset; from then on the count is exact.
  int64_t Lag(const SampleQueue::WriteState& writer);
  void MoveToNewest(const SampleQueue::WriteState& writer, int64_t frames);
  int32_t ReadPosition() const { return static_cast<int32_t>(readTotal_ & SampleQueue::kPositionMask); }

  void AppendBytes(const void* data, size_t size);
  void AppendInt32(int32_t value) { AppendBytes(&value, sizeof value); }
  void AppendValue(float value);
  void FlushBlock();
  void Flush();

  int fd_;
  int clientNumber_;
  SessionShared shared_;
  SessionOptions options_;

  int32_t channel1_ = 1;
  int32_t channel2_ = 1;
  // Read position as a count of frames stored since the queue's reset
  // number epoch_ (negative: frames from before that reset).
  int64_t readTotal_ = 0;
  uint32_t epoch_ = 0;
  uint16_t lastGain_ = 0;
  uint16_t lastInput_ = 0;

  std::vector<uint8_t> out_;       // reply bytes not yet sent
  std::array<float, 202> block_{};  // pending sample block
  int blockCount_ = 0;
  std::vector<Frame> frames_;      // frames of one queue-lock hold
  bool failed_ = false;            // a send failed: the session ends
  bool warnedGainBits_ = false;    // stray Set Gain bits logged once
  bool warnedInputBits_ = false;   // stray Set Input bits logged once
};

}  // namespace service
