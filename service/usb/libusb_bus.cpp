// The libusb-1.0 backend of the USB access layer: device list by vendor and
// product identifier, configuration with alternate setting, bulk transfers
// with timeout and cancellation, vendor OUT requests.
#include "service/usb/libusb_bus.h"

#include <libusb.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

namespace service::usb {

namespace {

class Context {
 public:
  Context() {
    if (libusb_init(&context_) != LIBUSB_SUCCESS) context_ = nullptr;
  }
  ~Context() {
    if (context_) libusb_exit(context_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  libusb_context* Get() const { return context_; }

 private:
  libusb_context* context_ = nullptr;
};

Status MapError(int error) {
  switch (error) {
    case LIBUSB_SUCCESS: return kSuccess;
    case LIBUSB_ERROR_ACCESS: return kErrorAccess;
    case LIBUSB_ERROR_NO_DEVICE: return kErrorDeviceGone;
    case LIBUSB_ERROR_NOT_FOUND: return kErrorDeviceGone;
    case LIBUSB_ERROR_TIMEOUT: return kErrorTimeout;
    case LIBUSB_ERROR_PIPE: return kErrorStall;
    case LIBUSB_ERROR_NO_MEM: return kErrorNoResources;
    case LIBUSB_ERROR_INVALID_PARAM: return kErrorInvalidParameter;
    default: return kErrorTransfer;
  }
}

Status MapTransferStatus(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return kSuccess;
    case LIBUSB_TRANSFER_TIMED_OUT: return kErrorTimeout;
    case LIBUSB_TRANSFER_CANCELLED: return kErrorAborted;
    case LIBUSB_TRANSFER_STALL: return kErrorStall;
    case LIBUSB_TRANSFER_NO_DEVICE: return kErrorDeviceGone;
    default: return kErrorTransfer;
  }
}

void LIBUSB_CALL TransferDone(libusb_transfer* transfer) {
  *static_cast<int*>(transfer->user_data) = 1;
}

class LibusbHandle final : public Handle {
 public:
  LibusbHandle(std::shared_ptr<Context> context, libusb_device* device, libusb_device_handle* handle)
      : context_(std::move(context)), device_(libusb_ref_device(device)), handle_(handle) {}

  ~LibusbHandle() override {
    if (claimedInterface_ >= 0) libusb_release_interface(handle_, claimedInterface_);
    libusb_close(handle_);
    libusb_unref_device(device_);
  }

  Status GetDeviceDescriptor(DeviceDescriptor& descriptor) override {
    libusb_device_descriptor d{};
    const int r = libusb_get_device_descriptor(device_, &d);
    if (r != LIBUSB_SUCCESS) return MapError(r);
    auto& b = descriptor.bytes;
    b = {d.bLength, d.bDescriptorType,
         static_cast<uint8_t>(d.bcdUSB), static_cast<uint8_t>(d.bcdUSB >> 8),
         d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0,
         static_cast<uint8_t>(d.idVendor), static_cast<uint8_t>(d.idVendor >> 8),
         static_cast<uint8_t>(d.idProduct), static_cast<uint8_t>(d.idProduct >> 8),
         static_cast<uint8_t>(d.bcdDevice), static_cast<uint8_t>(d.bcdDevice >> 8),
         d.iManufacturer, d.iProduct, d.iSerialNumber, d.bNumConfigurations};
    return kSuccess;
  }

  Status GetStringDescriptor(uint8_t index, uint16_t languageId, uint8_t* buffer, size_t size,
                             size_t& length) override {
    length = 0;
    const int r = libusb_get_string_descriptor(handle_, index, languageId, buffer,
                                               static_cast<int>(std::min<size_t>(size, 255)));
    if (r < 0) return MapError(r);
    length = static_cast<size_t>(r);
    return kSuccess;
  }

  Status SetConfiguration(const Configuration& configuration) override {
    libusb_config_descriptor* config = nullptr;
    int r = libusb_get_config_descriptor(device_, static_cast<uint8_t>(configuration.configurationIndex),
                                         &config);
    if (r != LIBUSB_SUCCESS) return MapError(r);
    const int value = config->bConfigurationValue;
    libusb_free_config_descriptor(config);

    int active = -1;
    r = libusb_get_configuration(handle_, &active);
    if (r != LIBUSB_SUCCESS) return MapError(r);
    if (active != value) {
      if (claimedInterface_ >= 0) {
        libusb_release_interface(handle_, claimedInterface_);
        claimedInterface_ = -1;
      }
      r = libusb_set_configuration(handle_, value);
      if (r != LIBUSB_SUCCESS) return MapError(r);
    }
    const int interface = configuration.interfaceIndex;
    if (claimedInterface_ != interface) {
      if (claimedInterface_ >= 0) libusb_release_interface(handle_, claimedInterface_);
      claimedInterface_ = -1;
      libusb_set_auto_detach_kernel_driver(handle_, 1);  // not supported everywhere; harmless
      r = libusb_claim_interface(handle_, interface);
      if (r != LIBUSB_SUCCESS) return MapError(r);
      claimedInterface_ = interface;
    }
    // The largest transfer is bounded by the kernel, not per pipe as on the
    // module's original driver; the service's transfers (8 KiB) stay far below it.
    return MapError(libusb_set_interface_alt_setting(handle_, interface,
                                                     configuration.alternateSetting));
  }

