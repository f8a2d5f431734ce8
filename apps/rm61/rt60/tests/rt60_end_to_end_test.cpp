// RT60 end to end: the generator plays pink noise or the pulse through the
// loopback sound output into rm61qmgr --sim's loudspeaker-and-room path;
// the module's samples, read through the service, are evaluated per band
// against the room's reverberation time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/rm61/generator/generator.h"
#include "apps/rm61/rt60/rt60_offline.h"
#include "client/mertle.h"
#include "client/testing/qmgr_process.h"

namespace apps::rm61 {
namespace {

using namespace std::chrono_literals;

class Rt60EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "rm61-rt60-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    ::unsetenv("RM61_SOUND");
    ::unsetenv("RM61_SIM_SOCKET");
    std::filesystem::remove_all(dir_);
  }

  // Channel 1 (microphone 1 at +20 dB) while the generator plays kind for
  // playS seconds, then stops, for totalS seconds in all.
  std::vector<float> Measure(const std::string& room, SignalKind kind, double playS, double totalS) {
    const std::string scene = (dir_ / "room.scene").string();
    std::ofstream(scene) << "firmware running\nmic 1: loopback speaker 88 dB at 2 m room " << room << "\n";
    const std::string socket = (dir_ / "sim.sock").string();
    ::setenv("RM61_SOUND", "loopback", 1);
    ::setenv("RM61_SIM_SOCKET", socket.c_str(), 1);
    client::testing::QmgrProcess service(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, scene,
                                         client::testing::FreePort());
    EXPECT_TRUE(service.WaitForModule());
    client::MertleOptions options = client::OptionsFor(client::Program::Levmon);
    options.port = service.Port();
    client::CMertle mertle(options);
    EXPECT_TRUE(mertle.Connect());
    EXPECT_TRUE(mertle.SetInput(0x0980));
    EXPECT_TRUE(mertle.SetGain(1, 1));  // +20 dB
    std::vector<float> ch1, ch2(6400), block(6400);
    uint16_t status = 0;
    EXPECT_TRUE(mertle.GetSamples(block.data(), ch2.data(), 6400, status));  // what the queue held

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread reader([&] {
      while (!done) {
        if (!mertle.GetSamples(block.data(), ch2.data(), 6400, status)) {
          ++failures;
          std::this_thread::sleep_for(10ms);
          continue;
        }
        if (status & 0x0300) {  // frames dropped, buffer wrap
          if (failures++ == 0) {
            lostStatus_ = status;
            lostAtS_ = static_cast<double>(ch1.size()) / 64000.0;
          }
        }
        ch1.insert(ch1.end(), block.begin(), block.end());
      }
    });
    {
      Generator generator;
      // The RT60 capture screen: a buffer of the capture's size, no refresh.
      generator.SetRt60ScreenOpen(true, Rt60CaptureSize(64));
      generator.SetKind(kind);
      generator.Fill();
      generator.Play();
      std::this_thread::sleep_for(std::chrono::duration<double>(playS));
      generator.Stop();
      std::this_thread::sleep_for(std::chrono::duration<double>(totalS - playS));
    }
    done = true;
    reader.join();
    // A machine too busy to run the virtual module in real time loses
    // frames; the decay is then not the room's.
    lost_ = failures.load() > 0;
    return ch1;
  }

  void Check(const std::vector<float>& x, Rt60StartMode mode, double rtS, double tolerance,
             const char* what) {
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    std::printf("%s: peak %.3f of full scale\n", what, peak);
    Rt60OfflineResult result;
    std::string error;
    ASSERT_TRUE(AnalyzeRecordedDecay(x.data(), x.size(), mode, Rt60Resolution::Octave, -1, result, error))
        << error;
    for (const auto& b : result.bands) {
      if (b.band.frequencyHz < 250 || b.band.frequencyHz > 8000) continue;
      std::printf("%s %5.0f Hz: ISO-20 %.3f ISO-30 %.3f T20 %.3f T30 %.3f (range %.1f dB)\n", what,
                  b.band.frequencyHz, b.program.iso20S, b.program.iso30S, b.iso.t20S, b.iso.t30S,
                  b.iso.rangeDb);
      EXPECT_NEAR(b.program.iso20S, rtS, tolerance * rtS) << what << " " << b.band.label;
      EXPECT_NEAR(b.iso.t20S, rtS, tolerance * rtS) << what << " " << b.band.label;
    }
  }

  std::filesystem::path dir_;
  bool lost_ = false;
  std::atomic<uint16_t> lostStatus_{0};  // the first reply that told of a loss
  std::atomic<double> lostAtS_{0.0};     // and how far into the recording it came
};

TEST_F(Rt60EndToEnd, PinkNoiseStoppedAndPulseThroughTheRoom) {
  const std::vector<float> noise = Measure("0.6 s", SignalKind::Pink, 2.0, 4.5);
  ASSERT_FALSE(lost_) << "the virtual module lost frames (status 0x" << std::hex << lostStatus_.load() << std::dec
                       << " after " << lostAtS_.load() << " s): the recording is not the room's";
  ASSERT_GT(noise.size(), 64000u * 4);
  Check(noise, Rt60StartMode::Noise, 0.6, 0.15, "pink noise");
  const std::vector<float> pulse = Measure("0.6 s", SignalKind::Pulse, 0.5, 3.0);
  ASSERT_FALSE(lost_) << "the virtual module lost frames (status 0x" << std::hex << lostStatus_.load() << std::dec
                       << " after " << lostAtS_.load() << " s): the recording is not the room's";
  Check(pulse, Rt60StartMode::Impulse, 0.6, 0.15, "pulse");
}

}  // namespace
}  // namespace apps::rm61
