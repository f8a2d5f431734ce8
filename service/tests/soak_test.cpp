// The soak: the real queue manager, hardware thread and client library on
// the virtual module, its clock running faster than real time, with a
// compressed fault timeline (unplugs, counter jumps, buffer wraps, FIFO
// overruns, a module that stops answering) and 16 clients that connect,
// read at their own pace and leave. The module hears a continuous tone:
// channel 1 a sine and channel 2 the cosine of the same phase, so every
// frame shows whether its two values belong together (x1^2 + x2^2 is the
// tone's amplitude squared), and every three frames in a row whether the
// stream ran on without a gap (x[n-1] + x[n+1] = 2 cos(w) x[n]). A gap is
// allowed only in a reply that flags one.
//
// CI runs it for a minute; RM61_SOAK_SECONDS sets another length (hours,
// for a long run: run the test binary itself, CTest would time it out).
// Under the address sanitizer build, LeakSanitizer checks the whole run at
// exit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/mertle.h"
#include "service/acquisition.h"
#include "service/log.h"
#include "service/module.h"
#include "service/protocol.h"
#include "service/queue_manager.h"
#include "service/sim_host.h"
#include "service/usb/virtual_bus.h"
#include "sim/source.h"
#include "sim/virtual_module.h"

namespace service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kToneHz = 997.0;
constexpr double kSpeed = 8.0;  // module time per real time
constexpr int32_t kRequestSizes[] = {1000, 3200, 6400};
constexpr uint16_t kGapFlags =
    protocol::kStatusFramesDropped | protocol::kStatusReinitialised | protocol::kStatusBufferWrap;

int SoakSeconds() {
  const char* text = std::getenv("RM61_SOAK_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 60;
}

// The frames the stream skipped between two frames whose phases differ by
// `step` radians; negative when frames were served again. The 997 Hz tone
// comes back to the same phase only after 64000 frames (997 and 64000 have
// no common factor), so the step tells the count modulo 64000.
long SkippedFrames(double step) {
  double turns = step / (2.0 * std::numbers::pi);
  turns -= std::floor(turns);
  const long rate = protocol::kFrameRateHz;
  const long steps = std::lround(turns * static_cast<double>(rate)) % rate;
  for (long n = 0; n < rate; ++n) {
    if (n * static_cast<long>(kToneHz) % rate == steps) return (n > rate / 2 ? n - rate : n) - 1;
  }
  return 0;
}

struct Totals {
  std::atomic<uint64_t> connections{0};
  std::atomic<uint64_t> replies{0};
  std::atomic<uint64_t> framesChecked{0};   // frames whose values were checked
  std::atomic<uint64_t> flaggedGaps{0};     // gaps in replies that flag them
  std::atomic<uint64_t> unflaggedGaps{0};
  std::atomic<uint64_t> misaligned{0};      // frames whose channels do not belong together
  std::atomic<uint64_t> zerosWithoutModule{0};
  std::mutex lock;
  std::string firstFault;  // the first failure, for the report
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    if (firstFault.empty()) firstFault = what;
  }
};

