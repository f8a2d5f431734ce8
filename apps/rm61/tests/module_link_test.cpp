// Tests of the analyser's module source over the real client library
// against a fake queue manager.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "apps/rm61/block_sources.h"
#include "apps/rm61/conditioning_filter.h"
#include "apps/rm61/module_link.h"
#include "client/mertle.h"
#include "client/testing/fake_server.h"

namespace apps::rm61 {
namespace {

client::MertleOptions OptionsOn(int port) {
  client::MertleOptions options = client::OptionsFor(client::Program::RM61);
  options.port = port;
  // A loaded test machine may be slow to answer; nothing here times out.
  options.pollTimeoutMs = 2000;
  return options;
}

TEST(ModuleLink, BlocksThroughTheClientLibrary) {
  client::testing::FakeService service;
  service.SetStatusWord(0x0400);
  client::CMertle connection(OptionsOn(service.Port()));
  ASSERT_TRUE(connection.Connect());
  ModuleLink link(connection);
  ASSERT_TRUE(link.StartModule());
  ModuleSource source(link);

  std::vector<float> ch1(kBlockFrames);
  std::vector<float> ch2(kBlockFrames);
  uint16_t status = 0;
  ASSERT_TRUE(source.ReadBlock(ch1.data(), ch2.data(), status));
  EXPECT_EQ(status, 0x0410);

  // The service sends frame f as (f / 1000, -f / 1000): channel 1 is 0
  // from f = 1001 on, channel 2 runs on to -3.2 unchanged; then both are
  // filtered.
  std::vector<float> expect1(kBlockFrames);
  std::vector<float> expect2(kBlockFrames);
  for (int i = 0; i < kBlockFrames; ++i) {
    const float v = static_cast<float>(i + 1) / 1000.0F;
    expect1[i] = v <= 1.0F ? v : 0.0F;
    expect2[i] = -v;
  }
  ConditioningFilter f1;
  ConditioningFilter f2;
  f1.Process(expect1.data(), kBlockFrames);
  f2.Process(expect2.data(), kBlockFrames);
  EXPECT_EQ(ch1, expect1);
  EXPECT_EQ(ch2, expect2);

  link.SetGain(40);
  link.SetGain(0);
  link.SetGain(20);
  EXPECT_EQ(connection.GetStatus(), 1);  // a round trip: the service has taken all before it
  std::vector<int32_t> gains;
  std::vector<int32_t> inputs;
  std::vector<std::vector<int32_t>> channels;
  for (const auto& r : service.Requests()) {
    if (r.code == 2) gains.push_back(r.arguments[0]);
    if (r.code == 4) inputs.push_back(r.arguments[0]);
    if (r.code == 6) channels.push_back(r.arguments);
    if (r.code == 8) {
      EXPECT_EQ(r.arguments[0], kBlockFrames);
    }
  }
  EXPECT_EQ(gains, (std::vector<int32_t>{0x0220, 0x0660, 0x0000, 0x0220}));
  EXPECT_EQ(inputs, std::vector<int32_t>{0x0980});
  ASSERT_EQ(channels.size(), 1U);
  EXPECT_EQ(channels[0], (std::vector<int32_t>{1, 1}));
}

TEST(ModuleLink, CalibrationConstantsFromPages) {
  client::testing::FakeService service;
  client::CMertle connection(OptionsOn(service.Port()));
  ASSERT_TRUE(connection.Connect());
  uint8_t page[32] = {};
  const float constants[8] = {3.5F, -1.0F, 0.0F, 4.0F, 5.0F, 6.0F, 7.0F, 8.0F};
  std::memcpy(page, constants, sizeof constants);
  ASSERT_TRUE(connection.SetPage(101, page));
  const float nine = 9.25F;
  std::memset(page, 0, sizeof page);
  std::memcpy(page, &nine, 4);
  ASSERT_TRUE(connection.SetPage(102, page));

  ModuleLink link(connection);
  std::array<float, 9> read{};
  ASSERT_TRUE(link.ReadCalibration(read));
  EXPECT_EQ(read[0], 3.5F);
  EXPECT_EQ(read[8], 9.25F);
  bool warn = true;
  EXPECT_EQ(ActiveCalibrationDb(read, 1, warn), 3.5F);
  EXPECT_FALSE(warn);
  EXPECT_EQ(ActiveCalibrationDb(read, 2, warn), -1.0F);
  EXPECT_TRUE(warn);
  EXPECT_EQ(ActiveCalibrationDb(read, 3, warn), 0.1F);
  EXPECT_FALSE(warn);
  EXPECT_EQ(ActiveCalibrationDb(read, 9, warn), 9.25F);
  EXPECT_EQ(ActiveCalibrationDb(read, 0, warn), 0.0F);
}

TEST(ModuleLink, NoServiceMeansFailedBlocks) {
  client::testing::FakeService service;
  const int port = service.Port();
  service.Stop();
  client::CMertle connection(OptionsOn(port));
  EXPECT_FALSE(connection.Connect());
  ModuleLink link(connection);
  ModuleSource source(link);
  std::vector<float> ch1(kBlockFrames);
  std::vector<float> ch2(kBlockFrames);
  uint16_t status = 0;
  EXPECT_FALSE(source.ReadBlock(ch1.data(), ch2.data(), status));
}

}  // namespace
}  // namespace apps::rm61
