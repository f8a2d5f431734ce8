// The jacket against the real queue manager: in-process on a free port for
// the gain and input codes, the stream and the life cycle; as rm61qmgr on
// the virtual module for presence while the module is unplugged and
// plugged back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "client/jacket/jacket.h"
#include "service/protocol.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/service_fixture.h"
#include "client/testing/tone_service.h"
#include "client/testing/wait.h"

namespace client::jacket {
namespace {

using client::testing::FreePort;
using client::testing::QmgrProcess;
using client::testing::RunningService;
using client::testing::WaitFor;

class JacketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Started()); }
  JacketOptions Options() const {
    JacketOptions options;
    options.port = service_.Port();
    return options;
  }
  // Requests of one connection are served in order: after a reply to the
  // jacket's own request, its earlier settings have reached the service.
  static void Settle(CJacket61& jacket) {
    std::string version;
    jacket.GetVersionString(version);
  }
  // A second client that reads the module control word's fields.
  CMertle& Observer() {
    if (!observer_.IsConnected()) observer_.Connect();
    return observer_;
  }

  RunningService service_;
  CMertle observer_{[this] {
    MertleOptions options = OptionsFor(Program::Spekta);
    options.port = service_.Port();
    return options;
  }()};
};

TEST_F(JacketTest, GainsAreReducedToTheThreeStepsOfEachChannel) {
  CJacket61 jacket(JacketProgram::Spekta, Options());
  ASSERT_TRUE(jacket.Open());
  const struct {
    int a, b;
    int storedA, storedB;
    int32_t field;
  } rows[] = {
      {5, INT_MIN, 20, 20, 0x0660},  // INT_MIN: channel B as channel A
      {0, -1, 0, -20, 0x0020},
      {-3, 7, -20, 20, 0x0600},
      {0, 0, 0, 0, 0x0220},
      {-20, INT_MIN, -20, -20, 0x0000},
  };
  for (const auto& row : rows) {
    jacket.SetGain(row.a, row.b);
    EXPECT_EQ(jacket.GainA(), row.storedA) << row.a << "," << row.b;
    EXPECT_EQ(jacket.GainB(), row.storedB) << row.a << "," << row.b;
    Settle(jacket);
    EXPECT_EQ(Observer().GetGain(), row.field) << row.a << "," << row.b;
  }
}

TEST_F(JacketTest, InputTypesOfEachProgramReachTheService) {
  const int32_t spekta[7] = {0x0980, 0x0984, 0x0990, 0x0980, 0x0980, 0x0880, 0x0890};
  const int32_t capto[7] = {0x0984, 0x0980, 0x0990, 0x0980, 0x0980, 0x0880, 0x0890};
  for (JacketProgram program : {JacketProgram::Spekta, JacketProgram::Capto}) {
    const int32_t* codes = program == JacketProgram::Spekta ? spekta : capto;
    CJacket61 jacket(program, Options());
    ASSERT_TRUE(jacket.Open());
    for (int type = 6; type >= 0; --type) {
      EXPECT_EQ(CJacket61::InputCode(program, type), codes[type]);
      jacket.SetInput(type, static_cast<uint8_t>(type + 10));
      EXPECT_EQ(jacket.InputType(), type);
      EXPECT_EQ(jacket.InputTag(), type + 10);
      Settle(jacket);
      EXPECT_EQ(Observer().GetInput(), codes[type]) << "type " << type;
    }
    // A type above 6 is ignored: nothing stored, nothing sent.
    jacket.SetInput(7, 99);
    Settle(jacket);
    EXPECT_EQ(jacket.InputType(), 0);
    EXPECT_EQ(Observer().GetInput(), codes[0]);
  }
}

TEST_F(JacketTest, WithoutTheSecondMicrophoneCodeThatTypeLeavesTheInput) {
  JacketOptions options = Options();
  options.sendInput0984 = false;
  CJacket61 jacket(JacketProgram::Spekta, options);
  ASSERT_TRUE(jacket.Open());
  jacket.SetInput(2, 1);
  Settle(jacket);
  EXPECT_EQ(Observer().GetInput(), 0x0990);
  jacket.SetInput(1, 1);
  Settle(jacket);
  EXPECT_EQ(jacket.InputType(), 1);
  EXPECT_EQ(Observer().GetInput(), 0x0990);
}

