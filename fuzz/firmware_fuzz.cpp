// The two firmware files from arbitrary bytes. The controller HEX file is
// either refused (images all zero, a line inside the text) or every data
// record of it lands where its address says; the FPGA file, downloaded to
// the virtual module, arrives byte for byte as its digit pairs give.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/firmware.h"
#include "service/usb/virtual_bus.h"
#include "sim/clock.h"
#include "sim/virtual_module.h"

namespace {

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

void CheckHex(std::string_view text) {
  service::ControllerImages images;
  images.code[0] = 0xEE;
  const service::HexCheck check = service::ReadControllerHex(text, images);
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (!check.Ok()) {
    if (check.line < 0 || check.line > lines) std::abort();
    if (!AllZero(images.code.data(), images.code.size()) || !AllZero(images.data.data(), images.data.size()))
      std::abort();
    return;
  }
  // Accepted: read the records again, plainly, and compare every byte of
  // each data record with the image it names (later records may overwrite
  // earlier ones, so the last record for an address wins).
  service::ControllerImages again;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string record(line.substr(colon + 1));
    const uint32_t count = service::HexValue(record.data(), 2);
    const uint32_t address = service::HexValue(record.data() + 2, 4);
    const uint32_t type = service::HexValue(record.data() + 6, 2);
    if (type == 1) break;
    if (type != 0) continue;
    for (uint32_t i = 0; i < count; ++i) {
      const auto byte = static_cast<uint8_t>(service::HexValue(record.data() + 8 + 2 * i, 2));
      const uint32_t at = address + i;
      if (at < service::kCodeImageBytes) {
        again.code[at] = byte;
      } else if (at >= service::kDataImageAddress && at < service::kDataImageAddress + service::kDataImageBytes) {
        again.data[at - service::kDataImageAddress] = byte;
      } else {
        std::abort();  // accepted, yet outside the controller's memory
      }
    }
  }
  if (again.code != images.code || again.data != images.data) std::abort();
}

void CheckFpga(const uint8_t* data, size_t size) {
  static sim::ManualClock clock;
  // The firmware folder and its configuration, made once per process.
  static const std::string dir = "/tmp/rm61-fpga-fuzz-" + std::to_string(::getpid());
  static const bool made = [] {
    ::mkdir(dir.c_str(), 0700);
    const std::string config = dir + "/rm61qmgr.conf";
    FILE* f = std::fopen(config.c_str(), "w");
    if (f == nullptr) std::abort();
    std::fprintf(f, "Hexpath=%s\n", dir.c_str());
    std::fclose(f);
    ::setenv(service::kConfigFileEnvironment, config.c_str(), 1);
    return true;
  }();
  (void)made;
  {
    FILE* f = std::fopen((dir + "/" + service::kFpgaFirmwareFile).c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  }
  sim::VirtualModuleOptions options;
  options.firmwareRunning = true;
  options.fpgaConfigured = false;
  sim::VirtualModule module(clock, options);
  service::usb::VirtualBus bus(clock, {&module});
  auto list = bus.BuildDeviceList(0x566F, 0x524D);
  service::usb::CUsbIoPipe response, command, dataPipe, configuration;
  if (response.AttachPipe(0, 0x86, list.get()) != service::usb::kSuccess ||
      command.AttachPipe(0, 0x02, list.get()) != service::usb::kSuccess ||
      dataPipe.AttachPipe(0, 0x88, list.get()) != service::usb::kSuccess ||
      configuration.AttachPipe(0, 0x04, list.get()) != service::usb::kSuccess)
    std::abort();
  std::mutex lock;
  const bool loaded = service::LoadFpgaConfiguration({response, command, dataPipe, configuration}, lock);
  std::vector<uint8_t> expected(size / 2);
  service::FpgaBytesFromText(reinterpret_cast<const char*>(data), size, expected.data());
  if (loaded != (size >= 2)) std::abort();
  if (module.FpgaBytes() != expected) std::abort();
  if (loaded != module.FpgaConfigured()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the file; the rest is its content.
  if (size == 0) return 0;
  if (data[0] & 1) {
    CheckFpga(data + 1, size - 1);
  } else {
    CheckHex(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  return 0;
}
