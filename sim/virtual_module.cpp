// The virtual RM61 module's device model.
#include "sim/virtual_module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace sim {

namespace {

// The firmware-load vendor request carries a target address in its value field: the CPU control
// register, a code-image address below kCodeImageBytes, or an address in the data-image window
// starting at kDataImageAddress.
constexpr uint8_t kRequestFirmwareLoad = 0xA0;
constexpr uint16_t kCpuControlAddress = 0xE600;
constexpr uint16_t kDataImageAddress = 0xE000;

// Bulk endpoints: commands go out on 0x02 and their replies come back on 0x86, sample blocks come
// in on 0x88, and FPGA configuration bytes go out on 0x04.
constexpr uint8_t kEndpointResponse = 0x86;
constexpr uint8_t kEndpointCommand = 0x02;
constexpr uint8_t kEndpointData = 0x88;
constexpr uint8_t kEndpointConfiguration = 0x04;

// Command codes are the first byte of a command packet and are echoed as the first byte of its
// response.
constexpr uint8_t kCommandControlWord = 0x58;
constexpr uint8_t kCommandDataRequest = 0xA5;
constexpr uint8_t kCommandReadPage = 0xC3;
constexpr uint8_t kCommandWritePage = 0xC6;
constexpr uint8_t kCommandFpgaStart = 0x53;

// Pages 101 to 119 inclusive are the kept pages: 19 pages of 32 bytes each, stored in order in the
// page file.
constexpr int kFirstKeptPage = 101;
constexpr int kLastKeptPage = 119;

// Record header layout: bits 0-9 hold the frame counter, bit 10 is the wrap mark, bits 13 and 14
// are the channel overloads, and bit 15 is set when either channel overloads.
constexpr uint16_t kHeaderWrapBit = 0x0400;
constexpr uint16_t kHeaderOverload1 = 0x2000;
constexpr uint16_t kHeaderOverload2 = 0x4000;
constexpr uint16_t kHeaderOverloadAny = 0x8000;
constexpr uint16_t kCounterMask = 0x03FF;

// SetSource and SourceFor both mask with this, so their keys agree; for example, 0x9BAB & 0x0994 =
// 0x0980, the input the tests route sources to.
constexpr uint16_t kInputFieldMask = 0x0994;
// Any control word with both low bits set counts as the fill-level poll, so 0x9BA3 counts as well
// as 0x9BAB.
constexpr uint16_t kFillPollBits = 0x0003;  // control word + 3: the fill-level poll

// Gain factor of one channel from the control word's gain field: bit a set
// with bit b is +20 dB, bit a alone 0 dB, neither -20 dB.
double GainFactor(uint16_t controlWord, uint16_t zeroDbBit, uint16_t plus20Bit) {
  // With 0x9BAB, bit 0x0020 is set and 0x0040 is clear, so channel 1 gets 1.0; with 0x9BEB both
  // bits are set, so it gets 10.0.
  if ((controlWord & zeroDbBit) == 0) return 0.1;
  return (controlWord & plus20Bit) ? 10.0 : 1.0;
}

// Full scale to signed 24-bit; returns true when the value clipped. A value
// that is no number (a float WAV file may hold one) converts as silence.
bool Quantise(double value, int32_t& sample) {
  // NaN is not reported as a clip, so its record carries no overload bits.
  if (std::isnan(value)) {
    sample = 0;
    return false;
  }
  // The value is scaled by 2^23 and rounded by nearbyint under the current rounding mode: 0.5
  // gives 4194304; +1.0 gives 8388608, which clips to 8388607; -1.0 fits exactly. Infinities fall
  // into the two clip branches.
  const double scaled = std::nearbyint(value * 8388608.0);
  if (scaled > 8388607.0) {
    sample = 8388607;
    return true;
  }
  if (scaled < -8388608.0) {
    sample = -8388608;
    return true;
  }
  sample = static_cast<int32_t>(scaled);
  return false;
}

void PutSample(uint8_t* bytes, int32_t sample) {
  // The sample is written as 24-bit two's complement, little-endian, so -1 becomes FF FF FF.
  const uint32_t u = static_cast<uint32_t>(sample) & 0xFFFFFFu;
  bytes[0] = static_cast<uint8_t>(u);
  bytes[1] = static_cast<uint8_t>(u >> 8);
  bytes[2] = static_cast<uint8_t>(u >> 16);
}

}  // namespace

