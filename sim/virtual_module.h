// The virtual RM61 module: a software model of the input module as the host
// sees it over USB (bare controller, firmware download and re-enumeration,
// FPGA configuration, the command protocol, the sample FIFO and the pages),
// with faults that tests and scenes trigger as operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/source.h"

namespace sim {

struct VirtualModuleOptions {
  // Appears with its firmware running (release number non-zero) rather than
  // as a bare controller.
  bool firmwareRunning = false;
  // With firmware running from the start, the FPGA is configured too (a
  // module the service had up before it restarted) unless this is false.
  bool fpgaConfigured = true;
  // Time between the controller being released from reset with a program and
  // the module being back on the bus with its firmware running.
  int reenumerationDelayMs = 1000;
  uint16_t vendorId = 0x566F;
  uint16_t productId = 0x524D;
  // Device release number once the firmware runs (bare controller: 0).
  uint16_t releaseNumber = 0x0102;
  // Identity page: serial number (at most 14 characters) and five versions.
  std::string serial = "VM61-000001";
  std::array<int16_t, 5> versions{2, 5, 1, 0, 1};
  // Pages 101-119 are kept in this file (19 x 32 bytes) so that calibration
  // constants survive a restart; empty: kept in memory only.
  std::string pageFile;
  // FIFO size in bytes (8-byte records): 65536 bytes hold 128 ms of signal.
  size_t fifoCapacityBytes = 65536;
  // The sample clock of a sound card standing in for the module's own: the
  // FIFO holds the frames the card has made (FramesMade, at 64000 per
  // second after conversion) instead of those the clock's time would give,
  // so what is served neither drifts from nor runs ahead of what the card
  // captured. Sources are then rendered with frame numbers on that count,
  // and the host's initialisation (control word 0) starts the FIFO afresh.
  // Null: the module's own clock.
  std::shared_ptr<class FrameClock> frameClock;
};

// A count of frames made by a sample clock outside the module.
class FrameClock {
 public:
  virtual ~FrameClock() = default;
  // Frames made so far; never decreases. Safe from any thread.
  virtual int64_t FramesMade() const = 0;
};

// Outcome of one USB operation on the model.
enum class UsbOutcome {
  kOk,
  kGone,      // the device is not on the bus, or the handle predates a re-enumeration
  kNoAnswer,  // the module does not answer: the host's transfer times out
  kStall,     // the endpoint refuses the transfer
};

class VirtualModule {
 public:
  static constexpr int kFrameRateHz = 64000;
  static constexpr size_t kRecordBytes = 8;
  static constexpr size_t kPacketBytes = 62;
  static constexpr size_t kCodeImageBytes = 16384;
  static constexpr size_t kDataImageBytes = 512;

  VirtualModule(Clock& clock, VirtualModuleOptions options = {});
  VirtualModule(const VirtualModule&) = delete;
  VirtualModule& operator=(const VirtualModule&) = delete;

  // --- bus side, used by the USB backend -------------------------------
  // Changes every time the module leaves or joins the bus; operations carry
  // the generation they were opened on and fail with kGone when it is old.
  uint64_t Generation();
  bool Present();
  // The 18-byte device descriptor as the module currently enumerates.
  std::array<uint8_t, 18> DeviceDescriptor();
  // The 18-byte descriptor, configuration descriptor (with both alternate
  // settings of interface 0) and their total length, as the bus would list them.
  std::vector<uint8_t> ConfigurationDescriptor();
  // String descriptor texts: 1 maker, 2 product, 3 serial; empty if none.
  std::string StringDescriptor(uint8_t index);

  UsbOutcome SetAlternateSetting(uint64_t generation, int alternateSetting);
  // Vendor OUT request on the default pipe (0xA0 writes controller RAM).
  UsbOutcome ControlOut(uint64_t generation, uint8_t request, uint16_t value, uint16_t index,
                        const uint8_t* data, size_t length);
  UsbOutcome BulkOut(uint64_t generation, uint8_t endpoint, const uint8_t* data, size_t length);
  UsbOutcome BulkIn(uint64_t generation, uint8_t endpoint, uint8_t* data, size_t length,
                    size_t& transferred);
  UsbOutcome ClearHalt(uint64_t generation, uint8_t endpoint);

