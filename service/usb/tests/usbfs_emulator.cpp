// The virtual module behind umockdev's usbdevfs emulation.
#include "service/usb/tests/usbfs_emulator.h"

#include <umockdev.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace testutil {

namespace {

constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kStringDescriptor = 3;

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

// usbdevfs reports failures of a URB as a negative errno in its status.
int UrbStatus(sim::UsbOutcome outcome) {
  switch (outcome) {
    case sim::UsbOutcome::kOk: return 0;
    case sim::UsbOutcome::kGone: return -ENODEV;
    case sim::UsbOutcome::kStall: return -EPIPE;
    case sim::UsbOutcome::kNoAnswer: return -ETIMEDOUT;
  }
  return -EIO;
}

// Owns one reference to resolved ioctl data.
class DataRef {
 public:
  explicit DataRef(UMockdevIoctlData* data) : data_(data) {}
  ~DataRef() {
    if (data_) umockdev_ioctl_data_unref(data_);
  }
  DataRef(const DataRef&) = delete;
  DataRef& operator=(const DataRef&) = delete;
  UMockdevIoctlData* get() const { return data_; }
  UMockdevIoctlData* release() {
    UMockdevIoctlData* data = data_;
    data_ = nullptr;
    return data;
  }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  UMockdevIoctlData* data_;
};

}  // namespace

bool UsbfsEmulator::InMockEnvironment() {
  // umockdev_in_mock_environment() only answers true once a testbed exists;
  // what matters here is that the preload library is in place.
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "libumockdev-preload") != nullptr;
}

UsbfsEmulator::UsbfsEmulator(sim::VirtualModule& module) : module_(module) {
  testbed_ = umockdev_testbed_new();
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsEmulator::HandleIoctlThunk), this);
  if (module_.Present()) AddDevice();
  follower_ = std::thread([this] { Follow(); });
}

UsbfsEmulator::~UsbfsEmulator() {
  stop_ = true;
  follower_.join();
  // No uevent now: the program's libusb context (its udev monitor) may be
  // gone already, and umockdev aborts on a refused uevent.
  RemoveDevice(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Urb& urb : urbs_) umockdev_ioctl_data_unref(urb.data);
    urbs_.clear();
  }
  g_object_unref(handler_);
  g_object_unref(testbed_);
}

