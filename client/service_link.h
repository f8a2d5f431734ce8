// The service link of a client program's acquisition thread: connects to the
// queue manager (retrying), waits for the input module, sends the program's
// module configuration and sends it again after every reconnect, and stops
// on request. The notices it shows go through the program's prompts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "client/mertle.h"
#include "client/prompts.h"

namespace client {

// The notices of the link, exactly as shown.
namespace text {
constexpr const char* kNoServiceText = "The RM61 Queue Manager Service is not running";
constexpr const char* kNoServiceCaption = "Unable to connect to the Queue Manager";
constexpr const char* kNoModuleText =
    "The RM61 Input Module is not connected.\nData collection will be not begin until the Input "
    "Module is connected.";
constexpr const char* kNoModuleCaption = "No input module";
}  // namespace text

// What the link is doing.
enum class LinkState : int {
  Stopped = 0,
  Connecting,        // the service is not reachable yet
  WaitingForModule,  // connected, the module is absent
  Measuring,         // configuration sent, samples may be read
};

// The module configuration a program keeps: Set Input value, Set Gain steps
// of channel 1 and 2 (0 for 0 dB, 1 for +20 dB, 2 for -20 dB), Set Channels.
struct ModuleSetup {
  int32_t input = 0x0980;
  int gainStep1 = 0;
  int gainStep2 = 0;
  int32_t channel1 = 1;
  int32_t channel2 = 0;
};

struct ServiceLinkOptions {
  int connectRetryMs = 1000;  // between connection attempts at start
  int modulePollMs = 200;     // between Get Status while waiting for the module
  int idleSleepMs = 100;      // after a lost connection or with the module absent
};

// One acquisition thread drives the link: Start once, then Ready before
// every sample request. Any thread may call MarkSetupNeeded, Stop and State.
class ServiceLink {
 public:
  // setup is asked on the link's thread whenever the configuration is sent,
  // so it returns the program's current input, gain and channels. connection
  // and prompts must outlive the link.
  ServiceLink(CMertle& connection, Prompts& prompts, std::function<ModuleSetup()> setup,
              const ServiceLinkOptions& options = {});
  ServiceLink(const ServiceLink&) = delete;
  ServiceLink& operator=(const ServiceLink&) = delete;

  // Start-up: connects, retrying every connectRetryMs ("not running" shown
  // once), then, if the module is absent, shows "not connected" once and
  // waits for it; then sends the configuration. False when stopped first.
  bool Start();
  // Before each sample request: connects again after a lost connection (and
  // marks the configuration to be sent, since a new service starts with its
  // own), checks that the module is present, and sends the configuration if
  // it is marked. True when samples may be read; false after a short sleep
  // (idleSleepMs) otherwise, or at once when stopped.
  bool Ready();
  // Passes a request's result through: a failed request marks the
  // configuration to be sent again before the next read.
  bool Note(bool ok);
  // The configuration is sent before the next read. Any thread.
  void MarkSetupNeeded() { setupNeeded_ = true; }
  // Sends input, gain and channels now; false if any request failed.
  bool SendSetup();

  // Any thread: ends Start, Ready and Sleep at once and makes a request in
  // progress fail (the connection's interrupt).
  void Stop();
  // Clears the stop request for a new start (after the thread ended).
  void Rearm();
  bool Stopped() const { return stop_.load(); }
  // Sleeps ms unless stopped; false when stopped.
  bool Sleep(int ms);
  LinkState State() const { return state_.load(); }
  void SetState(LinkState state) { state_ = state; }

 private:
  CMertle& connection_;
  Prompts& prompts_;
  std::function<ModuleSetup()> setup_;
  ServiceLinkOptions options_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> setupNeeded_{true};
  std::atomic<LinkState> state_{LinkState::Stopped};
  // The connection's count when the configuration was last sent: a request
  // that connected again in between (a restarted service) makes it differ.
  std::atomic<uint64_t> setupConnection_{0};
  std::mutex sleepLock_;
  std::condition_variable sleepWake_;
};

}  // namespace client
