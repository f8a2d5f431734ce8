// Puts a virtual module behind umockdev's emulation of the kernel's USB
// device files (sysfs entry and /dev/bus/usb node with usbdevfs ioctls), so
// that unmodified libusb code sees it as an ordinary USB device. The test
// program must run under umockdev-wrapper.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "sim/virtual_module.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace testutil {

class UsbfsEmulator {
 public:
  // True when the process runs under umockdev-wrapper.
  static bool InMockEnvironment();

  // Plugs the module into an emulated bus 1 and follows it as it leaves and
  // rejoins the bus (each appearance gets a new device number). Make the
  // libusb context after this and end it before this ends.
  explicit UsbfsEmulator(sim::VirtualModule& module);
  ~UsbfsEmulator();
  UsbfsEmulator(const UsbfsEmulator&) = delete;
  UsbfsEmulator& operator=(const UsbfsEmulator&) = delete;

  // Waits (up to 5 s) until the testbed shows the module as it now is on
  // the bus; true if it does.
  bool WaitUntilMirrored();

  // Number of usbdevfs requests served so far (to prove that libusb really
  // went through the emulated device file).
  int RequestsServed() const { return requests_.load(); }

 private:
  struct Urb {
    UMockdevIoctlData* data;  // the URB as resolved from the client
    bool done = false;
  };

  static int HandleIoctlThunk(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
  bool HandleIoctl(UMockdevIoctlClient* client);
  void Submit(UMockdevIoctlClient* client);
  void Reap(UMockdevIoctlClient* client);
  void Discard(UMockdevIoctlClient* client);
  bool Run(Urb& urb);  // true when the URB has an outcome
  void Follow();
  void AddDevice();
  void RemoveDevice(bool announce);

  sim::VirtualModule& module_;
  UMockdevTestbed* testbed_ = nullptr;
  UMockdevIoctlBase* handler_ = nullptr;

  std::mutex mutex_;  // guards urbs_
  std::list<Urb> urbs_;
  // The device entry: written by the follower thread only (and by the
  // constructor and destructor while it does not run).
  std::string sysPath_;
  std::string devNode_;
  int devNumber_ = 0;
  // Read by the ioctl handler and by waiting tests as well.
  std::atomic<bool> inTestbed_{false};
  std::atomic<uint64_t> generation_{0};  // of the module as the testbed shows it

  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread follower_;
};

}  // namespace testutil
