// The ring of the 8 most recent 50 ms blocks of both channels, shared by
// the acquisition thread (writer) and the window (copies of recent raw
// samples), with the settle counter of gain changes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace apps::rm61 {

class BlockRing {
 public:
  static constexpr int kSlots = 8;
  static constexpr int kBlockFrames = 3200;  // 50 ms at 64000 Hz

  BlockRing();

  // Acquisition side: advances the slot index (modulo 8), raises the filled
  // count (at most 8) and stores the block; null channels (a failed read)
  // store zeros. ch1 and ch2: kBlockFrames values each.
  void StoreBlock(const float* ch1, const float* ch2);

  // Copies the two most recent blocks before the current slot (the block
  // two slots back, then the one slot back): 6400 samples of channel
  // (1 or 2) into out, and of the other channel into other when it is not
  // null; then lowers the filled count by 2 (not below 0). Waits, polling
  // every 5 ms, until at least minFilled (1 or 2) blocks are filled; gives up
  // and returns false after timeoutMs.
  bool CopyRecent(int channel, float* out, float* other, int minFilled, int timeoutMs);

  // Lets the next copy wait for fresh data.
  void ResetFilled();

  int CurrentSlot() const;
  int Filled() const;

  // Blocks stored since construction (20 per second: a year is 6.3e8).
  int64_t Stored() const;
  // Copies block number sequence (1 = the first stored, Stored() = the
  // latest) of channel (1 or 2) into out (kBlockFrames values); false when
  // the ring no longer (or not yet) holds it. Unlike CopyRecent it leaves
  // the filled count alone, so a reader that counts blocks misses none and
  // takes none twice.
  bool CopyBlock(int64_t sequence, int channel, float* out) const;

  // Settle counter: blocks still to pass after a gain change before range
  // flags are judged again.
  void SetSettle(int blocks) { settle_.store(blocks); }
  // Lowers the counter by one when above 0.
  void TickSettle();
  int Settle() const { return settle_.load(); }

 private:
  mutable std::mutex lock_;
  std::vector<float> slots_;  // kSlots * 2 * kBlockFrames: slot, channel, frame
  int current_ = 0;
  int filled_ = 0;
  int64_t stored_ = 0;
  std::atomic<int> settle_{0};
};

}  // namespace apps::rm61
