// Device and pipe objects of the service's USB access layer.
#include "service/usb/usb.h"

#include <cstdio>

namespace service::usb {

std::string StatusText(Status status) {
  switch (status) {
    case kSuccess: return "success";
    case kErrorNotOpen: return "object not open";
    case kErrorNoDeviceList: return "no device list";
    case kErrorNoSuchInstance: return "no device with that instance number";
    case kErrorNoResources: return "out of resources";
    case kErrorAlreadyOpen: return "object already open";
    case kErrorDeviceGone: return "device not on the bus";
    case kErrorTimeout: return "transfer timed out";
    case kErrorAborted: return "transfer aborted";
    case kErrorAccess: return "no permission to open the device";
    case kErrorStall: return "endpoint stalled";
    case kErrorTransfer: return "transfer failed";
    case kErrorNotBound: return "no pipe bound";
    case kErrorInvalidParameter: return "invalid parameter";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "error 0x%08X", status);
      return text;
    }
  }
}

Status SharedHandleList::Open(size_t instance, std::shared_ptr<Handle>& handle) {
  if (instance >= Count()) return kErrorNoSuchInstance;
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_.size() < Count()) open_.resize(Count());
  if (auto existing = open_[instance].lock()) {
    handle = std::move(existing);
    return kSuccess;
  }
  std::shared_ptr<Handle> fresh;
  const Status status = OpenNew(instance, fresh);
  if (status != kSuccess) return status;
  open_[instance] = fresh;
  handle = std::move(fresh);
  return kSuccess;
}

// --- CUsbIo ----------------------------------------------------------------

Status CUsbIo::OpenDevice(size_t instance, DeviceList* list) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle_) return kErrorAlreadyOpen;
  if (list == nullptr) return kErrorNoDeviceList;
  std::shared_ptr<Handle> handle;
  const Status status = list->Open(instance, handle);
  if (status != kSuccess) return status;
  handle_ = std::move(handle);
  return kSuccess;
}

void CUsbIo::CloseDevice() {
  std::shared_ptr<Handle> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released = std::move(handle_);
    handle_.reset();
    bound_ = false;
  }
  // The device itself closes when the last object holding it lets go,
  // outside our lock.
}

bool CUsbIo::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handle_ != nullptr;
}

std::shared_ptr<Handle> CUsbIo::CurrentHandle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handle_;
}

Status CUsbIo::ReadDeviceDescriptor(DeviceDescriptor& descriptor) {
  auto handle = CurrentHandle();
  if (!handle) return kErrorNotOpen;
  return handle->GetDeviceDescriptor(descriptor);
}

Status CUsbIo::ReadStringDescriptor(uint8_t* buffer, size_t& size, uint8_t index,
                                    uint16_t languageId) {
  auto handle = CurrentHandle();
  if (!handle) return kErrorNotOpen;
  size_t length = 0;
  const Status status = handle->GetStringDescriptor(index, languageId, buffer, size, length);
  size = status == kSuccess ? length : 0;
  return status;
}

Status CUsbIo::ApplyConfiguration(const Configuration& configuration) {
  auto handle = CurrentHandle();
  if (!handle) return kErrorNotOpen;
  return handle->SetConfiguration(configuration);
}

Status CUsbIo::VendorWrite(const VendorRequest& request, const uint8_t* data, size_t length,
                           int timeoutMs) {
  auto handle = CurrentHandle();
  if (!handle) return kErrorNotOpen;
  return handle->VendorOut(request, data, length, timeoutMs);
}

// --- CUsbIoPipe --------------------------------------------------------------

Status CUsbIoPipe::AttachPipe(size_t instance, uint8_t endpoint, DeviceList* list) {
  if (!IsOpen()) {
    const Status status = OpenDevice(instance, list);
    if (status != kSuccess && status != kErrorAlreadyOpen) return status;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!handle_) return kErrorNotOpen;
  endpoint_ = endpoint;
  bound_ = true;
  return kSuccess;
}

uint8_t CUsbIoPipe::Endpoint() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return endpoint_;
}

Status CUsbIoPipe::ClearPipe() {
  std::shared_ptr<Handle> handle;
  uint8_t endpoint = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle_) return kErrorNotOpen;
    if (!bound_) return kErrorNotBound;
    handle = handle_;
    endpoint = endpoint_;
  }
  return handle->ResetPipe(endpoint);
}

Status CUsbIoPipe::Transfer(bool in, uint8_t* buffer, size_t length, int timeoutMs,
                            size_t& transferred) {
  transferred = 0;
  std::shared_ptr<Handle> handle;
  uint8_t endpoint = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle_) return kErrorNotOpen;
    if (!bound_) return kErrorNotBound;
    handle = handle_;
    endpoint = endpoint_;
  }
  if (((endpoint & 0x80) != 0) != in) return kErrorInvalidParameter;
  return handle->BulkTransfer(endpoint, buffer, length, timeoutMs, transferred);
}

Status CUsbIoPipe::PipeRead(uint8_t* buffer, size_t length, int timeoutMs, size_t& transferred) {
  return Transfer(true, buffer, length, timeoutMs, transferred);
}

Status CUsbIoPipe::PipeWrite(const uint8_t* buffer, size_t length, int timeoutMs,
                             size_t& transferred) {
  // Bulk OUT transfers only read the buffer.
  return Transfer(false, const_cast<uint8_t*>(buffer), length, timeoutMs, transferred);
}

void CUsbIoPipe::CancelTransfers() {
  if (auto handle = CurrentHandle()) handle->CancelTransfers();
}

}  // namespace service::usb