// The FIFO capacity is at least one record, so the modulo arithmetic on the ring never divides by
// zero. The scratch and overload buffers hold a full FIFO because ProduceLocked never renders more
// frames than there is free space.
VirtualModule::VirtualModule(Clock& clock, VirtualModuleOptions options)
    : clock_(clock),
      options_(std::move(options)),
      firmwareRunning_(options_.firmwareRunning),
      codeImage_(kCodeImageBytes, 0),
      dataImage_(kDataImageBytes, 0),
      fifoCapacityRecords_(std::max<size_t>(options_.fifoCapacityBytes / kRecordBytes, 1)) {
  fifo_.assign(fifoCapacityRecords_ * kRecordBytes, 0);
  // These default sources play whenever no routed source matches the current input field.
  defaultSource_[0] = std::make_shared<SineSource>(1000.0, 0.1);
  defaultSource_[1] = std::make_shared<SineSource>(1000.0, 0.05);
  scratch_[0].resize(fifoCapacityRecords_);
  scratch_[1].resize(fifoCapacityRecords_);
  overload_[0].resize(fifoCapacityRecords_);
  overload_[1].resize(fifoCapacityRecords_);

  // Identity page: bytes 4-17 serial number, 18-27 five versions.
  auto& identity = pages_[1];
  // The serial number is cut to 14 bytes. Each version is stored as a 16-bit little-endian value,
  // so -1 reads back as FF FF.
  std::memcpy(identity.data() + 4, options_.serial.data(), std::min<size_t>(options_.serial.size(), 14));
  for (int i = 0; i < 5; ++i) {
    const uint16_t v = static_cast<uint16_t>(options_.versions[i]);
    identity[18 + 2 * i] = static_cast<uint8_t>(v);
    identity[19 + 2 * i] = static_cast<uint8_t>(v >> 8);
  }
  // The *Locked helpers expect the mutex to be held. The FIFO starts here only if the firmware
  // runs and the FPGA is configured; otherwise it waits for the configuration sequence.
  std::lock_guard<std::mutex> lock(mutex_);
  LoadPagesLocked();
  if (firmwareRunning_ && options_.fpgaConfigured) {
    fpgaConfigured_ = true;
    StartFifoLocked();
  }
}

// --- bus -------------------------------------------------------------------

void VirtualModule::UpdateBusLocked() {
  // Re-enumeration is checked lazily on each call. Once the clock reaches returnAtNs_ (at 1000 ms,
  // not 999 ms, for a 1000 ms delay), the device is back with firmware running and a new
  // generation.
  if (returning_ && clock_.NowNs() >= returnAtNs_) {
    returning_ = false;
    present_ = true;
    firmwareRunning_ = true;
    ++generation_;
  }
}

void VirtualModule::PowerDownLocked() {
  // This clears only transient state. The code and data images, the pages, counter_, controlWord_
  // and the sources are kept.
  cpuInReset_ = false;
  fpgaConfiguring_ = false;
  fpgaConfigured_ = false;
  responsePending_ = false;
  dataPending_.clear();
  fifoCount_ = 0;
  overrunLatched_ = false;
  alternateSetting_ = 0;
}

void VirtualModule::LeaveBusLocked() {
  // Bumping the generation makes every later call that passes an older generation return kGone.
  present_ = false;
  ++generation_;
  PowerDownLocked();
}

