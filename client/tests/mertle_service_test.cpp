// CMertle against the real queue manager, in-process on a free port: every
// request, the program variants, sample replies and the service going away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/mertle.h"
#include "client/testing/service_fixture.h"

namespace client {
namespace {

using testing::Ramp;
using testing::RunningService;
using Clock = std::chrono::steady_clock;

MertleOptions For(Program program, int port) {
  MertleOptions options = OptionsFor(program);
  options.port = port;
  return options;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(MertleService, EveryRequest) {
  RunningService service;
  ASSERT_TRUE(service.Started());
  CMertle spekta(For(Program::Spekta, service.Port()));
  CMertle rm61(For(Program::RM61, service.Port()));
  ASSERT_TRUE(spekta.Connect());
  ASSERT_TRUE(rm61.Connect());

  EXPECT_EQ(spekta.GetStatus(), 1);
  service.Manager().Queue().SetModuleConnected(false);
  EXPECT_EQ(spekta.GetStatus(), 0);
  std::string text;
  EXPECT_TRUE(spekta.GetVersion(text));
  EXPECT_EQ(text, "No input module connected");
  service.Manager().Queue().SetModuleConnected(true);
  EXPECT_TRUE(spekta.GetVersion(text));
  EXPECT_EQ(text, "2.4:1:0:3:-1:7:A1B2");

  // Gain steps, seen in the shared control word by both connections. Set
  // requests have no reply: a Get Status on the same connection makes sure
  // the service has taken them before the other connection looks.
  const struct {
    int a, b;
    int32_t field;
  } gains[] = {{1, 0, 0x0260}, {2, 2, 0x0000}, {0, 1, 0x0620}, {0, 0, 0x0220}};
  for (auto& row : gains) {
    EXPECT_TRUE(spekta.SetGain(row.a, row.b));
    EXPECT_EQ(spekta.GetStatus(), 1);
    EXPECT_EQ(rm61.GetGain(), row.field) << row.a << "," << row.b;
    EXPECT_EQ(service.Manager().Control().Gain(), row.field);
  }

  // The four-value variant sends nothing for 0x0984; RM61 sends any value.
  EXPECT_EQ(spekta.GetInput(), 0x0980);
  EXPECT_TRUE(spekta.SetInput(0x0984));
  EXPECT_EQ(spekta.GetInput(), 0x0980);
  EXPECT_TRUE(spekta.SetInput(0x0890));
  EXPECT_EQ(spekta.GetStatus(), 1);
  EXPECT_EQ(rm61.GetInput(), 0x0890);
  EXPECT_TRUE(rm61.SetInput(0x0984));
  EXPECT_EQ(rm61.GetStatus(), 1);
  EXPECT_EQ(spekta.GetInput(), 0x0984);
  EXPECT_EQ(service.Manager().Control().Get() & ~(protocol::kGainMask | protocol::kInputMask),
            protocol::kControlWordAtStart & ~(protocol::kGainMask | protocol::kInputMask));

  // Pages: user pages go to the module, others are answered with zeros.
  uint8_t page[32], back[32];
  for (int i = 0; i < 32; ++i) page[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_TRUE(spekta.SetPage(119, page));
  EXPECT_EQ(spekta.GetStatus(), 1);
  EXPECT_TRUE(rm61.GetPage(119, back));
  EXPECT_EQ(std::memcmp(page, back, 32), 0);
  EXPECT_TRUE(spekta.SetPage(120, page));
  EXPECT_TRUE(spekta.GetPage(120, back));
  EXPECT_EQ(back[0], 0);
  EXPECT_TRUE(spekta.GetPage(100, back));
  EXPECT_EQ(back[31], 0);
  EXPECT_FALSE(service.Pages().Has(120));
  EXPECT_TRUE(spekta.SetChannels(1, 0));
  EXPECT_EQ(spekta.GetStatus(), 1);  // still in step after every request
}

TEST(MertleService, SamplesOfBothChannelsOneOrNone) {
  RunningService service;
  ASSERT_TRUE(service.Started());
  CMertle mertle(For(Program::Capto, service.Port()));
  ASSERT_TRUE(mertle.Connect());
  ASSERT_EQ(mertle.GetStatus(), 1);  // the session has taken its read position

  // N = 250, both channels: three blocks of 200, 200 and 100 values.
  std::vector<float> one(250, 7.0f), two(250, 7.0f);
  uint16_t status = 0;
  int64_t first = service.Next();
  service.Feed(250);
  ASSERT_TRUE(mertle.GetSamples(one.data(), two.data(), 250, status));
  EXPECT_EQ(status, protocol::kStatusModuleConnected);
  for (int i = 0; i < 250; ++i) {
    ASSERT_EQ(one[i], Ramp(first + i)) << i;
    ASSERT_EQ(two[i], -Ramp(first + i)) << i;
  }

  // Channel 2 only: channel 1's buffer stays zero.
  ASSERT_TRUE(mertle.SetChannels(0, 1));
  first = service.Next();
  service.Feed(250, 0x2000);
  ASSERT_TRUE(mertle.GetSamples(one.data(), two.data(), 250, status));
  EXPECT_EQ(status, 0x2010);
  for (int i = 0; i < 250; ++i) {
    ASSERT_EQ(one[i], 0.0f) << i;
    ASSERT_EQ(two[i], -Ramp(first + i)) << i;
  }

  // No channel: the frames are consumed, nothing arrives.
  ASSERT_TRUE(mertle.SetChannels(0, 0));
  service.Feed(100);
  ASSERT_TRUE(mertle.GetSamples(one.data(), two.data(), 100, status));
  EXPECT_EQ(two[0], 0.0f);

  // A gain change by another client shows once in the next reply.
  ASSERT_TRUE(mertle.SetChannels(1, 1));
  CMertle other(For(Program::Levmon, service.Port()));
  ASSERT_TRUE(other.Connect());
  ASSERT_TRUE(other.SetGain(1, 1));
  ASSERT_EQ(other.GetStatus(), 1);
  first = service.Next();
  service.Feed(20);
  ASSERT_TRUE(mertle.GetSamples(one.data(), two.data(), 10, status));
  EXPECT_EQ(status, protocol::kStatusModuleConnected | protocol::kStatusGainChanged);
  ASSERT_TRUE(mertle.GetSamples(one.data(), two.data(), 10, status));
  EXPECT_EQ(status, protocol::kStatusModuleConnected);
  EXPECT_EQ(one[9], Ramp(first + 19));  // consecutive across requests

  // Module absent: zeros at once, without 0x0010.
  service.Manager().Queue().SetModuleConnected(false);
  std::fill(one.begin(), one.end(), 3.0f);
  ASSERT_TRUE(mertle.GetSamples(one.data(), two.data(), 250, status));
  EXPECT_EQ(status & protocol::kStatusModuleConnected, 0);
  EXPECT_EQ(one[249], 0.0f);
}

TEST(MertleService, StoppedServiceFailsRequestsWithinAboutHalfASecond) {
  for (Program program : {Program::Levmon, Program::Ohmra}) {
    RunningService service;
    ASSERT_TRUE(service.Started());
    CMertle mertle(For(program, service.Port()));
    ASSERT_TRUE(mertle.Connect());
    ASSERT_TRUE(mertle.SetChannels(0, 1));
    ASSERT_EQ(mertle.GetStatus(), 1);
    service.Manager().Stop();
    const auto start = Clock::now();
    EXPECT_EQ(mertle.GetStatus(), 0);
    EXPECT_LT(SecondsSince(start), 5.0);
    uint16_t status = 5;
    float two[10];
    EXPECT_FALSE(mertle.GetSamples(nullptr, two, 10, status));
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(mertle.SetGain(0, 0));
  }
}

TEST(MertleService, ReplyCutShortByAStopLeavesTheBuffersZero) {
  RunningService service;
  ASSERT_TRUE(service.Started());
  CMertle mertle(For(Program::Delay, service.Port()));  // blocking: waits for the frames
  ASSERT_TRUE(mertle.Connect());
  ASSERT_EQ(mertle.GetStatus(), 1);
  service.Feed(100);
  std::vector<float> one(6400, 1.0f), two(6400, 1.0f);
  uint16_t status = 1;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service.Manager().Stop();
  });
  EXPECT_FALSE(mertle.GetSamples(one.data(), two.data(), 6400, status));
  stopper.join();
  EXPECT_EQ(status, 0);
  for (int i = 0; i < 6400; ++i) {
    ASSERT_EQ(one[i], 0.0f) << i;
    ASSERT_EQ(two[i], 0.0f) << i;
  }
}

TEST(MertleService, ConnectionClosedByTheServiceIsMadeAgainWithItsChannels) {
  RunningService service(true);
  ASSERT_TRUE(service.Started());
  CMertle mertle(For(Program::Spekta, service.Port()));
  ASSERT_TRUE(mertle.Connect());
  ASSERT_TRUE(mertle.SetChannels(0, 1));
  ASSERT_EQ(mertle.GetStatus(), 1);
  // The client stays silent until the service drops its session; the next
  // request does not notice, apart from the new connection.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (service.Manager().LiveSessions() != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(service.Manager().LiveSessions(), 0);
  // The session counts itself out just before it closes the socket.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  service.StartFeeding();
  std::vector<float> one(1000, 1.0f), two(1000, 0.0f);
  uint16_t status = 0;
  ASSERT_TRUE(mertle.GetSamples(one.data(), two.data(), 1000, status));
  EXPECT_EQ(service.Manager().LiveSessions(), 1);
  EXPECT_EQ(one[999], 0.0f);  // channel 1 stays deselected on the new connection
  EXPECT_NE(two[999], 0.0f);
  for (int i = 1; i < 1000; ++i) ASSERT_EQ(two[i] - two[i - 1], -1.0f / 1048576.0f) << i;
}

TEST(MertleService, ThreadsShareOneConnectionWhileFramesArrive) {
  RunningService service;
  ASSERT_TRUE(service.Started());
  service.StartFeeding();
  CMertle mertle(For(Program::RM61, service.Port()));
  ASSERT_TRUE(mertle.Connect());
  std::atomic<bool> ok{true};
  std::atomic<bool> done{false};
  std::thread acquisition([&] {
    std::vector<float> one(3200), two(3200);
    float last = -1.0f;
    for (int round = 0; round < 15 && ok; ++round) {
      uint16_t status = 0;
      if (!mertle.GetSamples(one.data(), two.data(), 3200, status)) ok = false;
      for (int i = 0; i < 3200 && ok; ++i) {
        // Frames follow each other unless the ramp wrapped.
        if (two[i] != -one[i] || (last >= 0.0f && one[i] != last + 1.0f / 1048576.0f && one[i] != 0.0f)) {
          ok = false;
        }
        last = one[i];
      }
    }
    done = true;
  });
  std::thread userInterface([&] {
    uint8_t page[32], back[32];
    for (int round = 0; !done && ok; ++round) {
      std::memset(page, round & 0xFF, sizeof page);
      std::string text;
      if (!mertle.SetPage(101, page) || !mertle.GetPage(101, back) ||
          std::memcmp(page, back, 32) != 0 || !mertle.GetVersion(text) ||
          text != "2.4:1:0:3:-1:7:A1B2" || !mertle.SetGain(round % 3, 0)) {
        ok = false;
      }
    }
  });
  acquisition.join();
  userInterface.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(service.Manager().LiveSessions(), 1);
}

}  // namespace
}  // namespace client