TEST_F(JacketTest, StreamsConsecutiveFramesAsIntegers) {
  service_.StartFeeding();
  CJacket61 jacket(JacketProgram::Capto, Options());
  ASSERT_TRUE(jacket.Open());
  ASSERT_TRUE(WaitFor([&] { return jacket.IsPresent(); }, 5000));
  EXPECT_EQ(jacket.GetSampleRate(), 64000);

  // 24-bit: the ramp rises by 8388607 / 2^20 (about 8) per frame, so a gap
  // or a repeated exchange shows as a step out of 7..9.
  jacket.SetStreaming(true, true, true, 2048, 0);
  std::vector<int32_t> a(2048), b(2048);
  for (int block = 0; block < 3; ++block) {
    ASSERT_EQ(jacket.Read(a.data(), b.data(), 2048 * 4), 2048 * 4);
    for (size_t i = 1; i < a.size(); ++i) {
      ASSERT_GE(a[i] - a[i - 1], 7) << "block " << block << " sample " << i;
      ASSERT_LE(a[i] - a[i - 1], 9) << "block " << block << " sample " << i;
    }
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_LE(std::abs(a[i] + b[i]), 1) << i;  // channel B is the negative ramp
    }
  }

  // 16-bit, channel A only: truncation of v x 32767 + 0.5.
  jacket.SetStreaming(false, true, false, 6400, 0);
  std::vector<int16_t> shorts(6400);
  ASSERT_EQ(jacket.Read(shorts.data(), nullptr, 6400 * 2), 6400 * 2);
  for (size_t i = 1; i < shorts.size(); ++i) {
    ASSERT_GE(shorts[i] - shorts[i - 1], 0);
    ASSERT_LE(shorts[i] - shorts[i - 1], 1);
  }
}

TEST_F(JacketTest, CloseEndsAReadBlockedWithoutSamples) {
  // The module is present but no frames come: the reader thread sits in an
  // exchange that would last 5 x 20 s, and the measurement thread in Read.
  JacketOptions options = Options();
  options.pollTimeoutMs = 20000;
  CJacket61 jacket(JacketProgram::Spekta, options);
  ASSERT_TRUE(jacket.Open());
  jacket.SetStreaming(false, true, false, 6400, 0);
  std::vector<int16_t> block(6400);
  auto reading = std::async(std::launch::async, [&] { return jacket.Read(block.data(), nullptr, 12800); });
  EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  const auto closing = std::chrono::steady_clock::now();
  jacket.Close();  // returns with both threads joined
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10));
  EXPECT_EQ(reading.get(), 0);
  EXPECT_EQ(jacket.Read(block.data(), nullptr, 12800), 0);  // closed: at once
  EXPECT_FALSE(jacket.IsPresent());
  EXPECT_EQ(jacket.Fifo().Capacity(), 0);
  EXPECT_FALSE(jacket.Connection().IsConnected());
}

TEST_F(JacketTest, OpenTwiceKeepsOneConnection) {
  CJacket61 jacket(JacketProgram::Capto, Options());
  ASSERT_TRUE(jacket.Open());
  ASSERT_TRUE(jacket.Open());
  EXPECT_TRUE(jacket.IsPresent());  // the status thread polled before Open returned
  std::string version;
  EXPECT_TRUE(jacket.GetVersionString(version));
  EXPECT_TRUE(WaitFor([&] { return service_.Manager().LiveSessions() == 1; }, 5000));
  jacket.Close();
  jacket.Close();
  EXPECT_TRUE(WaitFor([&] { return service_.Manager().LiveSessions() == 0; }, 5000));
}

