// Proves that the module renders its sources without allocating (it does so
// under its lock, in the service's time-critical thread): this binary counts
// every operator new.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "measure/testing/count_allocations.h"
#include "sim/capture_chain.h"
#include "sim/loopback.h"
#include "sim/mic_calibration.h"
#include "sim/paths.h"
#include "sim/scene.h"

using test_support::allocations;

namespace {

TEST(SimAllocationTest, TheFifoFillsFromEverySourceWithoutAllocating) {
  const long before = allocations.load();
  auto* probe = new std::vector<float>(10);
  delete probe;
  ASSERT_GE(allocations.load() - before, 2);  // counting works

  // Every kind of source, summed and settling, on the input the module hears.
  auto clock = std::make_shared<sim::ManualClock>();
  std::string error;
  sim::VirtualModuleOptions base;
  base.firmwareRunning = true;
  auto scene = sim::OpenSceneText(
      "mic 1: pink 70 dB + white 60 dB + sine 1 kHz 80 dB + multitone 100 200 Hz 50 dB\n"
      "line 2: calibrator 1 V + silence\n"
      "settle 100 ms\n",
      "alloc.scene", error, base, clock);
  ASSERT_TRUE(scene) << error;
  sim::VirtualModule& m = scene->Module();
  m.FifoFillBytes();
  const long start = allocations.load();
  for (int i = 0; i < 20; ++i) {
    clock->AdvanceMs(7);
    m.FifoFillBytes();  // renders the frames that became due
  }
  EXPECT_EQ(allocations.load() - start, 0);
  EXPECT_EQ(m.FifoFillBytes(), 65536u);  // 140 ms: full, and the overrun path ran too
}

TEST(SimAllocationTest, LoopbackPathsRenderWithoutAllocating) {
  // A room convolution, a loudspeaker load, the STIPA signal through a room:
  // after the first render (which fills the convolution's memory), none
  // allocates, across blocks, jumps of the frame number and a restart.
  auto loopback = std::make_shared<sim::Loopback>();
  std::vector<float> played(64000, 0.25f);
  loopback->Mix(0, played.data(), played.data(), played.size());
  std::vector<std::shared_ptr<sim::Source>> paths;
  const std::vector<std::pair<std::string, std::vector<std::string>>> specs = {
      {"loopback", {"speaker", "94", "dB", "at", "2", "m", "room", "0.8", "s", "noise", "30", "dB"}},
      {"loopback", {"load", "speaker", "re", "6", "ohm", "le", "0.4", "mH", "fs", "60", "Hz", "qes", "0.5",
                    "qms", "3", "1", "dBFS"}},
      {"stipa", {"70", "dB", "m", "0.7", "room", "0.6", "s"}},
  };
  for (const auto& [name, words] : specs) {
    std::string error;
    auto spec = sim::ParsePath(name, words, error);
    ASSERT_TRUE(spec) << error;
    auto source = sim::BuildPath(*spec, sim::InputKind::kMicrophone, {}, 1, loopback, "alloc", error);
    ASSERT_TRUE(source) << error;
    paths.push_back(source);
  }
  std::vector<double> out(5000);
  for (auto& path : paths) path->Render(0, out.data(), 100);
  const long start = allocations.load();
  for (auto& path : paths) {
    for (int64_t frame = 100; frame < 40000; frame += 1234) path->Render(frame, out.data(), 1234);
    path->Render(50000, out.data(), 5000);  // a jump
    path->Started(0);
    path->Render(0, out.data(), 3000);  // the module started again
  }
  EXPECT_EQ(allocations.load() - start, 0);
}

// A sound card's capture path (sample format, conversion to 64000 Hz,
// correction filter, scale, clip flags) runs in the capture thread for
// every period: it allocates nothing after construction.
TEST(SimAllocationTest, TheCapturePathAllocatesNothing) {
  sim::MicCalibration calibration;
  std::string error;
  ASSERT_TRUE(sim::ParseMicCalibration("94 dB SPL = -20 dBFS\n100 1\n4000 0\n10000 -3\n", "alloc", calibration, error))
      << error;
  for (int rate : {44100, 48000, 64000, 96000}) {
    sim::CaptureChainOptions options;
    options.inputRateHz = rate;
    options.maxInputFrames = 4096;
    options.scale = {calibration.Scale(), 1.0};
    options.correction[0] = sim::DesignCorrection(calibration);
    sim::CaptureChain chain(options);
    std::vector<int16_t> raw(2 * 4096, 1000);
    std::vector<float> in1(4096), in2(4096), out1(chain.MaxOutputFrames()), out2(chain.MaxOutputFrames());
    std::vector<uint8_t> f1(chain.MaxOutputFrames()), f2(chain.MaxOutputFrames());
    const long start = allocations.load();
    for (size_t frames : {480, 4096, 1, 333, 4096, 0, 2048}) {
      std::array<bool, 2> clipped{false, true};
      sim::TakeChannels(reinterpret_cast<const uint8_t*>(raw.data()), sim::SampleFormat::kS16, 2, frames, {0, 1},
                        in1.data(), in2.data(), clipped);
      chain.Process(in1.data(), in2.data(), frames, clipped, out1.data(), out2.data(), f1.data(), f2.data());
    }
    chain.Reset();
    chain.Process(in1.data(), in2.data(), 480, {false, false}, out1.data(), out2.data(), f1.data(), f2.data());
    EXPECT_EQ(allocations.load() - start, 0) << rate << " Hz";
  }
}

}  // namespace
