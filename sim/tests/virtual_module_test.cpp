// Tests of the virtual module's device model: bus life, firmware and FPGA
// loading, the command protocol, the real-time FIFO and its faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "sim/tests/module_command.h"
#include "sim/virtual_module.h"

namespace {

using sim::UsbOutcome;
using sim::testing::Command;

class SimModelTest : public ::testing::Test {
 protected:
  sim::ManualClock clock_;

  static uint16_t Poll(sim::VirtualModule& m, uint16_t word) {
    auto r = Command(m, {0x58, 0, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)});
    return r.size() >= 4 ? static_cast<uint16_t>(r[2] | r[3] << 8) : 0xFFFF;
  }

  static void ConfigureFpga(sim::VirtualModule& m) {
    uint8_t start[62] = {0x53};  // no response until the bytes are in
    ASSERT_EQ(m.BulkOut(m.Generation(), 0x02, start, 62), UsbOutcome::kOk);
    const uint8_t bytes[3] = {0xAA, 0x99, 0x55};
    ASSERT_EQ(m.BulkOut(m.Generation(), 0x04, bytes, 3), UsbOutcome::kOk);
    std::vector<uint8_t> response(62);
    size_t got = 0;
    ASSERT_EQ(m.BulkIn(m.Generation(), 0x86, response.data(), 62, got), UsbOutcome::kOk);
    ASSERT_TRUE(m.FpgaConfigured());
  }

  // Reads `blocks` x 512 bytes of records.
  static std::vector<uint8_t> Data(sim::VirtualModule& m, int blocks) {
    Command(m, {0xA5, 0, static_cast<uint8_t>(blocks)});
    std::vector<uint8_t> data(blocks * 512);
    size_t got = 0;
    if (m.BulkIn(m.Generation(), 0x88, data.data(), data.size(), got) != UsbOutcome::kOk) return {};
    data.resize(got);
    return data;
  }

  static int32_t Sample(const uint8_t* b) {
    int32_t v = b[0] | b[1] << 8 | b[2] << 16;
    return (v & 0x800000) ? v - 0x1000000 : v;
  }
  static uint16_t Header(const uint8_t* rec) { return static_cast<uint16_t>(rec[0] << 8 | rec[4]); }
};

TEST_F(SimModelTest, BareControllerTakesFirmwareAndReturnsRunningAfterTheDelay) {
  sim::VirtualModuleOptions options;
  options.reenumerationDelayMs = 1000;
  sim::VirtualModule m(clock_, options);
  auto d = m.DeviceDescriptor();
  EXPECT_EQ(d[8] | d[9] << 8, 0x566F);
  EXPECT_EQ(d[10] | d[11] << 8, 0x524D);
  EXPECT_EQ(d[12] | d[13] << 8, 0);
  // Bare: no bulk endpoints answer.
  uint8_t packet[62] = {0x58};
  EXPECT_EQ(m.BulkOut(m.Generation(), 0x02, packet, 62), UsbOutcome::kStall);

  const uint64_t gen = m.Generation();
  const uint8_t hold[2] = {1, 0}, run[2] = {0, 0};
  const uint8_t code[4] = {0x02, 0x00, 0x80, 0xFE};
  const uint8_t data[2] = {0x12, 0x34};
  ASSERT_EQ(m.ControlOut(gen, 0xA0, 0xE600, 0, hold, 2), UsbOutcome::kOk);
  ASSERT_EQ(m.ControlOut(gen, 0xA0, 0x3FFE, 0, code, 4), UsbOutcome::kOk);  // 2 bytes past the end dropped
  ASSERT_EQ(m.ControlOut(gen, 0xA0, 0xE010, 0, data, 2), UsbOutcome::kOk);
  ASSERT_EQ(m.ControlOut(gen, 0xA0, 0xE600, 0, run, 2), UsbOutcome::kOk);
  EXPECT_FALSE(m.Present());
  EXPECT_EQ(m.ControlOut(gen, 0xA0, 0xE600, 0, run, 2), UsbOutcome::kGone);
  clock_.AdvanceMs(999);
  EXPECT_FALSE(m.Present());
  clock_.AdvanceMs(1);
  EXPECT_TRUE(m.Present());
  EXPECT_NE(m.Generation(), gen);
  d = m.DeviceDescriptor();
  EXPECT_NE(d[12] | d[13] << 8, 0);
  auto image = m.ReceivedCodeImage();
  EXPECT_EQ(image[0x3FFE], 0x02);
  EXPECT_EQ(image[0x3FFF], 0x00);
  EXPECT_EQ(m.ReceivedDataImage()[0x10], 0x12);
  EXPECT_EQ(m.ReceivedDataImage()[0x11], 0x34);
}