// The bus is updated first, so a due return counts before the generation is compared.
bool VirtualModule::UsableLocked(uint64_t generation) {
  UpdateBusLocked();
  return present_ && generation == generation_;
}

uint64_t VirtualModule::Generation() {
  std::lock_guard<std::mutex> lock(mutex_);
  UpdateBusLocked();
  return generation_;
}

bool VirtualModule::Present() {
  std::lock_guard<std::mutex> lock(mutex_);
  UpdateBusLocked();
  return present_;
}

std::array<uint8_t, 18> VirtualModule::DeviceDescriptor() {
  std::lock_guard<std::mutex> lock(mutex_);
  UpdateBusLocked();
  // The release number reads 0 while the controller is bare, which distinguishes it from running
  // firmware. The descriptor declares USB 2.0, the vendor-specific class, a 64-byte control
  // packet, string indices 1 to 3 and one configuration.
  const uint16_t release = firmwareRunning_ ? options_.releaseNumber : 0;
  return {18, 1, 0x00, 0x02, 0xFF, 0x00, 0x00, 64,
          static_cast<uint8_t>(options_.vendorId), static_cast<uint8_t>(options_.vendorId >> 8),
          static_cast<uint8_t>(options_.productId), static_cast<uint8_t>(options_.productId >> 8),
          static_cast<uint8_t>(release), static_cast<uint8_t>(release >> 8),
          1, 2, 3, 1};
}

// The total length (9 + 9 + 4 × 7 + 9 = 55 bytes) is patched into bytes 2-3 after the descriptor
// is built. 0x80 and 50 mean bus-powered at 100 mA.
std::vector<uint8_t> VirtualModule::ConfigurationDescriptor() {
  // One configuration, interface 0 with alternate setting 0 (the four bulk
  // endpoints, 512-byte packets) and alternate setting 1 (none, used while
  // the controller firmware is loaded).
  std::vector<uint8_t> d = {9, 2, 0, 0, 1, 1, 0, 0x80, 50,
                            9, 4, 0, 0, 4, 0xFF, 0, 0, 0};
  for (uint8_t ep : {kEndpointResponse, kEndpointCommand, kEndpointData, kEndpointConfiguration}) {
    d.insert(d.end(), {7, 5, ep, 2, 0x00, 0x02, 0});
  }
  d.insert(d.end(), {9, 4, 0, 1, 0, 0xFF, 0, 0, 0});
  d[2] = static_cast<uint8_t>(d.size());
  d[3] = static_cast<uint8_t>(d.size() >> 8);
  return d;
}

// Index 0 and unknown indices return an empty string.
std::string VirtualModule::StringDescriptor(uint8_t index) {
  switch (index) {
    case 1: return "Vorn Technologies";
    case 2: return "RM61 Input Module";
    case 3: return options_.serial;
    default: return {};
  }
}

UsbOutcome VirtualModule::SetAlternateSetting(uint64_t generation, int alternateSetting) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!UsableLocked(generation)) return UsbOutcome::kGone;
  // Bulk traffic is served only on setting 0; setting 1 makes every bulk call stall.
  if (alternateSetting < 0 || alternateSetting > 1) return UsbOutcome::kStall;
  alternateSetting_ = alternateSetting;
  return UsbOutcome::kOk;
}

