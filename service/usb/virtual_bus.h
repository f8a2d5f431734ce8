// The virtual module behind the USB access interface: the service's real
// code paths run against the device model of sim/.
#pragma once

#include <vector>

#include "service/usb/usb.h"
#include "sim/clock.h"
#include "sim/virtual_module.h"

namespace service::usb {

// A bus with the given modules plugged in (they must outlive the bus and
// every handle). Transfers to a module that does not answer wait their
// timeout on the module's clock, so a manual clock lets tests run fast.
class VirtualBus final : public Bus {
 public:
  VirtualBus(sim::Clock& clock, std::vector<sim::VirtualModule*> modules);
  std::unique_ptr<DeviceList> BuildDeviceList(uint16_t vendorId, uint16_t productId) override;

 private:
  sim::Clock& clock_;
  std::vector<sim::VirtualModule*> modules_;
};

}  // namespace service::usb