// One client: connections of a random length, requests of a random size,
// a pause of its own between requests.
void RunClient(int index, uint16_t port, const std::atomic<bool>& done, Totals& totals) {
  std::mt19937 random(static_cast<uint32_t>(1000 + index));
  const int pauseMs[] = {0, 0, 2, 5, 10, 20, 40, 80};
  const int pause = pauseMs[index % 8];
  const double w = 2.0 * std::numbers::pi * kToneHz / protocol::kFrameRateHz;
  std::vector<float> one(6400), two(6400);
  while (!done) {
    client::MertleOptions options;
    options.port = port;
    options.fourInputValuesOnly = false;
    client::CMertle connection(options);
    if (!connection.Connect()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    totals.connections.fetch_add(1);
    const auto leaveAt = Clock::now() + std::chrono::milliseconds(300 + random() % 3000);
    // Phase and amplitude of the last frame of the stream so far.
    bool havePrevious = false;
    double previousPhase = 0.0, previousRadius = 0.0;
    while (!done && Clock::now() < leaveAt) {
      const int32_t frames = kRequestSizes[random() % 3];
      uint16_t status = 0;
      if (!connection.GetSamples(one.data(), two.data(), frames, status)) break;
      totals.replies.fetch_add(1);
      if ((status & protocol::kStatusModuleConnected) == 0) {
        // No module when the request was taken: zeros until it is back.
        totals.zerosWithoutModule.fetch_add(1);
        havePrevious = false;
        continue;
      }
      const bool flagged = (status & kGapFlags) != 0;
      bool gap = false;
      int gapAt = -1;
      long gapFrames = 0;
      for (int32_t i = 0; i < frames; ++i) {
        // Zeros stand for frames the service had none for (a zeroed block
        // after a counter jump, the module gone mid-reply): no tone to check.
        if (one[i] == 0.0f && two[i] == 0.0f) {
          havePrevious = false;
          continue;
        }
        const double phase = std::atan2(double(one[i]), double(two[i]));
        const double radius = std::hypot(double(one[i]), double(two[i]));
        if (havePrevious) {
          // The next frame of the stream is a step of w further on.
          if (std::fabs(std::remainder(phase - previousPhase - w, 2.0 * std::numbers::pi)) > 1e-3) {
            if (!gap) {
              gapAt = i;
              gapFrames = SkippedFrames(phase - previousPhase);
            }
            gap = true;
          }
          // Both channels of a frame come from one instant: the radius is
          // the tone's amplitude, which moves only with a step of the gain
          // (the module runs at -20 dB until it is given its control word).
          const double ratio = radius / previousRadius;
          if (std::fabs(ratio - 1.0) > 1e-3 && std::fabs(ratio - 10.0) > 0.2 && std::fabs(ratio - 0.1) > 0.002) {
            totals.misaligned.fetch_add(1);
            totals.Note("client " + std::to_string(index) + ": frame " + std::to_string(i) +
                        " holds channels of different instants");
          }
        }
        previousPhase = phase;
        previousRadius = radius;
        havePrevious = true;
      }
      totals.framesChecked.fetch_add(static_cast<uint64_t>(frames));
      if (gap && flagged) totals.flaggedGaps.fetch_add(1);
      if (gap && !flagged) {
        totals.unflaggedGaps.fetch_add(1);
        char text[200];
        std::snprintf(text, sizeof text,
                      "client %d: a gap at frame %d of a reply of %d frames with status 0x%04X: %ld frames skipped "
                      "(negative: served again)",
                      index, gapAt, frames, status, gapFrames);
        totals.Note(text);
      }
      if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
  }
}

TEST(Soak, FaultsAndClientsForAWhileNeverServeAGapUnflagged) {
  const int seconds = SoakSeconds();
  ScaledClock clock(kSpeed);
  sim::VirtualModuleOptions moduleOptions;
  moduleOptions.firmwareRunning = true;
  sim::VirtualModule virtualModule(clock, moduleOptions);
  virtualModule.SetDefaultSource(1, std::make_shared<sim::SineSource>(kToneHz, 0.5));
  virtualModule.SetDefaultSource(2, std::make_shared<sim::SineSource>(kToneHz, 0.5, std::numbers::pi / 2));
  usb::VirtualBus bus(clock, {&virtualModule});

  ServerOptions serverOptions;
  serverOptions.port = 0;
  serverOptions.acceptPauseMs = 5;
  QueueManager manager(serverOptions);
  Module::Options deviceOptions;
  deviceOptions.stop = &manager.StopFlag();
  deviceOptions.sleep = [&clock, &manager](int ms) { SleepOnClock(clock, ms, &manager.StopFlag()); };
  Module module(bus, deviceOptions);
  ModulePages pages(module);
  manager.SetPageAccess(&pages);
  ASSERT_TRUE(manager.Start()) << manager.LastError();
  HardwareOptions hardwareOptions;
  hardwareOptions.sleep = deviceOptions.sleep;
  hardwareOptions.nowMs = [&clock] { return clock.NowMs(); };
  HardwareThread hardware(module, manager.Queue(), manager.Control(), manager.StopFlag(), hardwareOptions);
  hardware.Start();

  // What the service logs of the faults it met.
  std::atomic<uint64_t> overrunReports{0}, counterJumps{0}, wraps{0}, initialisations{0};
  SetLogSink([&](const std::string& line) {
    if (line.rfind("fifo queue overun", 0) == 0) overrunReports.fetch_add(1);
    if (line.rfind("Hardware queue overrun", 0) == 0) counterJumps.fetch_add(1);
    if (line.rfind("Hardware Buffer Wrap", 0) == 0) wraps.fetch_add(1);
    if (line.rfind("Initializing Hardware", 0) == 0) initialisations.fetch_add(1);
  });

  Totals totals;
  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i) clients.emplace_back(RunClient, i, manager.Port(), std::cref(done), std::ref(totals));

  // The fault timeline: one fault every 5 to 35 ms of real time.
  enum Fault { kUnplug, kCounterJump, kWrap, kOverrun, kStall, kFaultKinds };
  const char* const names[] = {"unplugs", "counter jumps", "buffer wraps", "FIFO overruns", "stalls"};
  uint64_t faults[kFaultKinds] = {};
  std::mt19937 random(61);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 30));
    const int kind = static_cast<int>(random() % 100);
    if (kind < 10) {
      virtualModule.Unplug();
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
      virtualModule.Replug(true);
      ++faults[kUnplug];
    } else if (kind < 45) {
      virtualModule.InjectCounterJump(1 + static_cast<int>(random() % 500));
      ++faults[kCounterJump];
    } else if (kind < 60) {
      virtualModule.InjectBufferWrap();
      ++faults[kWrap];
    } else if (kind < 95) {
      virtualModule.InjectFifoOverrun(static_cast<int>(1 + random() % 2048));
      ++faults[kOverrun];
    } else {
      virtualModule.SetAnswering(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
      virtualModule.SetAnswering(true);
      ++faults[kStall];
    }
  }
  done = true;
  for (auto& t : clients) t.join();
  const uint64_t blocks = hardware.BlocksStored();
  const uint32_t resets = manager.Queue().GetWriteState().resets;
  manager.RequestStop();
  module.CancelTransfers();
  hardware.Join();
  manager.Stop();
  SetLogSink(nullptr);
  std::printf("soak: the service logged %llu FIFO overruns, %llu counter jumps, %llu buffer wraps, %llu initialisations\n",
              static_cast<unsigned long long>(overrunReports.load()), static_cast<unsigned long long>(counterJumps.load()),
              static_cast<unsigned long long>(wraps.load()), static_cast<unsigned long long>(initialisations.load()));

  uint64_t allFaults = 0;
  std::string report;
  for (int f = 0; f < kFaultKinds; ++f) {
    allFaults += faults[f];
    report += std::string(f == 0 ? "" : ", ") + std::to_string(faults[f]) + " " + names[f];
  }
  std::printf("soak: %d s, %llu faults (%s), %u re-initialisations, %llu blocks stored; %llu connections, "
              "%llu replies, %llu frames checked, %llu gaps all flagged, %llu replies without a module\n",
              seconds, static_cast<unsigned long long>(allFaults), report.c_str(), resets,
              static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(totals.connections.load()),
              static_cast<unsigned long long>(totals.replies.load()),
              static_cast<unsigned long long>(totals.framesChecked.load()),
              static_cast<unsigned long long>(totals.flaggedGaps.load()),
              static_cast<unsigned long long>(totals.zerosWithoutModule.load()));
  EXPECT_EQ(totals.unflaggedGaps.load(), 0u) << totals.firstFault;
  EXPECT_EQ(totals.misaligned.load(), 0u) << totals.firstFault;
  // The soak did what it set out to: faults happened, the module kept
  // coming back, and the clients checked a good part of the stream.
  EXPECT_GT(allFaults, static_cast<uint64_t>(seconds) * 10);
  EXPECT_GT(resets, static_cast<uint32_t>(seconds));
  EXPECT_GT(totals.framesChecked.load(), static_cast<uint64_t>(seconds) * protocol::kFrameRateHz);
  EXPECT_GT(totals.flaggedGaps.load(), 0u);
}

}  // namespace
}  // namespace service