// The checks run in order (gone, no answer, then stall for other requests). Writing bit 0 holds
// the CPU in reset; clearing it releases the CPU only if it was held. The device leaves the bus
// only when code was loaded meanwhile.
UsbOutcome VirtualModule::ControlOut(uint64_t generation, uint8_t request, uint16_t value,
                                     uint16_t /*index*/, const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!UsableLocked(generation)) return UsbOutcome::kGone;
  if (!answering_) return UsbOutcome::kNoAnswer;
  if (request != kRequestFirmwareLoad) return UsbOutcome::kStall;
  if (value == kCpuControlAddress) {
    if (length < 1) return UsbOutcome::kStall;
    if (data[0] & 1) {
      cpuInReset_ = true;
    } else if (cpuInReset_) {
      cpuInReset_ = false;
      if (programLoaded_) {
        // The new program disconnects and enumerates again with its own
        // descriptors after the set delay.
        LeaveBusLocked();
        returning_ = true;
        // The delay is converted from milliseconds to nanoseconds in 64 bits.
        returnAtNs_ = clock_.NowNs() + int64_t{options_.reenumerationDelayMs} * 1000000;
      }
    }
    return UsbOutcome::kOk;
  }
  // Writes made while the CPU runs are still acknowledged but change nothing.
  if (!cpuInReset_) return UsbOutcome::kOk;  // the controller ignores RAM writes while running
  if (value < kCodeImageBytes) {
    // Bytes past the end of the image are dropped, as with the tests' 4-byte write at 0x3FFE, of
    // which 2 bytes land. Only code writes mark a program as loaded, so a data-only load never
    // re-enumerates.
    const size_t n = std::min(length, kCodeImageBytes - value);
    std::memcpy(codeImage_.data() + value, data, n);
    programLoaded_ = true;
  } else if (value >= kDataImageAddress && value < kDataImageAddress + kDataImageBytes) {
    const size_t offset = value - kDataImageAddress;
    std::memcpy(dataImage_.data() + offset, data, std::min(length, kDataImageBytes - offset));
  }
  return UsbOutcome::kOk;
}