TEST_F(JacketTest, PagesAndIdentification) {
  CJacket61 spekta(JacketProgram::Spekta, Options());
  CJacket61 capto(JacketProgram::Capto, Options());
  ASSERT_TRUE(spekta.Open());
  ASSERT_TRUE(capto.Open());
  uint8_t page[32], back[32] = {};
  for (int i = 0; i < 32; ++i) page[i] = static_cast<uint8_t>(i * 7);
  EXPECT_TRUE(spekta.WritePage(105, page));
  Settle(spekta);  // Set page has no reply
  EXPECT_TRUE(capto.ReadPage(105, back));
  EXPECT_EQ(std::vector<uint8_t>(back, back + 32), std::vector<uint8_t>(page, page + 32));
  EXPECT_FALSE(capto.WritePage(106, page));  // Capto writes no pages
  Settle(capto);
  EXPECT_FALSE(service_.Pages().Has(106));

  DriverInfo info;
  info.fill(0xAA);
  ASSERT_TRUE(spekta.GetDriverInfo(info));
  const uint32_t word8 = info[8] | info[9] << 8 | info[10] << 16 | static_cast<uint32_t>(info[11]) << 24;
  const uint32_t word12 = info[12] | info[13] << 8 | info[14] << 16 | static_cast<uint32_t>(info[15]) << 24;
  EXPECT_EQ(word8 >> 16, 1u);
  EXPECT_EQ(word8 & 0xFFFF, 6u);
  EXPECT_EQ(word12 >> 16, 527u);
  for (size_t i = 0; i < info.size(); ++i) {
    if (i < 8 || i >= 16) {
      EXPECT_EQ(info[i], 0) << i;
    }
  }
  std::string tag;
  EXPECT_TRUE(spekta.GetBuildTag(tag));
  EXPECT_FALSE(tag.empty());
}

// A break in the module's stream is a gap, whatever its kind: the module
// re-initialised, or its buffer wrapped and frames were lost before the
// service saw them. Other status bits are not.
TEST_F(JacketTest, BreaksInTheStreamAreCountedAsGaps) {
  CJacket61 jacket(JacketProgram::Spekta, Options());
  ASSERT_TRUE(jacket.Open());
  ASSERT_TRUE(WaitFor([&] { return jacket.IsPresent(); }, 5000));
  jacket.SetStreaming(false, true, false, 6000, 0);
  std::vector<int16_t> block(6000);
  const struct {
    uint16_t status;
    bool gap;
  } kCases[] = {
      {0, false},
      {protocol::kStatusOverloadMask, false},
      {protocol::kStatusReinitialised, true},
      {protocol::kStatusBufferWrap, true},
      {0, false},
  };
  for (const auto& c : kCases) {
    const uint64_t before = jacket.Gaps();
    service_.Feed(6000, c.status);
    ASSERT_EQ(jacket.Read(block.data(), nullptr, 12000), 12000) << std::hex << c.status;
    EXPECT_EQ(jacket.Gaps() > before, c.gap) << std::hex << c.status;
  }
}

TEST(Jacket, OpenFailsWithoutTheService) {
  JacketOptions options;
  options.port = FreePort();
  CJacket61 jacket(JacketProgram::Spekta, options);
  EXPECT_FALSE(jacket.Open());
  EXPECT_FALSE(jacket.IsPresent());
  std::vector<int16_t> block(10);
  EXPECT_EQ(jacket.Read(block.data(), nullptr, 20), 0);
}

// RMS of a block of 24-bit samples, in dB re full scale.
double BlockDb(const std::vector<int32_t>& block) {
  double sum = 0.0;
  for (int32_t v : block) sum += static_cast<double>(v) * v;
  return 10.0 * std::log10(sum / static_cast<double>(block.size()) / (8388607.0 * 8388607.0));
}