  // --- what the module hears -----------------------------------------------
  // inputField: the control word's input field (mask 0x0994), e.g. 0x0980.
  // channel: 1 or 2. A routing without a source of its own uses the
  // channel's default source.
  void SetSource(uint16_t inputField, int channel, std::shared_ptr<Source> source);
  void SetDefaultSource(int channel, std::shared_ptr<Source> source);

  // --- faults ---------------------------------------------------------------
  // Off the bus; power is lost, so firmware and FPGA must be loaded again.
  void Unplug();
  // Back on the bus, bare (or with firmware running and FPGA configured if asked).
  void Replug(bool firmwareRunning = false);
  // A module that stops answering stays on the bus but lets every transfer
  // time out; answering again resumes.
  void SetAnswering(bool answering);
  // The record counter of the next record jumps forward by `records`.
  void InjectCounterJump(int records);
  // The next record carries the buffer-wrap bit (header bit 10).
  void InjectBufferWrap();
  // `lostRecords` records are lost as if the host had been too slow: the
  // counter jumps and the next fill-level reply carries bit 15. Frames
  // made before the call are queued first.
  void InjectFifoOverrun(int lostRecords = 1024);
  // Page reads (0xC3) are not answered while set.
  void SetFailPageReads(bool fail);

  // --- presets ----------------------------------------------------------------
  // Sets a page's 32 bytes as if a client had written it (kept pages go to
  // the page file); the identity page 1 is fixed and ignored here.
  void SetPage(uint8_t page, const std::array<uint8_t, 32>& bytes);

  // --- what tests look at -------------------------------------------------
  bool FirmwareRunning();
  bool FpgaConfigured();
  std::vector<uint8_t> ReceivedCodeImage();  // 16384 bytes, as written by 0xA0
  std::vector<uint8_t> ReceivedDataImage();  // 512 bytes at 0xE000
  std::vector<uint8_t> FpgaBytes();          // configuration bytes in order
  std::vector<size_t> FpgaWriteSizes();      // length of each write on 0x04
  int AlternateSetting();
  uint16_t ControlWord();                    // last value of command 0x58
  size_t FifoFillBytes();
  std::array<uint8_t, 32> Page(uint8_t page);

 private:
  bool UsableLocked(uint64_t generation);
  void UpdateBusLocked();
  void LeaveBusLocked();
  void PowerDownLocked();
  void StartFifoLocked();
  void AdvanceFifoLocked();
  void ProduceLocked(size_t frames);
  UsbOutcome CommandLocked(const uint8_t* packet, size_t length);
  void LoadPagesLocked();
  void SavePagesLocked();
  Source& SourceFor(int channel);

  Clock& clock_;
  const VirtualModuleOptions options_;
  std::mutex mutex_;

  // Bus.
  bool present_ = true;
  bool firmwareRunning_;
  bool returning_ = false;
  int64_t returnAtNs_ = 0;
  uint64_t generation_ = 1;
  bool answering_ = true;
  int alternateSetting_ = 0;

  // Controller.
  bool cpuInReset_ = false;
  bool programLoaded_ = false;
  std::vector<uint8_t> codeImage_;
  std::vector<uint8_t> dataImage_;

  // FPGA.
  bool fpgaConfiguring_ = false;
  bool fpgaConfigured_ = false;
  std::vector<uint8_t> fpgaBytes_;
  std::vector<size_t> fpgaWriteSizes_;

  // Command protocol.
  bool responsePending_ = false;
  std::array<uint8_t, kPacketBytes> response_{};
  std::vector<uint8_t> dataPending_;
  uint16_t controlWord_ = 0;
  bool failPageReads_ = false;
  std::array<std::array<uint8_t, 32>, 256> pages_{};

  // FIFO of 8-byte records.
  std::vector<uint8_t> fifo_;
  size_t fifoCapacityRecords_;
  size_t fifoHead_ = 0;   // index of the oldest record
  size_t fifoCount_ = 0;
  int64_t fifoStartNs_ = 0;
  int64_t framesDue_ = 0;  // frames the clock has made so far, stored or lost
  int64_t frameOrigin_ = 0;  // frame clock's count when the FIFO started
  uint16_t counter_ = 0;   // counter of the next record, 0..1023
  bool overrunLatched_ = false;
  bool wrapPending_ = false;

  // Sources and scratch buffers for rendering.
  std::map<std::pair<uint16_t, int>, std::shared_ptr<Source>> sources_;
  std::shared_ptr<Source> defaultSource_[2];
  std::vector<double> scratch_[2];
  std::vector<uint8_t> overload_[2];
};

}  // namespace sim
