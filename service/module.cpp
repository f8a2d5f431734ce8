// The input module's bring-up and command exchanges.
#include "service/module.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "service/firmware.h"
#include "service/log.h"

namespace service {

namespace {
constexpr uint32_t kMaximumTransferBytes = 64000;
constexpr size_t kBlockBytes = 512;
constexpr size_t kMostBlocks = 255;  // the block count is one byte
constexpr size_t kMostParameters = kModulePacketBytes - 2;
}  // namespace

Module::Module(usb::Bus& bus) : Module(bus, Options{}) {}

Module::Module(usb::Bus& bus, Options options) : bus_(bus), options_(std::move(options)) {}

Module::~Module() {
  std::lock_guard<std::mutex> lock(deviceLock_);
  CloseObjectsLocked();
  scan_.CloseDevice();
  list_.reset();
}

bool Module::Stopping() const { return options_.stop && options_.stop->load(); }

void Module::Sleep(int ms) {
  if (options_.sleep) {
    options_.sleep(ms);
    return;
  }
  while (ms > 0 && !Stopping()) {
    const int slice = std::min(ms, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    ms -= slice;
  }
}

// --- finding, bringing up, closing --------------------------------------------

bool Module::FindModule() {
  scan_.CloseDevice();
  list_ = bus_.BuildDeviceList(kModuleVendorId, kModuleProductId);
  if (!list_) return false;
  for (int i = 0; i < kModuleSearchInstances; ++i) {
    if (scan_.OpenDevice(static_cast<size_t>(i), list_.get()) != usb::kSuccess) return false;
    usb::DeviceDescriptor descriptor;
    if (scan_.ReadDeviceDescriptor(descriptor) == usb::kSuccess) {
      if (descriptor.SerialNumberIndex() != 0) {
        // Read as the module's driver always did; the text is not used.
        uint8_t text[516];
        size_t size = sizeof text;
        scan_.ReadStringDescriptor(text, size, descriptor.SerialNumberIndex());
      }
      if (descriptor.VendorId() == kModuleVendorId && descriptor.ProductId() == kModuleProductId) {
        instance_ = static_cast<size_t>(i);
        descriptor_ = descriptor;
        scan_.CloseDevice();
        return true;
      }
    }
    scan_.CloseDevice();
  }
  return false;
}

void Module::AttachPipesLocked() {
  // As on the module's original driver, the results are not checked here:
  // a pipe that did not attach makes the first exchange fail.
  response_.AttachPipe(instance_, kEndpointResponse, list_.get());
  command_.AttachPipe(instance_, kEndpointCommand, list_.get());
  data_.AttachPipe(instance_, kEndpointData, list_.get());
  configuration_.AttachPipe(instance_, kEndpointConfiguration, list_.get());
}

void Module::CloseObjectsLocked() {
  configuration_.CloseDevice();
  data_.CloseDevice();
  command_.CloseDevice();
  response_.CloseDevice();
  device_.CloseDevice();
}

bool Module::BringUp() {
  usb::Configuration configuration;
  configuration.maximumTransferSize = kMaximumTransferBytes;
  {
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (device_.OpenDevice(instance_, list_.get()) != usb::kSuccess) return false;
    if (descriptor_.ReleaseNumber() != 0) {
      device_.ApplyConfiguration(configuration);
      AttachPipesLocked();
      return true;
    }
    configuration.alternateSetting = 1;
    device_.ApplyConfiguration(configuration);
  }

  // Bare controller: load its program. Without a program there is nothing to
  // wait for, and the search starts over.
  if (!LoadControllerFirmware(device_, deviceLock_)) return false;

  // Wait for it to leave the bus and come back with its firmware running.
  int waitedMs = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(deviceLock_);
      CloseObjectsLocked();
    }
    scan_.CloseDevice();
    list_.reset();
    if (Stopping() || waitedMs >= options_.reenumerationTimeoutMs) return false;
    Sleep(kReenumerationPollMs);
    waitedMs += kReenumerationPollMs;
    if (FindModule() && descriptor_.ReleaseNumber() != 0) break;
  }
  Sleep(kAfterReenumerationMs);
  if (Stopping()) return false;

  {
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (device_.OpenDevice(instance_, list_.get()) != usb::kSuccess) return false;
    configuration.alternateSetting = 0;
    device_.ApplyConfiguration(configuration);
    AttachPipesLocked();
  }
  return LoadFpgaConfiguration({response_, command_, data_, configuration_}, deviceLock_);
}

bool Module::ConfigureFpga() {
  return LoadFpgaConfiguration({response_, command_, data_, configuration_}, deviceLock_);
}

void Module::Close() {
  {
    std::lock_guard<std::mutex> lock(deviceLock_);
    CloseObjectsLocked();
  }
  scan_.CloseDevice();
  list_.reset();
  Sleep(kAfterCloseMs);
}

bool Module::OpenLocked() const {
  return device_.IsOpen() && response_.IsOpen() && command_.IsOpen();
}

bool Module::IsOpen() const {
  std::lock_guard<std::mutex> lock(deviceLock_);
  return OpenLocked();
}

void Module::CancelTransfers() {
  // The pipes share one device handle; cancelling through one ends them all.
  response_.CancelTransfers();
}

