// On a machine with a real input module plugged in (CTest label hw, left
// out by default): bring it up through libusb with the installed firmware,
// read its identity page and a few sample blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "service/module.h"
#include "service/usb/libusb_bus.h"

namespace {

TEST(RealModule, ComesUpAndDeliversBlocks) {
  auto bus = service::usb::MakeLibusbBus();
  service::Module module(*bus);
  ASSERT_TRUE(module.FindModule()) << "no module with 566F:524D on the bus";
  ASSERT_TRUE(module.BringUp()) << "bring-up failed (firmware files in Hexpath?)";

  uint8_t identity[32];
  ASSERT_TRUE(module.ReadModulePage(1, identity));
  std::printf("serial: %.14s\n", reinterpret_cast<const char*>(identity + 4));

  module.SendControlWord(0x0000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  module.SendControlWord(0x8000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  module.SendControlWord(0x1BA8);

  std::vector<uint8_t> block(8192);
  int blocks = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (blocks < 10 && std::chrono::steady_clock::now() < deadline) {
    const int16_t fill = module.SendControlWord(0x9BA8 + 3);
    ASSERT_NE(fill, -1);
    if ((static_cast<uint16_t>(fill) & 0x7FFF) < 8400) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    module.SendControlWord(0x9BA8 + 1);
    ASSERT_TRUE(module.RequestData(block.data(), block.size()));
    ++blocks;
  }
  EXPECT_EQ(blocks, 10);
  module.Close();
}

}  // namespace