  Status VendorOut(const VendorRequest& request, const uint8_t* data, size_t length,
                   int timeoutMs) override {
    if (length > 0xFFFF) return kErrorInvalidParameter;
    const uint8_t type = static_cast<uint8_t>(int{LIBUSB_ENDPOINT_OUT} | int{LIBUSB_REQUEST_TYPE_VENDOR} |
                                             int{LIBUSB_RECIPIENT_DEVICE});
    const int r = libusb_control_transfer(handle_, type, request.request, request.value,
                                          request.index, const_cast<uint8_t*>(data),
                                          static_cast<uint16_t>(length),
                                          static_cast<unsigned>(std::max(timeoutMs, 0)));
    return r < 0 ? MapError(r) : kSuccess;  // a short transfer is not an error
  }

  Status ResetPipe(uint8_t endpoint) override {
    return MapError(libusb_clear_halt(handle_, endpoint));
  }

  Status BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, int timeoutMs,
                      size_t& transferred) override {
    transferred = 0;
    if (length > 0x7FFFFFFF) return kErrorInvalidParameter;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer) return kErrorNoResources;
    int completed = 0;
    // libusb cancels the transfer itself when the timeout expires and reports
    // it once the cancellation has completed.
    libusb_fill_bulk_transfer(transfer, handle_, endpoint, data, static_cast<int>(length),
                              TransferDone, &completed, static_cast<unsigned>(std::max(timeoutMs, 1)));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const int r = libusb_submit_transfer(transfer);
      if (r != LIBUSB_SUCCESS) {
        libusb_free_transfer(transfer);
        return MapError(r);
      }
      pending_.insert(transfer);
    }
    while (!completed) {
      const int r = libusb_handle_events_completed(context_->Get(), &completed);
      if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) {
        // The event loop broke: cancel and keep handling until the transfer
        // is given back, so its buffer is never left in the kernel's hands.
        libusb_cancel_transfer(transfer);
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.erase(transfer);
    }
    transferred = static_cast<size_t>(transfer->actual_length);
    const Status status = MapTransferStatus(transfer->status);
    libusb_free_transfer(transfer);
    return status;
  }

  void CancelTransfers() override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (libusb_transfer* transfer : pending_) libusb_cancel_transfer(transfer);
  }

 private:
  std::shared_ptr<Context> context_;
  libusb_device* device_;
  libusb_device_handle* handle_;
  int claimedInterface_ = -1;
  std::mutex mutex_;
  std::set<libusb_transfer*> pending_;
};

class LibusbList final : public SharedHandleList {
 public:
  LibusbList(std::shared_ptr<Context> context, std::vector<libusb_device*> devices)
      : context_(std::move(context)), devices_(std::move(devices)) {}
  ~LibusbList() override {
    for (libusb_device* device : devices_) libusb_unref_device(device);
  }
  size_t Count() const override { return devices_.size(); }

 protected:
  Status OpenNew(size_t instance, std::shared_ptr<Handle>& handle) override {
    libusb_device_handle* raw = nullptr;
    const int r = libusb_open(devices_[instance], &raw);
    if (r != LIBUSB_SUCCESS) return MapError(r);
    handle = std::make_shared<LibusbHandle>(context_, devices_[instance], raw);
    return kSuccess;
  }

 private:
  std::shared_ptr<Context> context_;
  std::vector<libusb_device*> devices_;
};

class LibusbBus final : public Bus {
 public:
  LibusbBus() : context_(std::make_shared<Context>()) {}

  std::unique_ptr<DeviceList> BuildDeviceList(uint16_t vendorId, uint16_t productId) override {
    if (!context_->Get()) return nullptr;
    libusb_device** all = nullptr;
    const ssize_t n = libusb_get_device_list(context_->Get(), &all);
    if (n < 0) return nullptr;
    std::vector<libusb_device*> matching;
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d{};
      if (libusb_get_device_descriptor(all[i], &d) != LIBUSB_SUCCESS) continue;
      if (d.idVendor == vendorId && d.idProduct == productId) {
        matching.push_back(libusb_ref_device(all[i]));
      }
    }
    libusb_free_device_list(all, 1);
    return std::make_unique<LibusbList>(context_, std::move(matching));
  }

 private:
  std::shared_ptr<Context> context_;
};

}  // namespace

std::unique_ptr<Bus> MakeLibusbBus() { return std::make_unique<LibusbBus>(); }

}  // namespace service::usb