TEST_F(SimModelTest, NoSamplesUntilTheFpgaIsConfigured) {
  sim::VirtualModuleOptions options;
  options.firmwareRunning = true;
  options.fpgaConfigured = false;
  sim::VirtualModule m(clock_, options);
  clock_.AdvanceMs(100);
  EXPECT_EQ(Poll(m, 0x9BAB), 0);
  ConfigureFpga(m);
  EXPECT_EQ(m.FpgaBytes(), (std::vector<uint8_t>{0xAA, 0x99, 0x55}));
  clock_.AdvanceMs(10);  // 640 frames of 8 bytes
  EXPECT_EQ(Poll(m, 0x9BAB), 5120);
}

TEST_F(SimModelTest, RecordsCarryCountersAndTheSourceAtTheSelectedGain) {
  sim::VirtualModuleOptions options;
  options.firmwareRunning = true;
  sim::VirtualModule m(clock_, options);
  // Input 0x0980, channel 1: 1 kHz at 0.5 FS; channel 2 silent.
  m.SetSource(0x0980, 1, std::make_shared<sim::SineSource>(1000.0, 0.5));
  m.SetSource(0x0980, 2, std::make_shared<sim::SilenceSource>());
  ConfigureFpga(m);
  Poll(m, 0x9BA8 + 3);  // 0 dB on both channels, input 0x0980
  clock_.AdvanceMs(20);
  auto data = Data(m, 16);
  ASSERT_EQ(data.size(), 8192u);
  double peak = 0;
  for (size_t r = 0; r < 1024; ++r) {
    const uint8_t* rec = data.data() + 8 * r;
    EXPECT_EQ(Header(rec) & 0x3FF, r % 1024) << r;
    EXPECT_EQ(Header(rec) & 0xFC00, 0);
    const double expected = 0.5 * std::sin(2 * M_PI * 1000.0 * r / 64000.0);
    EXPECT_NEAR(Sample(rec + 1) / 8388608.0, expected, 1e-6);
    EXPECT_EQ(Sample(rec + 5), 0);
    peak = std::max(peak, std::fabs(Sample(rec + 1) / 8388608.0));
  }
  EXPECT_NEAR(peak, 0.5, 1e-3);

  // +20 dB on channel 1 clips the 0.5 FS sine and sets the overload bits.
  Poll(m, static_cast<uint16_t>((0x9BA8 | 0x0060) + 3));
  clock_.AdvanceMs(20);
  data = Data(m, 16);
  ASSERT_EQ(data.size(), 8192u);
  bool sawOverload = false;
  for (size_t r = 0; r < 1024; ++r) {
    const uint8_t* rec = data.data() + 8 * r;
    if (Header(rec) & 0xE000) {
      sawOverload = true;
      EXPECT_EQ(Header(rec) & 0xA000, 0xA000);
      EXPECT_TRUE(Sample(rec + 1) == 8388607 || Sample(rec + 1) == -8388608);
    }
  }
  EXPECT_TRUE(sawOverload);
}

// A source that gives values which are no numbers or infinite (as a float
// WAV file may hold).
class OddSource final : public sim::Source {
 public:
  void Render(int64_t firstFrame, double* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      const int64_t k = (firstFrame + static_cast<int64_t>(i)) % 3;
      out[i] = k == 0 ? std::nan("") : k == 1 ? HUGE_VAL : -HUGE_VAL;
    }
  }
};

TEST_F(SimModelTest, ValuesThatAreNoNumbersBecomeSilenceAndInfinitiesClip) {
  sim::VirtualModuleOptions options;
  options.firmwareRunning = true;
  sim::VirtualModule m(clock_, options);
  m.SetSource(0x0980, 1, std::make_shared<OddSource>());
  ConfigureFpga(m);
  Poll(m, 0x9BAB);
  clock_.AdvanceMs(1);
  auto data = Data(m, 1);
  ASSERT_EQ(data.size(), 512u);
  for (size_t r = 0; r < 64; ++r) {
    const uint8_t* rec = data.data() + 8 * r;
    const int32_t expected[3] = {0, 8388607, -8388608};
    EXPECT_EQ(Sample(rec + 1), expected[r % 3]) << r;
    EXPECT_EQ(Header(rec) & 0xE000, r % 3 == 0 ? 0 : 0xA000) << r;
  }
}

TEST_F(SimModelTest, SlowHostOverrunsTheFifoAndSeesTheCounterGap) {
  sim::VirtualModuleOptions options;
  options.firmwareRunning = true;
  sim::VirtualModule m(clock_, options);
  ConfigureFpga(m);
  Poll(m, 0x9BAB);
  clock_.AdvanceMs(300);  // 19200 frames into a FIFO of 8192 records
  const uint16_t fill = Poll(m, 0x9BAB);
  EXPECT_EQ(fill, 0x8000 | 0x7FFE);  // saturated, and never 0xFFFF
  EXPECT_EQ(Poll(m, 0x9BAB) & 0x8000, 0);  // latched once
  // Drain what is stored, then the next record shows the lost ones.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Data(m, 16).size(), 8192u);
  clock_.AdvanceMs(1);
  auto data = Data(m, 1);
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(Header(data.data()) & 0x3FF, 8192 % 1024 + (19200 - 8192) % 1024);
}