// Apart from the bus and answering checks, this has no effect.
UsbOutcome VirtualModule::ClearHalt(uint64_t generation, uint8_t /*endpoint*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!UsableLocked(generation)) return UsbOutcome::kGone;
  if (!answering_) return UsbOutcome::kNoAnswer;
  return UsbOutcome::kOk;
}

// The stall check comes before the answering check, so a bare controller or setting 1 stalls even
// while answers are switched off. Configuration bytes are taken only between the FPGA start
// command and the read of its response, and each write's size is logged.
UsbOutcome VirtualModule::BulkOut(uint64_t generation, uint8_t endpoint, const uint8_t* data,
                                  size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!UsableLocked(generation)) return UsbOutcome::kGone;
  if (!firmwareRunning_ || alternateSetting_ != 0) return UsbOutcome::kStall;
  if (!answering_) return UsbOutcome::kNoAnswer;
  if (endpoint == kEndpointCommand) return CommandLocked(data, length);
  if (endpoint == kEndpointConfiguration) {
    if (!fpgaConfiguring_) return UsbOutcome::kStall;
    fpgaBytes_.insert(fpgaBytes_.end(), data, data + length);
    fpgaWriteSizes_.push_back(length);
    return UsbOutcome::kOk;
  }
  return UsbOutcome::kStall;
}

// transferred is zeroed before any check, so it stays 0 on every failure path.
UsbOutcome VirtualModule::BulkIn(uint64_t generation, uint8_t endpoint, uint8_t* data,
                                 size_t length, size_t& transferred) {
  transferred = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!UsableLocked(generation)) return UsbOutcome::kGone;
  if (!firmwareRunning_ || alternateSetting_ != 0) return UsbOutcome::kStall;
  if (!answering_) return UsbOutcome::kNoAnswer;
  if (endpoint == kEndpointResponse) {
    // Reading the response ends configuration. The FPGA counts as up if any bytes arrived, and the
    // FIFO starts at this read, so 10 ms later 640 frames (5120 bytes) are due.
    if (fpgaConfiguring_) {
      // The response after the configuration bytes reports whether the FPGA
      // came up; it has samples from then on.
      fpgaConfiguring_ = false;
      fpgaConfigured_ = !fpgaBytes_.empty();
      if (fpgaConfigured_) StartFifoLocked();
      response_.fill(0);
      response_[0] = kCommandFpgaStart;
      response_[2] = fpgaConfigured_ ? 1 : 0;
      responsePending_ = true;
    }
    // Each response is served once; a second read gets kNoAnswer.
    if (!responsePending_) return UsbOutcome::kNoAnswer;
    transferred = std::min(length, response_.size());
    std::memcpy(data, response_.data(), transferred);
    responsePending_ = false;
    return UsbOutcome::kOk;
  }
  // The whole pending block is cleared even when length is smaller, so bytes that did not fit are
  // not served again.
  if (endpoint == kEndpointData) {
    if (dataPending_.empty()) return UsbOutcome::kNoAnswer;
    transferred = std::min(length, dataPending_.size());
    std::memcpy(data, dataPending_.data(), transferred);
    dataPending_.clear();
    return UsbOutcome::kOk;
  }
  return UsbOutcome::kStall;
}

// --- command protocol --------------------------------------------------------

UsbOutcome VirtualModule::CommandLocked(const uint8_t* packet, size_t length) {
  // Short packets read zeros past their end, and longer ones are cut to kPacketBytes. Every
  // command except FPGA start, and except a page read while reads are failing, leaves a response
  // pending.
  std::array<uint8_t, kPacketBytes> p{};
  std::memcpy(p.data(), packet, std::min(length, p.size()));
  response_.fill(0);
  response_[0] = p[0];
  responsePending_ = true;
  switch (p[0]) {
    case kCommandControlWord: {
      // The control word is taken from bytes 2-3, little-endian.
      controlWord_ = static_cast<uint16_t>(p[2] | (p[3] << 8));
      if (controlWord_ == 0x0000 && options_.frameClock && fpgaConfigured_) {
        // On a sound card's clock the host's initialisation (whose first
        // word is 0) starts the FIFO afresh: what the card made while no
        // host was reading is not served as a loss at the start.
        StartFifoLocked();
      }
      // The FIFO is advanced first so that the reply reflects time up to now. After 300 ms, 8192
      // full records are 65536 bytes, which saturate to 0x7FFE.
      AdvanceFifoLocked();
      // The fill level saturates at 0x7FFE, so that an overrun report
      // (bit 15) never reads as 0xFFFF, the host's value for a failed exchange.
      const size_t fillBytes = fifoCount_ * kRecordBytes;
      uint16_t reply = static_cast<uint16_t>(std::min<size_t>(fillBytes, 0x7FFE));
      if (overrunLatched_) reply |= 0x8000;
      // Only the fill-level poll (low bits 11) reads the overrun report and
      // clears it: the host does not read the replies to its other control
      // words, and a report cleared by one of them would reach no one.
      if ((controlWord_ & kFillPollBits) == kFillPollBits) overrunLatched_ = false;
      response_[2] = static_cast<uint8_t>(reply);
      response_[3] = static_cast<uint8_t>(reply >> 8);
      break;
    }
    case kCommandDataRequest: {
      AdvanceFifoLocked();
      // p[2] counts 512-byte blocks; with 8-byte records, 16 blocks ask for 1024 records. Only
      // what is stored is served, and 0 leaves nothing pending, so the data read then gets
      // kNoAnswer.
      const size_t wanted = size_t{p[2]} * 512 / kRecordBytes;
      const size_t n = std::min(wanted, fifoCount_);
      dataPending_.resize(n * kRecordBytes);
      for (size_t r = 0; r < n; ++r) {
        std::memcpy(dataPending_.data() + r * kRecordBytes,
                    fifo_.data() + ((fifoHead_ + r) % fifoCapacityRecords_) * kRecordBytes,
                    kRecordBytes);
      }
      fifoHead_ = (fifoHead_ + n) % fifoCapacityRecords_;
      fifoCount_ -= n;
      break;
    }
    case kCommandReadPage:
      // No response is left pending, so the host's response read gets kNoAnswer.
      if (failPageReads_) {
        responsePending_ = false;
        break;
      }
      response_[2] = p[2];
      // The 32 page bytes start at offset 3, after the echoed code and the page number in byte 2.
      std::memcpy(response_.data() + 3, pages_[p[2]].data(), 32);
      break;
    case kCommandWritePage:
      response_[2] = p[2];
      // A write to page 1 is acknowledged but ignored. Each write to a kept page rewrites the
      // whole page file at once.
      if (p[2] != 1) {  // the identity page is fixed
        std::memcpy(pages_[p[2]].data(), p.data() + 3, 32);
        if (p[2] >= kFirstKeptPage && p[2] <= kLastKeptPage) SavePagesLocked();
      }
      break;
    case kCommandFpgaStart:
      // No response now: it follows the configuration bytes.
      responsePending_ = false;
      fpgaConfiguring_ = true;
      fpgaConfigured_ = false;
      fpgaBytes_.clear();
      fpgaWriteSizes_.clear();
      fifoCount_ = 0;
      break;
    default:
      break;
  }
  return UsbOutcome::kOk;
}

// --- FIFO ---------------------------------------------------------------------

void VirtualModule::StartFifoLocked() {
  // counter_ is not reset here, so record counters carry on across restarts. The sources learn the
  // start time so that they can align their output.
  fifoStartNs_ = clock_.NowNs();
  // On a sound card's clock the FIFO starts with the next frame it makes.
  frameOrigin_ = options_.frameClock ? options_.frameClock->FramesMade() : 0;
  framesDue_ = 0;
  fifoHead_ = 0;
  fifoCount_ = 0;
  overrunLatched_ = false;
  for (auto& [routing, source] : sources_) {
    if (source) source->Started(fifoStartNs_);
  }
  for (auto& source : defaultSource_) {
    if (source) source->Started(fifoStartNs_);
  }
}

void VirtualModule::AdvanceFifoLocked() {
  if (!fpgaConfigured_) return;
  int64_t due;
  // With a frame clock, the frames due are those made since the origin; otherwise they follow from
  // the elapsed clock time.
  if (options_.frameClock) {
    due = options_.frameClock->FramesMade() - frameOrigin_;
  } else {
    const int64_t elapsedNs = clock_.NowNs() - fifoStartNs_;
    // 64000 frames per second: frames = ns * 64 / 1e6, exact for any elapsed time.
    due = (elapsedNs / 1000000) * 64 + (elapsedNs % 1000000) * 64 / 1000000;
  }
  // The FIFO is filled up to its free space, and the next pass finds it full. For example, with
  // 19200 frames due and 8192 slots, the counter skips 11008 mod 1024 = 768, so the next record
  // made carries counter 768.
  while (framesDue_ < due) {
    const int64_t toMake = due - framesDue_;
    const size_t space = fifoCapacityRecords_ - fifoCount_;
    if (space == 0) {
      // Full: every further frame is lost, but the counter runs on, so the
      // host sees the gap.
      overrunLatched_ = true;
      counter_ = static_cast<uint16_t>((counter_ + toMake) & kCounterMask);
      framesDue_ = due;
      break;
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(toMake, static_cast<int64_t>(space)));
    ProduceLocked(n);
  }
}

// A null routed source falls back to the default for that channel. Because the source is chosen
// per batch, a new control word affects only frames produced afterwards. channel must be 1 or 2.
Source& VirtualModule::SourceFor(int channel) {
  const uint16_t input = controlWord_ & kInputFieldMask;
  auto it = sources_.find({input, channel});
  if (it != sources_.end() && it->second) return *it->second;
  return *defaultSource_[channel - 1];
}

void VirtualModule::ProduceLocked(size_t frames) {
  // Frame indices are absolute and continuous across batches, so record r of a 1 kHz sine is
  // sin(2π·1000·r/64000).
  const int64_t first = frameOrigin_ + framesDue_;
  Source& source1 = SourceFor(1);
  Source& source2 = SourceFor(2);
  source1.Render(first, scratch_[0].data(), frames);
  source2.Render(first, scratch_[1].data(), frames);
  // Per-frame overload flags from a source are used only when it reports that it supplied them.
  const bool overloadKnown1 = source1.RenderOverload(first, overload_[0].data(), frames);
  const bool overloadKnown2 = source2.RenderOverload(first, overload_[1].data(), frames);
  const double gain1 = GainFactor(controlWord_, 0x0020, 0x0040);
  const double gain2 = GainFactor(controlWord_, 0x0200, 0x0400);
  for (size_t i = 0; i < frames; ++i) {
    int32_t s1 = 0;
    int32_t s2 = 0;
    // A channel is flagged when its sample clipped or its source marked overload; for channel 1
    // this sets 0xA000 in the header.
    const bool clip1 = Quantise(scratch_[0][i] * gain1, s1) || (overloadKnown1 && overload_[0][i] != 0);
    const bool clip2 = Quantise(scratch_[1][i] * gain2, s2) || (overloadKnown2 && overload_[1][i] != 0);
    uint16_t header = counter_;
    if (clip1) header |= kHeaderOverload1 | kHeaderOverloadAny;
    if (clip2) header |= kHeaderOverload2 | kHeaderOverloadAny;
    // The wrap mark goes on exactly one record, the next one produced after InjectBufferWrap.
    if (wrapPending_) {
      header |= kHeaderWrapBit;
      wrapPending_ = false;
    }
    // Records are written at the tail, head + count, modulo capacity. Byte 0 holds the header's
    // high byte, bytes 1-3 channel 1, byte 4 the header's low byte, and bytes 5-7 channel 2.
    uint8_t* rec = fifo_.data() + ((fifoHead_ + fifoCount_) % fifoCapacityRecords_) * kRecordBytes;
    rec[0] = static_cast<uint8_t>(header >> 8);
    PutSample(rec + 1, s1);
    rec[4] = static_cast<uint8_t>(header);
    PutSample(rec + 5, s2);
    ++fifoCount_;
    // The counter runs modulo 1024, matching the 10-bit header field.
    counter_ = static_cast<uint16_t>((counter_ + 1) & kCounterMask);
  }
  framesDue_ += static_cast<int64_t>(frames);
}

// --- pages --------------------------------------------------------------------

void VirtualModule::LoadPagesLocked() {
  // If there is no file, the pages keep their prior contents. A short file stops at the first
  // incomplete page, and pages read before it stay loaded.
  if (options_.pageFile.empty()) return;
  std::ifstream in(options_.pageFile, std::ios::binary);
  if (!in) return;
  for (int page = kFirstKeptPage; page <= kLastKeptPage; ++page) {
    std::array<uint8_t, 32> bytes{};
    if (!in.read(reinterpret_cast<char*>(bytes.data()), 32)) return;  // short file: keep zeros
    pages_[page] = bytes;
  }
}

// Every kept page is rewritten each time; if opening or flushing fails, the old file is left in
// place.
void VirtualModule::SavePagesLocked() {
  if (options_.pageFile.empty()) return;
  // Written to a side file and renamed, so a crash never leaves half a file.
  const std::string temp = options_.pageFile + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    for (int page = kFirstKeptPage; page <= kLastKeptPage; ++page) {
      out.write(reinterpret_cast<const char*>(pages_[page].data()), 32);
    }
    if (!out.flush()) return;
  }
  std::rename(temp.c_str(), options_.pageFile.c_str());
}

// --- sources, faults, inspection ---------------------------------------------

void VirtualModule::SetSource(uint16_t inputField, int channel, std::shared_ptr<Source> source) {
  // The input field is masked, so any control word with the same routing bits selects this source.
  // A null source is stored but makes SourceFor fall back to the default.
  if (channel < 1 || channel > 2) return;
  std::lock_guard<std::mutex> lock(mutex_);
  sources_[{static_cast<uint16_t>(inputField & kInputFieldMask), channel}] = std::move(source);
}

void VirtualModule::SetDefaultSource(int channel, std::shared_ptr<Source> source) {
  // Null is refused, so the fallback in SourceFor always has a source to return.
  if (channel < 1 || channel > 2 || !source) return;
  std::lock_guard<std::mutex> lock(mutex_);
  defaultSource_[channel - 1] = std::move(source);
}

// A pending return is cancelled, so the device stays off the bus until Replug. If it was already
// absent, the generation is not bumped again.
void VirtualModule::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  returning_ = false;
  if (present_) LeaveBusLocked();
  firmwareRunning_ = false;
}

// The generation is bumped even though the device comes back present at once, so calls made with
// an old generation still return kGone. With firmware running, the FPGA counts as configured and
// the FIFO restarts.
void VirtualModule::Replug(bool firmwareRunning) {
  std::lock_guard<std::mutex> lock(mutex_);
  returning_ = false;
  if (present_) LeaveBusLocked();
  PowerDownLocked();
  firmwareRunning_ = firmwareRunning;
  present_ = true;
  ++generation_;
  if (firmwareRunning) {
    fpgaConfigured_ = true;
    StartFifoLocked();
  }
}

// While answers are off, calls that pass the gone check (and, for bulk calls, the stall check)
// return kNoAnswer; no other state changes.
void VirtualModule::SetAnswering(bool answering) {
  std::lock_guard<std::mutex> lock(mutex_);
  answering_ = answering;
}

// Frames due before the jump keep their counters. For example, after 64 records a jump of 100
// makes the next record carry counter 164.
void VirtualModule::InjectCounterJump(int records) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceFifoLocked();
  counter_ = static_cast<uint16_t>((counter_ + records) & kCounterMask);
}

void VirtualModule::InjectBufferWrap() {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceFifoLocked();
  wrapPending_ = true;
}

// The counter skips the lost records and the overrun is latched, but stored records stay in the
// FIFO.
void VirtualModule::InjectFifoOverrun(int lostRecords) {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceFifoLocked();
  counter_ = static_cast<uint16_t>((counter_ + lostRecords) & kCounterMask);
  overrunLatched_ = true;
}

void VirtualModule::SetFailPageReads(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  failPageReads_ = fail;
}

// This follows the same rules as the page-write command: page 1 is fixed, and kept pages are saved
// to the file at once.
void VirtualModule::SetPage(uint8_t page, const std::array<uint8_t, 32>& bytes) {
  if (page == 1) return;
  std::lock_guard<std::mutex> lock(mutex_);
  pages_[page] = bytes;
  if (page >= kFirstKeptPage && page <= kLastKeptPage) SavePagesLocked();
}

bool VirtualModule::FirmwareRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  UpdateBusLocked();
  return firmwareRunning_;
}

// Unlike the other getters, this does not update the bus.
bool VirtualModule::FpgaConfigured() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fpgaConfigured_;
}

std::vector<uint8_t> VirtualModule::ReceivedCodeImage() {
  std::lock_guard<std::mutex> lock(mutex_);
  return codeImage_;
}

std::vector<uint8_t> VirtualModule::ReceivedDataImage() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dataImage_;
}

std::vector<uint8_t> VirtualModule::FpgaBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fpgaBytes_;
}

std::vector<size_t> VirtualModule::FpgaWriteSizes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fpgaWriteSizes_;
}

int VirtualModule::AlternateSetting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return alternateSetting_;
}

uint16_t VirtualModule::ControlWord() {
  std::lock_guard<std::mutex> lock(mutex_);
  return controlWord_;
}

// Unlike the fill-level poll, this neither saturates nor clears the overrun latch.
size_t VirtualModule::FifoFillBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceFifoLocked();
  return fifoCount_ * kRecordBytes;
}

// Returns a copy of the page as stored, including page 1.
std::array<uint8_t, 32> VirtualModule::Page(uint8_t page) {
  std::lock_guard<std::mutex> lock(mutex_);
  return pages_[page];
}

}  // namespace sim
