// The acquisition loop against the real queue manager, in-process on a free
// port: a 1 kHz tone stored into the sample queue at the module's rate comes
// out of the band engine at its level less the conditioning filter's loss,
// and gain changes and overload bits travel both ways.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "apps/rm61/acquisition.h"
#include "apps/rm61/block_sources.h"
#include "apps/rm61/broadband_meter.h"
#include "apps/rm61/conditioning_filter.h"
#include "apps/rm61/module_link.h"
#include "client/mertle.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/service_fixture.h"
#include "client/testing/tone_service.h"

namespace apps::rm61 {
namespace {

// Stores 1024 frames of a 1 kHz tone (0.5 on channel 1, 0.1 on channel 2)
// every 16 ms, with the status bits given.
class ToneFeeder {
 public:
  explicit ToneFeeder(service::SampleQueue& queue) : queue_(queue) {
    thread_ = std::thread([this] {
      std::vector<service::Frame> frames(1024);
      while (!stop_) {
        for (auto& f : frames) {
          const double s = std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n_++) / 64000.0);
          f = service::Frame{static_cast<float>(0.5 * s), static_cast<float>(0.1 * s), status_.load()};
        }
        queue_.StoreBlock(frames);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
      }
    });
  }
  ~ToneFeeder() {
    stop_ = true;
    thread_.join();
  }
  void SetStatus(uint16_t status) { status_ = status; }

 private:
  service::SampleQueue& queue_;
  std::atomic<bool> stop_{false};
  std::atomic<uint16_t> status_{0};
  int64_t n_ = 0;
  std::thread thread_;
};

// Waits (up to 60 s on a loaded machine) until count more results are out.
bool WaitForResults(Acquisition& acq, int64_t count) {
  const int64_t target = acq.Published() + count;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (acq.Published() < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ServiceEndToEnd, ToneLevelGainAndOverload) {
  client::testing::RunningService service;
  ASSERT_TRUE(service.Started());
  ToneFeeder feeder(service.Manager().Queue());

  client::MertleOptions options = client::OptionsFor(client::Program::RM61);
  options.port = service.Port();
  client::CMertle connection(options);
  ASSERT_TRUE(connection.Connect());
  ModuleLink link(connection);
  ASSERT_TRUE(link.StartModule());
  EXPECT_EQ(service.Manager().Control().Gain(), 0x0220);
  ModuleSource source(link);
  SteadyClock clock;
  Acquisition acq(MakeBroadbandMeter(), clock, &link);
  acq.SetSource(&source);
  acq.Start();

  ASSERT_TRUE(WaitForResults(acq, 20));
  acq.RequestReset();
  ASSERT_TRUE(WaitForResults(acq, 30));
  ResultRecord record;
  DisplayFlags flags;
  acq.CopyResult(record, flags);
  // The tone at 1 kHz: its mean square less the conditioning filter's 2.02 dB.
  const double expectDb =
      10.0 * std::log10(0.125) + 20.0 * std::log10(ConditioningFilter::ResponseMagnitude(1000.0)) + 60.0;
  EXPECT_NEAR(10.0 * std::log10(record.smoothedPower[4 * kBandsPerStage]) + 60.0, expectDb, 0.1);
  EXPECT_NEAR(record.flat.leqDb, expectDb, 0.1);
  EXPECT_FALSE(flags.overRange);

  // A gain change reaches the module's control word; overload bits of the
  // module set the hardware clip and, once the settle time has passed, the
  // over-range flag.
  acq.SetGainDb(40);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (service.Manager().Control().Gain() != 0x0660 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(service.Manager().Control().Gain(), 0x0660);
  feeder.SetStatus(0x2000);
  ASSERT_TRUE(WaitForResults(acq, 45));
  acq.CopyResult(record, flags);
  EXPECT_TRUE(acq.HardwareClip());
  EXPECT_TRUE(flags.overRange);
  acq.Stop();
}

// A restarted service on the same port whose tone follows the gain in its
// control word, as the module's amplifier does.
std::unique_ptr<client::testing::ToneService> GainFollowingTone(int port) {
  auto service = std::make_unique<client::testing::ToneService>(port, true, 1, true);
  service->SetAmplitude(0.05F);
  return service;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The 1 kHz band as the display reads it: level less the gain.
double ToneBandDb(Acquisition& acq) {
  ResultRecord record;
  DisplayFlags flags;
  acq.CopyResult(record, flags);
  return 10.0 * std::log10(record.smoothedPower[4 * kBandsPerStage]) - acq.GainDb();
}

// A service that restarts on the same port starts with its own input and
// gain (0x9BA8): the link sends the program's again before it measures, so
// the tone reads as before, and it is not measuring while the service is
// gone.
TEST(ServiceEndToEnd, RestartedServiceGetsInputAndGainBeforeAnyBlockIsMeasured) {
  const int port = client::testing::FreePort();
  auto service = GainFollowingTone(port);
  ASSERT_TRUE(service->Started());
  client::MertleOptions options = client::OptionsFor(client::Program::RM61);
  options.port = port;
  client::CMertle connection(options);
  ASSERT_TRUE(connection.Connect());
  ModuleLink link(connection);
  ASSERT_TRUE(link.StartModule());
  ASSERT_TRUE(link.SetInput(0x0880));
  ModuleSource source(link);
  SteadyClock clock;
  Acquisition acq(MakeBroadbandMeter(), clock, &link);
  acq.SetSource(&source);
  acq.SetGainDb(0);
  acq.Start();
  ASSERT_TRUE(WaitForResults(acq, 40));
  const double before = ToneBandDb(acq);
  EXPECT_TRUE(link.Measuring());

  service.reset();
  EXPECT_TRUE(WaitUntil([&] { return !link.Measuring(); }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int64_t publishedWhileGone = acq.Published();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(acq.Published(), publishedWhileGone);
  service = GainFollowingTone(port);
  ASSERT_TRUE(service->Started());

  // Every block measured after the return has the program's settings: the
  // band never reads the 20 dB more of the service's own gain.
  ASSERT_TRUE(WaitUntil([&] { return acq.Published() > publishedWhileGone; }, 10000));
  EXPECT_EQ(service->Manager().Control().Gain(), 0x0000);
  EXPECT_EQ(service->Manager().Control().Input(), 0x0880);
  EXPECT_EQ(link.SetupsResent(), 1U);
  EXPECT_TRUE(link.Measuring());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(WaitForResults(acq, 1));
    EXPECT_NEAR(ToneBandDb(acq), before, 0.5) << "block " << i << " after the return";
  }
  acq.Stop();
}

}  // namespace
}  // namespace apps::rm61