// --- exchanges ------------------------------------------------------------------

int16_t Module::SendControlWord(uint16_t value) {
  std::lock_guard<std::mutex> lock(deviceLock_);
  if (!command_.IsOpen()) return -1;
  uint8_t packet[kModulePacketBytes] = {kCommandControlWord, 0, static_cast<uint8_t>(value),
                                        static_cast<uint8_t>(value >> 8)};
  size_t moved = 0;
  if (command_.PipeWrite(packet, sizeof packet, kModulePipeTimeoutMs, moved) != usb::kSuccess) {
    return -1;
  }
  uint8_t response[kModulePacketBytes] = {};
  if (response_.PipeRead(response, sizeof response, kModulePipeTimeoutMs, moved) != usb::kSuccess ||
      moved < kModulePacketBytes) {
    return -1;
  }
  return static_cast<int16_t>(response[2] | response[3] << 8);
}

bool Module::RequestData(uint8_t* buffer, size_t length, size_t* receivedBytes) {
  if (receivedBytes != nullptr) *receivedBytes = 0;
  const size_t blocks = (length + kBlockBytes - 1) / kBlockBytes;
  if (blocks > kMostBlocks) return false;
  std::lock_guard<std::mutex> lock(deviceLock_);
  uint8_t packet[kModulePacketBytes] = {kCommandDataRequest, 0, static_cast<uint8_t>(blocks)};
  size_t moved = 0;
  if (command_.PipeWrite(packet, sizeof packet, kModulePipeTimeoutMs, moved) != usb::kSuccess) {
    Log("Failure in data request");
    return false;
  }
  uint8_t response[kModulePacketBytes];
  if (response_.PipeRead(response, sizeof response, kModulePipeTimeoutMs, moved) != usb::kSuccess ||
      moved < kModulePacketBytes) {
    Log("Failure in data response");
    return false;
  }
  if (data_.IsOpen()) {
    // Reused from block to block: 8 KiB at 64 blocks a second.
    transferBuffer_.resize(blocks * kBlockBytes);
    size_t received = 0;
    if (data_.PipeRead(transferBuffer_.data(), transferBuffer_.size(), kModulePipeTimeoutMs,
                       received) != usb::kSuccess) {
      Log("Failure in data transfer");
    }
    std::memset(buffer, 0, length);
    std::memcpy(buffer, transferBuffer_.data(), std::min(received, length));
    if (receivedBytes != nullptr) *receivedBytes = std::min(received, length);
  }
  return true;
}

int Module::ModuleCommandLocked(uint8_t code, uint8_t* parameters, size_t size) {
  if (!OpenLocked()) return 0;
  size = std::min(size, kMostParameters);
  response_.ClearPipe();
  command_.ClearPipe();
  uint8_t packet[kModulePacketBytes] = {code, 0};
  std::memcpy(packet + 2, parameters, size);
  size_t moved = 0;
  if (command_.PipeWrite(packet, sizeof packet, kModulePipeTimeoutMs, moved) != usb::kSuccess) {
    return 2;
  }
  uint8_t response[kModulePacketBytes] = {};
  // The module answers every command with a whole packet; a shorter one
  // would be served with zeros in place of the bytes that never came.
  if (response_.PipeRead(response, sizeof response, kModulePipeTimeoutMs, moved) != usb::kSuccess ||
      moved < kModulePacketBytes) {
    return 1;
  }
  std::memcpy(parameters, response + 2, size);
  return 0;
}

int Module::ModuleCommand(uint8_t code, uint8_t* parameters, size_t size) {
  std::lock_guard<std::mutex> lock(deviceLock_);
  return ModuleCommandLocked(code, parameters, size);
}

bool Module::ReadModulePage(uint8_t page, uint8_t* bytes) {
  std::lock_guard<std::mutex> lock(deviceLock_);
  if (!OpenLocked()) {
    std::memset(bytes, 0, kModulePageBytes);
    return false;
  }
  uint8_t parameters[1 + kModulePageBytes] = {page};
  const int status = ModuleCommandLocked(kCommandReadPage, parameters, sizeof parameters);
  if (status != 0) {
    Log("Error %d returned from Write", status);
    return false;
  }
  std::memcpy(bytes, parameters + 1, kModulePageBytes);
  return true;
}

bool Module::WriteModulePage(uint8_t page, const uint8_t* bytes) {
  std::lock_guard<std::mutex> lock(deviceLock_);
  if (!OpenLocked()) return false;
  uint8_t parameters[1 + kModulePageBytes] = {page};
  std::memcpy(parameters + 1, bytes, kModulePageBytes);
  const int status = ModuleCommandLocked(kCommandWritePage, parameters, sizeof parameters);
  if (status != 0) {
    Log("Error %d returned from Write", status);
    return false;
  }
  return true;
}

std::array<uint8_t, kModulePageBytes> Module::GetPage(uint8_t page) {
  std::array<uint8_t, kModulePageBytes> bytes{};
  if (!ReadModulePage(page, bytes.data())) bytes.fill(0);
  return bytes;
}

bool Module::SetPage(uint8_t page, const std::array<uint8_t, kModulePageBytes>& bytes) {
  return WriteModulePage(page, bytes.data());
}

}  // namespace service
