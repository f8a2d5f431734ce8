// The service link against the real queue manager, in-process: notices
// shown once while the service or the module is missing, the program's
// configuration sent at start and again after the service restarts, and a
// stop that ends the waiting at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "client/service_link.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/recording_prompts.h"
#include "client/testing/tone_service.h"
#include "client/testing/wait.h"

namespace client {
namespace {

using testing::FreePort;
using testing::RecordingPrompts;
using testing::ToneService;
using testing::WaitFor;

// Fields are built in declaration order, so prompts, connection and setup all exist before link is
// built from them; the lambda handed to link reads setup each time it is called.
struct Link {
  explicit Link(int port)
      : connection([port] {
          MertleOptions options = OptionsFor(Program::Ohmra);
          options.waitMode = WaitMode::Polling;
          options.port = port;
          return options;
        }()),
        link(connection, prompts, [this] { return setup; }, Options()) {}
  // Short intervals keep the tests quick: with 100 ms between connect retries, the 400 ms sleep
  // below covers about four failed attempts.
  static ServiceLinkOptions Options() {
    ServiceLinkOptions options;
    options.connectRetryMs = 100;
    options.modulePollMs = 50;
    options.idleSleepMs = 20;
    return options;
  }
  RecordingPrompts prompts;
  CMertle connection;
  ModuleSetup setup{0x0890, 1, 2, 1, 1};  // line input 2, +20 dB / -20 dB, both channels
  ServiceLink link;
};

TEST(ServiceLink, WaitsForServiceAndModuleSayingEachOnceThenSendsTheSetup) {
  const int port = FreePort();
  Link l(port);
  // Start blocks until both the service and the module are present, so it runs on another thread
  // while the test brings them up.
  auto started = std::async(std::launch::async, [&] { return l.link.Start(); });
  ASSERT_TRUE(WaitFor([&] { return l.prompts.Count(text::kNoServiceCaption) == 1; }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // several retries
  // Only one prompt after several retries shows that the missing-service notice is not repeated on
  // each attempt.
  EXPECT_EQ(l.prompts.Shown_().size(), 1u);
  EXPECT_EQ(l.link.State(), LinkState::Connecting);

  // The service comes up on the port the link is already retrying.
  ToneService service(port);
  ASSERT_TRUE(service.Started());
  service.SetModulePresent(false);
  ASSERT_TRUE(WaitFor([&] { return l.prompts.Count(text::kNoModuleCaption) == 1; }, 3000));
  EXPECT_EQ(l.link.State(), LinkState::WaitingForModule);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The second prompt is the module notice, and 300 ms of 50 ms module polls add nothing to it.
  EXPECT_EQ(l.prompts.Shown_().size(), 2u);
  EXPECT_EQ(l.prompts.Shown_()[1].text, text::kNoModuleText);

  service.SetModulePresent(true);
  // Making the module present is what lets Start return; three seconds bounds the wait.
  ASSERT_EQ(started.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_TRUE(started.get());
  EXPECT_TRUE(l.link.Ready());
  EXPECT_EQ(l.link.State(), LinkState::Measuring);
  EXPECT_EQ(service.Manager().Control().Input(), 0x0890);
  EXPECT_EQ(service.Manager().Control().Gain(), 0x0060);
}

TEST(ServiceLink, SendsTheSetupAgainToARestartedService) {
  const int port = FreePort();
  auto service = std::make_unique<ToneService>(port);
  ASSERT_TRUE(service->Started());
  Link l(port);
  ASSERT_TRUE(l.link.Start());
  ASSERT_TRUE(l.link.Ready());
  uint16_t status = 0;
  std::vector<float> block(640);
  // Note is given the result of a read, and a successful read counts as a healthy link.
  EXPECT_TRUE(l.link.Note(l.connection.GetSamples(block.data(), nullptr, 640, status)));

  // The old service is destroyed before the new one binds the same port.
  service.reset();
  service = std::make_unique<ToneService>(port);
  ASSERT_TRUE(service->Started());
  // The fresh service does not start with the configured input, so seeing it later proves the link
  // sent the setup again.
  EXPECT_NE(service->Manager().Control().Input(), 0x0890);
  // The first request finds the old connection gone; the link connects
  // again and sends the setup before the next read.
  ASSERT_TRUE(WaitFor([&] {
    return l.link.Ready() && l.link.Note(l.connection.GetSamples(block.data(), nullptr, 640, status));
  }, 5000));
  EXPECT_EQ(service->Manager().Control().Input(), 0x0890);
  EXPECT_EQ(service->Manager().Control().Gain(), 0x0060);
  EXPECT_TRUE(l.prompts.Shown_().empty());  // a reconnect is silent
}

TEST(ServiceLink, StopEndsTheWaitAtOnce) {
  Link l(FreePort());
  auto started = std::async(std::launch::async, [&] { return l.link.Start(); });
  ASSERT_TRUE(WaitFor([&] { return l.prompts.Count(text::kNoServiceCaption) == 1; }, 2000));
  // Stop is called from the test thread while Start is still waiting on the other thread.
  l.link.Stop();
  ASSERT_EQ(started.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_FALSE(started.get());
  EXPECT_FALSE(l.link.Ready());
  // Rearm clears the stop flag but leaves the state at Stopped until the link is started again.
  l.link.Rearm();
  EXPECT_FALSE(l.link.Stopped());
  EXPECT_EQ(l.link.State(), LinkState::Stopped);
}

TEST(StderrPrompts, OneLinePerMessage) {
  // Line breaks in the text become spaces, giving the form "program: caption: text".
  EXPECT_EQ(StderrPrompts::Line("ohmra", "Line one\nline two", "Caption"), "ohmra: Caption: Line one line two");
  StderrPrompts prompts("ohmra");
  EXPECT_TRUE(prompts.Question("Continue?", "Question"));
}

}  // namespace
}  // namespace client