// The overrun bit belongs to the fill-level poll (control word + 3, low
// bits 11): the other control words the host sends (0x0000 and 0x8000
// while it initialises, the fixed 0x1BA8, control word + 1 before a data
// request), whose replies it does not read, leave it latched for the next
// poll.
TEST_F(SimModelTest, OnlyTheFillLevelPollTakesTheOverrunReport) {
  sim::VirtualModuleOptions options;
  options.firmwareRunning = true;
  sim::VirtualModule m(clock_, options);
  ConfigureFpga(m);
  Poll(m, 0x9BAB);
  clock_.AdvanceMs(300);  // the FIFO overruns
  for (uint16_t other : {0x0000, 0x8000, 0x1BA8, 0x9BA9}) Poll(m, other);
  EXPECT_NE(Poll(m, 0x9BAB) & 0x8000, 0);
  EXPECT_EQ(Poll(m, 0x9BAB) & 0x8000, 0);
  // The poll after a counter jump ((control word + 3) without bit 3) is a
  // poll too.
  m.InjectFifoOverrun(10);
  EXPECT_NE(Poll(m, 0x9BA3) & 0x8000, 0);
  EXPECT_EQ(Poll(m, 0x9BAB) & 0x8000, 0);
}

TEST_F(SimModelTest, FaultsAsOperations) {
  sim::VirtualModuleOptions options;
  options.firmwareRunning = true;
  sim::VirtualModule m(clock_, options);
  ConfigureFpga(m);
  Poll(m, 0x9BAB);
  clock_.AdvanceMs(1);  // 64 records
  m.InjectCounterJump(100);
  m.InjectBufferWrap();
  clock_.AdvanceMs(1);
  auto data = Data(m, 2);  // 128 records
  ASSERT_EQ(data.size(), 1024u);
  EXPECT_EQ(Header(data.data() + 63 * 8) & 0x3FF, 63);
  EXPECT_EQ(Header(data.data() + 64 * 8), 0x0400 | 164);
  EXPECT_EQ(Header(data.data() + 65 * 8), 165);

  m.InjectFifoOverrun(10);
  EXPECT_NE(Poll(m, 0x9BAB) & 0x8000, 0);

  m.SetAnswering(false);
  uint8_t packet[62] = {0x58};
  EXPECT_EQ(m.BulkOut(m.Generation(), 0x02, packet, 62), UsbOutcome::kNoAnswer);
  m.SetAnswering(true);
  EXPECT_NE(Poll(m, 0x9BAB), 0xFFFF);

  m.SetFailPageReads(true);
  EXPECT_TRUE(Command(m, {0xC3, 0, 1}).empty());
  m.SetFailPageReads(false);
  EXPECT_EQ(Command(m, {0xC3, 0, 1}).size(), 62u);

  const uint64_t gen = m.Generation();
  m.Unplug();
  EXPECT_FALSE(m.Present());
  EXPECT_EQ(m.BulkOut(gen, 0x02, packet, 62), UsbOutcome::kGone);
  m.Replug();
  EXPECT_TRUE(m.Present());
  EXPECT_FALSE(m.FirmwareRunning());
  EXPECT_FALSE(m.FpgaConfigured());
  EXPECT_EQ(m.BulkOut(gen, 0x02, packet, 62), UsbOutcome::kGone);
}

TEST_F(SimModelTest, IdentityPageAndKeptPagesSurviveARestart) {
  const std::string file = ::testing::TempDir() + "rm61pages-" + std::to_string(getpid());
  std::remove(file.c_str());
  sim::VirtualModuleOptions options;
  options.firmwareRunning = true;
  options.pageFile = file;
  options.serial = "A1B2";
  options.versions = {1, 0, 3, -1, 7};
  {
    sim::VirtualModule m(clock_, options);
    auto r = Command(m, {0xC3, 0, 1});
    ASSERT_EQ(r.size(), 62u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 3 + 4), 4), "A1B2");
    EXPECT_EQ(r[3 + 8], 0);
    EXPECT_EQ(static_cast<int16_t>(r[3 + 24] | r[3 + 25] << 8), -1);
    std::vector<uint8_t> write = {0xC6, 0, 105};
    for (int i = 0; i < 32; ++i) write.push_back(static_cast<uint8_t>(i + 1));
    Command(m, write);
  }
  sim::VirtualModule again(clock_, options);
  auto page = again.Page(105);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(page[i], i + 1);
  std::remove(file.c_str());
}

}  // namespace
