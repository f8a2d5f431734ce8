// The analyser's acquisition-and-analysis loop: one 50 ms block per
// iteration from the module or a WAV file into the block ring, through the
// band engine into a published ResultRecord, with gain ranging and the
// overload, over-range and under-range flags.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/rm61/band_engine.h"
#include "apps/rm61/block_ring.h"
#include "apps/rm61/block_sources.h"
#include "apps/rm61/clock.h"
#include "apps/rm61/result_record.h"

namespace apps::rm61 {

// Sends the input gain to the module (Set Gain on both channels).
class GainControl {
 public:
  virtual ~GainControl() = default;
  // gainDb: 0, 20 or 40 (the module's -20, 0 and +20 dB).
  virtual void SetGain(int gainDb) = 0;
};

// Range flags as the window shows them, latched when it copies a result.
struct DisplayFlags {
  bool overRange = false;
  bool underRange = false;
};

class Acquisition {
 public:
  static constexpr int kSettleBlocks = 30;         // 1.5 s after a gain change
  static constexpr int kChunksPerBlock = 5;        // 640 samples each
  static constexpr uint16_t kModuleOverloadBits = 0x0700;
  static constexpr uint16_t kHardwareClipBits = 0xE000;
  static constexpr double kOverRangeDb = 120.0;    // microphones 1 and 2
  static constexpr double kUnderRangeDb = -40.0;   // A-weighted Impulse

  // meter: the broadband meter of the engine (may be null); gainControl may
  // be null (no module to tell). The clock paces failed reads.
  Acquisition(std::unique_ptr<BroadbandMeter> meter, Clock& clock, GainControl* gainControl);
  ~Acquisition();
  Acquisition(const Acquisition&) = delete;
  Acquisition& operator=(const Acquisition&) = delete;

  // The source of the next blocks (null: none, blocks read as silence and
  // are not analysed). Safe from any thread; the source must outlive its use.
  void SetSource(BlockSource* source);

  // Input type 0..9 (types 7 and 9 analyse the second stream channel), and
  // the active calibration constant in dB.
  void SetInputType(int inputType) { inputType_.store(inputType); }
  int InputType() const { return inputType_.load(); }
  void SetCalibrationDb(float calibrationDb) { calibrationDb_.store(calibrationDb); }
  float CalibrationDb() const { return calibrationDb_.load(); }

  // Stores the gain (0, 20, 40 dB), sends it and starts the settle counter.
  void SetGainDb(int gainDb);
  int GainDb() const { return gainDb_.load(); }
  // Gain ranging from the display scale; returns the gain chosen.
  int SetGainFromScale(double minDb, double maxDb);

  // Engine settings, applied by the acquisition thread before its next block.
  void RequestReset() { resetRequested_.store(true); }
  void SetTwelfthOctave(bool on) { twelfthOctave_.store(on); }
  void SetDecay(int decay) { decay_.store(decay); }

  // One iteration: read a block into the ring, analyse it and publish.
  // Returns false when the read failed (the slot is zeroed, nothing
  // published).
  bool RunOnce();

  // Runs RunOnce in a thread until Stop.
  void Start();
  void Stop();

  // Copies the latest published result and latches the range flags.
  void CopyResult(ResultRecord& record, DisplayFlags& flags);
  // Number of results published so far.
  int64_t Published() const;

  // Module overload (status bits 0x0700) and hardware clip (0xE000): set by
  // the loop, cleared by the display.
  bool ModuleOverload() const { return moduleOverload_.load(); }
  void ClearModuleOverload() { moduleOverload_.store(false); }
  bool HardwareClip() const { return hardwareClip_.load(); }
  void ClearHardwareClip() { hardwareClip_.store(false); }
  // Blocks read with frames missing (status bits 0x0100 frames dropped or
  // 0x0200 module buffer wrap) or not read at all, since the start: a
  // measurement over such blocks is not what the input heard.
  int64_t DamagedBlocks() const { return damagedBlocks_.load(); }
  static constexpr uint16_t kFramesMissingBits = 0x0300;

  BlockRing& Ring() { return ring_; }

 private:
  void Loop();

  Clock& clock_;
  GainControl* gainControl_;
  BandEngine engine_;  // only the acquisition thread runs it
  BlockRing ring_;
  std::vector<float> ch1_;
  std::vector<float> ch2_;
  ResultRecord working_;

  std::mutex sourceLock_;
  BlockSource* source_ = nullptr;

  std::atomic<int> inputType_{1};
  std::atomic<float> calibrationDb_{0.0F};
  std::atomic<int> gainDb_{20};
  std::atomic<bool> resetRequested_{false};
  std::atomic<bool> twelfthOctave_{false};
  std::atomic<int> decay_{1};
  std::atomic<bool> moduleOverload_{false};
  std::atomic<bool> hardwareClip_{false};
  std::atomic<int64_t> damagedBlocks_{0};

  mutable std::mutex resultLock_;
  ResultRecord published_;
  bool overRange_ = false;
  bool underRange_ = false;
  int64_t publishedCount_ = 0;

  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace apps::rm61
