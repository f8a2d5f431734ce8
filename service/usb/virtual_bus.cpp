// The virtual module's USB backend.
#include "service/usb/virtual_bus.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace service::usb {

namespace {

// Timeouts are waited out in slices, so that a cancellation ends the wait.
constexpr int64_t kWaitSliceNs = 10'000'000;

class VirtualHandle final : public Handle {
 public:
  VirtualHandle(sim::Clock& clock, sim::VirtualModule& module, uint64_t generation)
      : clock_(clock), module_(module), generation_(generation) {}

  Status GetDeviceDescriptor(DeviceDescriptor& descriptor) override {
    if (module_.Generation() != generation_) return kErrorDeviceGone;
    descriptor.bytes = module_.DeviceDescriptor();
    return kSuccess;
  }

  Status GetStringDescriptor(uint8_t index, uint16_t, uint8_t* buffer, size_t size,
                             size_t& length) override {
    length = 0;
    if (module_.Generation() != generation_) return kErrorDeviceGone;
    std::vector<uint8_t> raw;
    if (index == 0) {
      raw = {4, 3, 0x09, 0x04};  // English (United States)
    } else {
      const std::string text = module_.StringDescriptor(index);
      if (text.empty()) return kErrorStall;
      raw = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
      for (char c : text) raw.insert(raw.end(), {static_cast<uint8_t>(c), 0});
    }
    length = std::min(size, raw.size());
    std::memcpy(buffer, raw.data(), length);
    return kSuccess;
  }

  Status SetConfiguration(const Configuration& configuration) override {
    if (configuration.configurationIndex != 0 || configuration.interfaceIndex != 0) {
      return kErrorInvalidParameter;
    }
    return Map(module_.SetAlternateSetting(generation_, configuration.alternateSetting), 0);
  }

  Status VendorOut(const VendorRequest& request, const uint8_t* data, size_t length,
                   int timeoutMs) override {
    return Map(module_.ControlOut(generation_, request.request, request.value, request.index,
                                  data, length),
               timeoutMs);
  }

  Status ResetPipe(uint8_t endpoint) override {
    return Map(module_.ClearHalt(generation_, endpoint), 3000);
  }

  Status BulkTransfer(uint8_t endpoint, uint8_t* data, size_t length, int timeoutMs,
                      size_t& transferred) override {
    transferred = 0;
    if (endpoint & 0x80) {
      return Map(module_.BulkIn(generation_, endpoint, data, length, transferred), timeoutMs);
    }
    const Status status = Map(module_.BulkOut(generation_, endpoint, data, length), timeoutMs);
    if (status == kSuccess) transferred = length;
    return status;
  }

  void CancelTransfers() override { cancelEpoch_.fetch_add(1); }

 private:
  Status Map(sim::UsbOutcome outcome, int timeoutMs) {
    switch (outcome) {
      case sim::UsbOutcome::kOk: return kSuccess;
      case sim::UsbOutcome::kGone: return kErrorDeviceGone;
      case sim::UsbOutcome::kStall: return kErrorStall;
      case sim::UsbOutcome::kNoAnswer: return WaitOut(timeoutMs);
    }
    return kErrorTransfer;
  }

  // The module keeps silent: the host waits for the timeout, then cancels.
  Status WaitOut(int timeoutMs) {
    const uint64_t epoch = cancelEpoch_.load();
    const int64_t endNs = clock_.NowNs() + int64_t{std::max(timeoutMs, 0)} * 1000000;
    for (;;) {
      if (cancelEpoch_.load() != epoch) return kErrorAborted;
      const int64_t leftNs = endNs - clock_.NowNs();
      if (leftNs <= 0) return kErrorTimeout;
      clock_.SleepNs(std::min(leftNs, kWaitSliceNs));
    }
  }

  sim::Clock& clock_;
  sim::VirtualModule& module_;
  const uint64_t generation_;
  std::atomic<uint64_t> cancelEpoch_{0};
};

class VirtualList final : public SharedHandleList {
 public:
  struct Entry {
    sim::VirtualModule* module;
    uint64_t generation;
  };
  VirtualList(sim::Clock& clock, std::vector<Entry> entries)
      : clock_(clock), entries_(std::move(entries)) {}

  size_t Count() const override { return entries_.size(); }

 protected:
  Status OpenNew(size_t instance, std::shared_ptr<Handle>& handle) override {
    const Entry& entry = entries_[instance];
    if (!entry.module->Present() || entry.module->Generation() != entry.generation) {
      return kErrorDeviceGone;
    }
    handle = std::make_shared<VirtualHandle>(clock_, *entry.module, entry.generation);
    return kSuccess;
  }

 private:
  sim::Clock& clock_;
  std::vector<Entry> entries_;
};

}  // namespace

VirtualBus::VirtualBus(sim::Clock& clock, std::vector<sim::VirtualModule*> modules)
    : clock_(clock), modules_(std::move(modules)) {}

std::unique_ptr<DeviceList> VirtualBus::BuildDeviceList(uint16_t vendorId, uint16_t productId) {
  std::vector<VirtualList::Entry> entries;
  for (sim::VirtualModule* module : modules_) {
    if (!module->Present()) continue;
    DeviceDescriptor descriptor;
    descriptor.bytes = module->DeviceDescriptor();
    if (descriptor.VendorId() != vendorId || descriptor.ProductId() != productId) continue;
    entries.push_back({module, module->Generation()});
  }
  return std::make_unique<VirtualList>(clock_, std::move(entries));
}

}  // namespace service::usb