// A service restarted on the same port starts with its own gain and input:
// the jacket sends the program's again, and no frame taken with the
// service's reaches the program.
TEST(Jacket, RestartedServiceGetsGainAndInputBeforeSamplesFlow) {
  const int port = FreePort();
  auto start = [port] {
    auto service = std::make_unique<client::testing::ToneService>(port, true, 1, true);
    service->SetAmplitude(0.05f);  // x0.1 at the program's -20 dB
    return service;
  };
  auto service = start();
  ASSERT_TRUE(service->Started());
  JacketOptions options;
  options.port = port;
  CJacket61 jacket(JacketProgram::Spekta, options);
  ASSERT_TRUE(jacket.Open());
  jacket.SetGain(-20);
  jacket.SetInput(5, 0);
  jacket.SetStreaming(true, true, false, 6400, 0);
  std::vector<int32_t> block(6400);
  ASSERT_EQ(jacket.Read(block.data(), nullptr, 6400 * 4), 6400 * 4);
  ASSERT_EQ(jacket.Read(block.data(), nullptr, 6400 * 4), 6400 * 4);
  const double before = BlockDb(block);
  EXPECT_NEAR(before, 20.0 * std::log10(0.005 / std::sqrt(2.0)), 0.2);

  service.reset();
  ASSERT_TRUE(WaitFor([&] { return !jacket.IsPresent(); }, 5000));
  service = start();
  ASSERT_TRUE(service->Started());
  ASSERT_TRUE(WaitFor([&] { return jacket.SetupsResent() == 1; }, 10000));
  // Set Gain and Set Input have no reply: the service takes them a moment
  // later.
  EXPECT_TRUE(WaitFor([&] { return service->Manager().Control().Gain() == 0x0000; }, 2000));
  EXPECT_TRUE(WaitFor([&] { return service->Manager().Control().Input() == 0x0880; }, 2000));
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(jacket.Read(block.data(), nullptr, 6400 * 4), 6400 * 4);
    EXPECT_NEAR(BlockDb(block), before, 0.5) << "block " << i << " after the return";
  }
  EXPECT_TRUE(jacket.IsPresent());
  jacket.Close();
}

// rm61qmgr on the virtual module, unplugged for a while after start.
TEST(JacketOnVirtualModule, PresenceIsNotifiedOnceEachWay) {
  // The fault's time counts from the service's start; the module comes up
  // in about a second, much later in sanitizer builds on a busy machine.
  constexpr int kUnplugAtS = 12;
  const std::filesystem::path scene =
      std::filesystem::temp_directory_path() / ("jacket-unplug-" + std::to_string(::getpid()) + ".scene");
  std::ofstream(scene) << "mic both: pink 70 dB\nat " << kUnplugAtS << " s: unplug for 3 s\n";
  const int port = FreePort();
  const auto start = std::chrono::steady_clock::now();
  QmgrProcess qmgr(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scene.string(), port);
  ASSERT_TRUE(qmgr.WaitForModule(60000));
  const auto upAfter = std::chrono::steady_clock::now() - start;
  std::printf("the module came up after %.1f s\n", std::chrono::duration<double>(upAfter).count());
  if (upAfter > std::chrono::seconds(kUnplugAtS - 2)) {
    std::filesystem::remove(scene);
    GTEST_SKIP() << "the module came up too late to see the unplug from the start";
  }

  JacketOptions options;
  options.port = port;
  CJacket61 jacket(JacketProgram::Spekta, options);
  ASSERT_TRUE(jacket.Open());
  EXPECT_TRUE(jacket.IsPresent());
  std::mutex mutex;
  std::vector<bool> seen;
  jacket.SetPresenceCallback([&](bool present) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(present);
  });
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  };
  // Samples flow while present.
  jacket.SetStreaming(false, true, false, 6400, 0);
  std::vector<int16_t> block(6400);
  EXPECT_EQ(jacket.Read(block.data(), nullptr, 12800), 12800);
  const uint64_t gapsBefore = jacket.Gaps();

  ASSERT_TRUE(WaitFor([&] { return count() >= 2; }, 40000)) << "notifications: " << count();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // nothing more comes
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  }
  EXPECT_TRUE(jacket.IsPresent());
  // The stream comes back after the module's return, and the jacket has
  // counted the break in it.
  EXPECT_EQ(jacket.Read(block.data(), nullptr, 12800), 12800);
  EXPECT_GT(jacket.Gaps(), gapsBefore);
  jacket.Close();
  std::filesystem::remove(scene);
}

}  // namespace
}  // namespace client::jacket
