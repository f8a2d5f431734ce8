// Real modules through libusb-1.0.
#pragma once

#include <memory>

#include "service/usb/usb.h"

namespace service::usb {

// A libusb bus. If libusb cannot be started (no USB support at all), every
// BuildDeviceList answers null: the module is simply not present.
std::unique_ptr<Bus> MakeLibusbBus();

}  // namespace service::usb
