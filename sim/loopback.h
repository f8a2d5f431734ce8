// The loopback of the virtual module: a local socket on which programs that
// play through the `loopback` sound backend stream what they play. Each
// player's stream is resampled to 64000 frames per second, paced by the
// module's clock, and mixed into one ring of the last seconds of played
// sound, which the loopback paths of a scene read by module frame number.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/clock.h"

namespace sim {

class Loopback {
 public:
  static constexpr int kFrameRateHz = 64000;
  // Module frames between "now" and where a player's newly arrived frames
  // are placed (44 ms). It covers the paths' look-ahead (a convolution block
  // of 1024 frames and the fractional delay filter) and late wake-ups of
  // the loopback's thread on a busy machine.
  static constexpr int64_t kLeadFrames = 2816;
  // Played sound kept: 2^18 frames (4.1 s) per channel.
  static constexpr int64_t kRingFrames = int64_t{1} << 18;
  static constexpr int kMaxPlayers = 16;

  Loopback();
  ~Loopback();
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  // Listens at socketPath (a stale socket file there is replaced) and paces
  // players on clock. false with error set when the socket cannot be made.
  bool Listen(const std::string& socketPath, std::shared_ptr<Clock> clock, std::string& error);
  // Disconnects every player and removes the socket file.
  void Close();
  bool Listening() const { return thread_.joinable(); }
  const std::string& SocketPath() const { return path_; }

  // The module started sampling at fifoStartNs (clock time): frame numbers
  // count from there. Players carry on, placed anew after the lead.
  void SetOrigin(int64_t fifoStartNs);
  // Values played on channel 0 (left) or 1 (right) at module frames
  // first .. first+count-1, -1..1 for full scale; zeros where nothing was
  // played or the frames are gone from the ring. Allocates nothing.
  void Read(int channel, int64_t first, float* out, size_t count);

  // Adds frames to the ring at module frames first .. first+count-1, as a
  // player would (benchmarks and tests of the paths without a socket).
  void Mix(int64_t first, const float* left, const float* right, size_t count);

  // Players connected now, and refused since Listen.
  int Players();
  int Refused() const { return refused_.load(); }
  // Latency of a player's stream from its arrival to its turn, frames:
  // the lead plus what the rate converter holds back (the converter itself
  // keeps time exactly, so every frame's module frame is known; see kAnchor).
  // At 44100 Hz 2816 + 1315 frames (64.5 ms).
  static int64_t LatencyFrames(int rateHz);

 private:
  struct Player;
  void Run();
  void Accept();
  bool Service(Player& player, std::vector<char>& out);
  void Advance(Player& player, int64_t target, std::vector<char>& out);
  void ResetPlayer(Player& player, int64_t nowFrame);
  int64_t NowFrameLocked() const;
  void ClearUpToLocked(int64_t frame);

  std::shared_ptr<Clock> clock_;
  std::string path_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0};

  std::mutex mutex_;  // guards everything below
  int64_t originNs_ = 0;
  bool hasClock_ = false;
  bool originSet_ = false;
  std::vector<float> ring_[2];
  int64_t clearedUpTo_ = 0;  // frames below this hold what was played
  std::vector<std::unique_ptr<Player>> players_;
};

// The loopback of this process, which the service's virtual module listens
// with and every loopback path of a scene reads from.
std::shared_ptr<Loopback> SharedLoopback();

}  // namespace sim
