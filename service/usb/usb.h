// USB access for the service: the device and pipe objects (CUsbIo,
// CUsbIoPipe) over one interface that the libusb backend (real modules) and
// the virtual module backend both implement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace service::usb {

// Result of every operation: 0 for success, otherwise one of these codes.
using Status = uint32_t;
constexpr Status kSuccess = 0;
constexpr Status kErrorNotOpen = 0xE0001102;         // request on an object that is not open
constexpr Status kErrorNoDeviceList = 0xE0001105;    // open without a device list
constexpr Status kErrorNoSuchInstance = 0xE0001104;  // no device with that instance number
constexpr Status kErrorNoResources = 0xE0000100;     // memory or a USB context could not be had
constexpr Status kErrorAlreadyOpen = 0xE0001107;     // open on an object that is already open
constexpr Status kErrorDeviceGone = 0xE0001100;      // the device is no longer on the bus
constexpr Status kErrorTimeout = 0xE000100C;         // transfer did not complete in time (cancelled)
constexpr Status kErrorAborted = 0xE000101E;         // transfer ended by CancelTransfers
// Codes of our own, for what the access layer reports beyond those.
constexpr Status kErrorAccess = 0xE0001F01;          // no permission to open the device
constexpr Status kErrorStall = 0xE0001F02;           // the endpoint refused the request
constexpr Status kErrorTransfer = 0xE0001F03;        // any other transfer failure
constexpr Status kErrorNotBound = 0xE0001F04;        // pipe operation on an object without a pipe
constexpr Status kErrorInvalidParameter = 0xE0001F05;

// A readable name for a status, for logs and test output.
std::string StatusText(Status status);

// The 18-byte USB device descriptor.
struct DeviceDescriptor {
  std::array<uint8_t, 18> bytes{};
  uint16_t VendorId() const { return static_cast<uint16_t>(bytes[8] | bytes[9] << 8); }
  uint16_t ProductId() const { return static_cast<uint16_t>(bytes[10] | bytes[11] << 8); }
  // bcdDevice: 0 on the bare controller, non-zero with firmware running.
  uint16_t ReleaseNumber() const { return static_cast<uint16_t>(bytes[12] | bytes[13] << 8); }
  uint8_t SerialNumberIndex() const { return bytes[16]; }
};

// Configuration of the device: configuration index, one interface with its
// alternate setting, and the largest single transfer (bytes).
struct Configuration {
  uint16_t configurationIndex = 0;
  uint16_t interfaceIndex = 0;
  uint16_t alternateSetting = 0;
  uint32_t maximumTransferSize = 64000;
};

// A vendor OUT request on the default pipe: request type vendor, recipient
// device, a short transfer is not an error.
struct VendorRequest {
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
};

// ---------------------------------------------------------------------------
// Backend interface.

// One open device. Several CUsbIo objects opened on the same instance of one
// device list share it. Operations may be called from several threads.
class Handle {
 public:
  virtual ~Handle() = default;
  virtual Status GetDeviceDescriptor(DeviceDescriptor& descriptor) = 0;
  // Raw string descriptor (length byte, type 3, UTF-16LE text).
  virtual Status GetStringDescriptor(uint8_t index, uint16_t languageId, uint8_t* buffer,
                                     size_t size, size_t& length) = 0;
  virtual Status SetConfiguration(const Configuration& configuration) = 0;
  virtual Status VendorOut(const VendorRequest& request, const uint8_t* data, size_t length,
                           int timeoutMs) = 0;
  // Clears a halt and resets the data toggle of the endpoint.
  virtual Status ResetPipe(uint8_t endpoint) = 0;
  // One bulk transfer; the direction is bit 7 of the endpoint address. On a
  // timeout the transfer is cancelled before this returns, and `transferred`
  // says how much moved before that.
  virtual Status BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, int timeoutMs,
                              size_t& transferred) = 0;
  // Ends every transfer of this handle now waiting with kErrorAborted.
  virtual void CancelTransfers() = 0;
};

// A snapshot of the devices present on the bus with one vendor and product
// identifier, numbered from 0.
class DeviceList {
 public:
  virtual ~DeviceList() = default;
  virtual size_t Count() const = 0;
  // kErrorNoSuchInstance when instance >= Count().
  virtual Status Open(size_t instance, std::shared_ptr<Handle>& handle) = 0;
};

// A USB bus (libusb, or the virtual module).
class Bus {
 public:
  virtual ~Bus() = default;
  // Null when the bus cannot be listed at all.
  virtual std::unique_ptr<DeviceList> BuildDeviceList(uint16_t vendorId, uint16_t productId) = 0;
};

// Helper for backends: a device list that hands out one shared handle per
// instance while any object holds it open.
class SharedHandleList : public DeviceList {
 public:
  Status Open(size_t instance, std::shared_ptr<Handle>& handle) final;

 protected:
  virtual Status OpenNew(size_t instance, std::shared_ptr<Handle>& handle) = 0;

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Handle>> open_;
};

// ---------------------------------------------------------------------------
// Device and pipe objects.

// One open reference to a device: configuration, descriptors and vendor
// requests on the default pipe. Each object serialises its own requests.
class CUsbIo {
 public:
  CUsbIo() = default;
  virtual ~CUsbIo() = default;
  CUsbIo(const CUsbIo&) = delete;
  CUsbIo& operator=(const CUsbIo&) = delete;

  // Opens the device with that instance number in the list. Fails with
  // kErrorAlreadyOpen on an open object.
  Status OpenDevice(size_t instance, DeviceList* list);
  void CloseDevice();
  bool IsOpen() const;

  Status ReadDeviceDescriptor(DeviceDescriptor& descriptor);
  // buffer receives the raw descriptor; size in, bytes read out.
  Status ReadStringDescriptor(uint8_t* buffer, size_t& size, uint8_t index,
                              uint16_t languageId = 0);
  Status ApplyConfiguration(const Configuration& configuration);
  // Timeout of the default pipe's requests: 3000 ms unless given.
  Status VendorWrite(const VendorRequest& request, const uint8_t* data, size_t length,
                     int timeoutMs = 3000);

 protected:
  std::shared_ptr<Handle> CurrentHandle() const;

  mutable std::mutex mutex_;
  std::shared_ptr<Handle> handle_;
  uint8_t endpoint_ = 0;  // bound endpoint of a pipe object
  bool bound_ = false;
};

// A CUsbIo bound to one endpoint.
class CUsbIoPipe : public CUsbIo {
 public:
  // Opens the object on the instance if it is not open, then binds it.
  Status AttachPipe(size_t instance, uint8_t endpoint, DeviceList* list);
  uint8_t Endpoint() const;
  // Resets the bound pipe.
  Status ClearPipe();
  // One transfer in the pipe's direction; waits at most timeoutMs, then
  // cancels. `transferred` receives the bytes moved.
  Status PipeRead(uint8_t* buffer, size_t length, int timeoutMs, size_t& transferred);
  Status PipeWrite(const uint8_t* buffer, size_t length, int timeoutMs, size_t& transferred);
  // Ends a transfer now waiting on this device (any pipe of it) with kErrorAborted.
  void CancelTransfers();

 private:
  Status Transfer(bool in, uint8_t* buffer, size_t length, int timeoutMs, size_t& transferred);
};

}  // namespace service::usb