void UsbfsEmulator::AddDevice() {
  ++devNumber_;
  generation_ = module_.Generation();
  char node[64];
  std::snprintf(node, sizeof node, "bus/usb/001/%03d", devNumber_);
  devNode_ = std::string("/dev/") + node;
  // The handler is attached before the node appears, so an open never
  // reaches a device without one.
  umockdev_testbed_attach_ioctl(testbed_, devNode_.c_str(), handler_, nullptr);

  const auto device = module_.DeviceDescriptor();
  const auto config = module_.ConfigurationDescriptor();
  char text[2048];
  std::snprintf(text, sizeof text,
                "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d\n"
                "N: %s\n"
                "E: SUBSYSTEM=usb\n"
                "E: DEVTYPE=usb_device\n"
                "E: DEVNAME=%s\n"
                "E: BUSNUM=001\n"
                "E: DEVNUM=%03d\n"
                "A: busnum=1\\n\n"
                "A: devnum=%d\\n\n"
                "A: speed=480\\n\n"
                "A: bConfigurationValue=1\\n\n"
                "A: bNumConfigurations=1\\n\n"
                "H: descriptors=%s%s\n",
                devNumber_, node, devNode_.c_str(), devNumber_, devNumber_,
                Hex(device.data(), device.size()).c_str(), Hex(config.data(), config.size()).c_str());
  GError* error = nullptr;
  umockdev_testbed_add_from_string(testbed_, text, &error);
  if (error) {
    std::fprintf(stderr, "umockdev: %s\n", error->message);
    g_error_free(error);
  }
  char path[128];
  std::snprintf(path, sizeof path, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%d", devNumber_);
  sysPath_ = path;
  inTestbed_ = true;
  umockdev_testbed_uevent(testbed_, sysPath_.c_str(), "add");
}

void UsbfsEmulator::RemoveDevice(bool announce) {
  if (sysPath_.empty()) return;
  if (announce) umockdev_testbed_uevent(testbed_, sysPath_.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
  umockdev_testbed_detach_ioctl(testbed_, devNode_.c_str(), nullptr);
  sysPath_.clear();
  inTestbed_ = false;
}

// Mirrors the module's bus state into the testbed: when it leaves the bus its
// device goes, and when it comes back (for instance with firmware running) it
// appears under a new device number with its new descriptors.
void UsbfsEmulator::Follow() {
  while (!stop_) {
    const bool present = module_.Present();
    const uint64_t generation = module_.Generation();
    if (!sysPath_.empty() && (!present || generation != generation_)) RemoveDevice(true);
    if (sysPath_.empty() && present) AddDevice();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool UsbfsEmulator::WaitUntilMirrored() {
  for (int i = 0; i < 1000; ++i) {
    const bool present = module_.Present();
    const uint64_t generation = module_.Generation();
    if (present ? (inTestbed_ && generation == generation_) : !inTestbed_) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

int UsbfsEmulator::HandleIoctlThunk(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  return static_cast<UsbfsEmulator*>(self)->HandleIoctl(client) ? TRUE : FALSE;
}

bool UsbfsEmulator::HandleIoctl(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  ++requests_;
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      DataRef caps(umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr));
      if (!caps) return false;
      const uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                             USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
      std::memcpy(caps.get()->data, &value, sizeof value);
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
    case USBDEVFS_IOCTL:  // reattaching a kernel driver on release: there is none
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    case USBDEVFS_SETINTERFACE: {
      DataRef d(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_setinterface), nullptr));
      if (!d) return false;
      const auto* s = reinterpret_cast<const usbdevfs_setinterface*>(d.get()->data);
      const int status = UrbStatus(module_.SetAlternateSetting(generation_, static_cast<int>(s->altsetting)));
      umockdev_ioctl_client_complete(client, status ? -1 : 0, -status);
      return true;
    }
    case USBDEVFS_CLEAR_HALT: {
      DataRef d(umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr));
      if (!d) return false;
      unsigned int endpoint = 0;
      std::memcpy(&endpoint, d.get()->data, sizeof endpoint);
      const int status = UrbStatus(module_.ClearHalt(generation_, static_cast<uint8_t>(endpoint)));
      umockdev_ioctl_client_complete(client, status ? -1 : 0, -status);
      return true;
    }
    case USBDEVFS_SUBMITURB:
      Submit(client);
      return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      Reap(client);
      return true;
    case USBDEVFS_DISCARDURB:
      Discard(client);
      return true;
    default:
      return false;
  }
}

void UsbfsEmulator::Submit(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  DataRef data(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr));
  if (!data) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  auto* urb = reinterpret_cast<usbdevfs_urb*>(data.get()->data);
  if (urb->buffer_length > 0) {
    // Resolving points the URB's buffer at a local copy of the client's.
    DataRef buffer(umockdev_ioctl_data_resolve(data.get(), offsetof(usbdevfs_urb, buffer),
                                               static_cast<size_t>(urb->buffer_length), nullptr));
    if (!buffer) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
  }
  if (!module_.Present() || module_.Generation() != generation_) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  urbs_.push_back({data.release()});
  Run(urbs_.back());
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Carries out one URB on the module. An URB the module does not answer stays
// in flight (and is tried again at each reap) until libusb discards it when
// its timeout expires, as with a real device.
bool UsbfsEmulator::Run(Urb& entry) {
  auto* urb = reinterpret_cast<usbdevfs_urb*>(entry.data->data);
  auto* buffer = static_cast<uint8_t*>(urb->buffer);
  sim::UsbOutcome outcome = sim::UsbOutcome::kStall;
  int actual = 0;
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->buffer_length >= 8) {
    const uint8_t requestType = buffer[0];
    const uint8_t request = buffer[1];
    const uint16_t value = static_cast<uint16_t>(buffer[2] | buffer[3] << 8);
    const uint16_t index = static_cast<uint16_t>(buffer[4] | buffer[5] << 8);
    const uint16_t length = static_cast<uint16_t>(buffer[6] | buffer[7] << 8);
    const size_t room = std::min<size_t>(length, static_cast<size_t>(urb->buffer_length - 8));
    if ((requestType & 0x80) && request == kGetDescriptor && (value >> 8) == kStringDescriptor) {
      std::vector<uint8_t> raw;
      if ((value & 0xFF) == 0) {
        raw = {4, 3, 0x09, 0x04};
      } else {
        const std::string text = module_.StringDescriptor(static_cast<uint8_t>(value));
        raw = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
        for (char c : text) raw.insert(raw.end(), {static_cast<uint8_t>(c), 0});
        if (text.empty()) raw.clear();
      }
      if (!raw.empty()) {
        actual = static_cast<int>(std::min(room, raw.size()));
        std::memcpy(buffer + 8, raw.data(), static_cast<size_t>(actual));
        outcome = sim::UsbOutcome::kOk;
      }
    } else if ((requestType & 0x80) == 0 && (requestType & 0x60) == 0x40) {
      outcome = module_.ControlOut(generation_, request, value, index, buffer + 8, room);
      actual = static_cast<int>(room);
    }
  } else if (urb->type == USBDEVFS_URB_TYPE_BULK) {
    const size_t length = static_cast<size_t>(std::max(urb->buffer_length, 0));
    if (urb->endpoint & 0x80) {
      size_t got = 0;
      outcome = module_.BulkIn(generation_, urb->endpoint, buffer, length, got);
      actual = static_cast<int>(got);
    } else {
      outcome = module_.BulkOut(generation_, urb->endpoint, buffer, length);
      actual = static_cast<int>(length);
    }
  }
  if (outcome == sim::UsbOutcome::kNoAnswer) return false;
  urb->status = UrbStatus(outcome);
  urb->actual_length = outcome == sim::UsbOutcome::kOk ? actual : 0;
  entry.done = true;
  return true;
}

void UsbfsEmulator::Reap(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::unique_lock<std::mutex> lock(mutex_);
  for (Urb& urb : urbs_) {
    if (!urb.done) Run(urb);
  }
  for (auto it = urbs_.begin(); it != urbs_.end(); ++it) {
    if (!it->done) continue;
    UMockdevIoctlData* data = it->data;
    urbs_.erase(it);
    lock.unlock();
    // The reaped URB's address goes back to the client, with the URB (and an
    // IN transfer's data) written back into the client's memory.
    DataRef owned(data);
    DataRef pointer(umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr));
    if (!pointer) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
    umockdev_ioctl_data_set_ptr(pointer.get(), 0, data);
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  lock.unlock();
  umockdev_ioctl_client_complete(client, -1, EAGAIN);
}

void UsbfsEmulator::Discard(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  unsigned long address = 0;
  std::memcpy(&address, arg->data, sizeof address);
  std::lock_guard<std::mutex> lock(mutex_);
  for (Urb& urb : urbs_) {
    if (urb.data->client_addr == address && !urb.done) {
      auto* u = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
      u->status = -ENOENT;
      u->actual_length = 0;
      urb.done = true;
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    }
  }
  umockdev_ioctl_client_complete(client, -1, EINVAL);
}

}  // namespace testutil
