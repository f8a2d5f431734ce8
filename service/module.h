// The input module as the service reaches it: finding it on the bus,
// bringing it up (with firmware download when it comes up bare), closing it,
// and the module's command exchanges, each one under the device lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "service/usb/usb.h"

namespace service {

constexpr uint16_t kModuleVendorId = 0x566F;
constexpr uint16_t kModuleProductId = 0x524D;

constexpr uint8_t kEndpointResponse = 0x86;       // IN: 62-byte responses
constexpr uint8_t kEndpointCommand = 0x02;        // OUT: 62-byte commands
constexpr uint8_t kEndpointData = 0x88;           // IN: sample blocks
constexpr uint8_t kEndpointConfiguration = 0x04;  // OUT: FPGA configuration bytes

constexpr uint8_t kCommandControlWord = 0x58;
constexpr uint8_t kCommandDataRequest = 0xA5;
constexpr uint8_t kCommandReadPage = 0xC3;
constexpr uint8_t kCommandWritePage = 0xC6;

constexpr size_t kModulePacketBytes = 62;
constexpr size_t kModulePageBytes = 32;
constexpr int kModulePipeTimeoutMs = 3000;
// How many instances the search looks at.
constexpr int kModuleSearchInstances = 100;
// After the controller download the module leaves the bus and comes back with
// its firmware running (about 1 s on a real module). The search for it repeats
// every 100 ms and gives up after this long, or when the service stops.
constexpr int kReenumerationTimeoutMs = 10000;
constexpr int kReenumerationPollMs = 100;
// Time the returned module needs before it takes its configuration.
constexpr int kAfterReenumerationMs = 2000;
constexpr int kAfterCloseMs = 100;

class Module {
 public:
  struct Options {
    // Lets time pass; the default sleeps in slices of at most 100 ms and
    // returns early when the stop flag is set. Tests pass a manual clock's sleep.
    std::function<void(int ms)> sleep;
    // The service's stop flag: ends the re-enumeration wait and the waits
    // of the bring-up. May be null.
    const std::atomic<bool>* stop = nullptr;
    int reenumerationTimeoutMs = kReenumerationTimeoutMs;
  };

  // The bus must outlive the module object.
  explicit Module(usb::Bus& bus);
  Module(usb::Bus& bus, Options options);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Lists the devices and looks at up to 100 instances; true when one has the
  // module's vendor and product identifiers. An instance that cannot be
  // opened ends the search. Hardware thread only.
  bool FindModule();
  // The instance and device descriptor of the module FindModule found.
  size_t FoundInstance() const { return instance_; }
  const usb::DeviceDescriptor& FoundDescriptor() const { return descriptor_; }

  // Brings the found module up. With its firmware running: configure and
  // attach the four pipes. Bare: controller download, wait for it to come
  // back, configure, attach, FPGA download; true if all of that succeeded.
  // On false the caller closes the module. Hardware thread only.
  bool BringUp();

  // Runs the FPGA download again on a module whose firmware runs and whose
  // pipes are attached (a module that answers but delivers no samples).
  bool ConfigureFpga();

  // Closes the pipes and the device, drops the device list, waits 100 ms.
  void Close();

  // Device, command and response pipes open: exchanges can run.
  bool IsOpen() const;

  // Every exchange below counts a response shorter than the 62-byte packet
  // as a failed transfer.
  // Command 0x58: the 16-bit reply, or -1 (0xFFFF) if the command pipe is
  // not open or a transfer fails.
  int16_t SendControlWord(uint16_t value);

  // Command 0xA5 for (length + 511) / 512 blocks, then the bulk read into
  // buffer: received bytes, the rest zero. False (and a log line) only when
  // the request or its response fails; a failed bulk read is logged and
  // leaves zeros. length: at most 255 x 512 bytes. received, if given, is
  // set to the bytes of buffer that came from the module.
  bool RequestData(uint8_t* buffer, size_t length, size_t* received = nullptr);

  // One command with up to 60 parameter bytes; on success the response from
  // offset 2 is copied back over them. 0 success, 1 response failed, 2 send
  // failed; 0 without any transfer when the module is not open.
  int ModuleCommand(uint8_t code, uint8_t* parameters, size_t size);

  // Page read (0xC3) into 32 bytes. True with the page. Module not open:
  // false, 32 zero bytes, no transfer, no log. Exchange failed: false, the
  // buffer as it was, log "Error %d returned from Write".
  bool ReadModulePage(uint8_t page, uint8_t* bytes);
  // Page write (0xC6) of 32 bytes. False if the module is not open (no
  // transfer, no log) or the exchange failed (logged as for a read).
  bool WriteModulePage(uint8_t page, const uint8_t* bytes);

  // For client page requests: the 32 page bytes, or 32 zero bytes whenever
  // the page cannot be read; and the write, false when it did not happen.
  std::array<uint8_t, kModulePageBytes> GetPage(uint8_t page);
  bool SetPage(uint8_t page, const std::array<uint8_t, kModulePageBytes>& bytes);

  // Ends a transfer now waiting on the module (for a service stop); the
  // exchange then fails as a timeout would.
  void CancelTransfers();

  // Serialises every exchange with the module and the firmware downloads.
  std::mutex& DeviceLock() { return deviceLock_; }

 private:
  void Sleep(int ms);
  bool Stopping() const;
  void AttachPipesLocked();
  void CloseObjectsLocked();
  bool OpenLocked() const;
  int ModuleCommandLocked(uint8_t code, uint8_t* parameters, size_t size);

  usb::Bus& bus_;
  Options options_;
  mutable std::mutex deviceLock_;

  // Hardware thread only.
  std::unique_ptr<usb::DeviceList> list_;
  size_t instance_ = 0;
  usb::DeviceDescriptor descriptor_;
  usb::CUsbIo scan_;

  // Opened and closed under the device lock.
  usb::CUsbIo device_;
  usb::CUsbIoPipe response_;
  usb::CUsbIoPipe command_;
  usb::CUsbIoPipe data_;
  usb::CUsbIoPipe configuration_;
  std::vector<uint8_t> transferBuffer_;
};

}  // namespace service
