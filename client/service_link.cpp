// The acquisition thread's link to the queue manager and the module.
#include "client/service_link.h"

#include <chrono>
#include <utility>

namespace client {

ServiceLink::ServiceLink(CMertle& connection, Prompts& prompts, std::function<ModuleSetup()> setup,
                         const ServiceLinkOptions& options)
    : connection_(connection), prompts_(prompts), setup_(std::move(setup)), options_(options) {}

bool ServiceLink::Start() {
  state_ = LinkState::Connecting;
  // told keeps the "not running" notice to one showing, however many attempts fail.
  bool told = false;
  while (!stop_ && !connection_.Connect()) {
    if (!told) {
      prompts_.Message(text::kNoServiceText, text::kNoServiceCaption);
      told = true;
    }
    Sleep(options_.connectRetryMs);
  }
  if (stop_) return false;
  int32_t present = 0;
  // A failed exchange leaves present at 0, so it counts as an absent module.
  connection_.GetStatus(present);
  if (present == 0) {
    state_ = LinkState::WaitingForModule;
    prompts_.Message(text::kNoModuleText, text::kNoModuleCaption);
    while (Sleep(options_.modulePollMs)) {
      if (connection_.GetStatus(present) && present != 0) break;
    }
  }
  if (stop_) return false;
  // A failed send is not fatal: the mark makes Ready send the setup again before the first read.
  setupNeeded_ = !SendSetup();
  return true;
}

bool ServiceLink::Ready() {
  if (stop_) return false;
  if (!connection_.IsConnected()) {
    // The service went away (or restarted): connect again and, since a new
    // service starts with its own input and gain, send ours again.
    state_ = LinkState::Connecting;
    setupNeeded_ = true;
    if (!connection_.Connect()) {
      Sleep(options_.idleSleepMs);
      return false;
    }
  }
  int32_t present = 0;
  // A failed Get Status also marks the setup; the state changes to waiting only while still
  // connected.
  if (!Note(connection_.GetStatus(present)) || present == 0) {
    if (connection_.IsConnected()) state_ = LinkState::WaitingForModule;
    Sleep(options_.idleSleepMs);
    return false;
  }
  // A request that reconnected in between raises the count, so the setup goes again.
  if (connection_.Connections() != setupConnection_) setupNeeded_ = true;
  // exchange clears the mark before sending, so a MarkSetupNeeded during the send is kept; a
  // failed send sets it again.
  if (setupNeeded_.exchange(false) && !SendSetup()) {
    setupNeeded_ = true;
    return false;
  }
  state_ = LinkState::Measuring;
  return !stop_;
}

bool ServiceLink::Note(bool ok) {
  if (!ok) setupNeeded_ = true;
  return ok;
}

bool ServiceLink::SendSetup() {
  const ModuleSetup setup = setup_ ? setup_() : ModuleSetup{};
  setupConnection_ = connection_.Connections();
  return connection_.SetInput(setup.input) && connection_.SetGain(setup.gainStep1, setup.gainStep2) &&
         connection_.SetChannels(setup.channel1, setup.channel2);
}

void ServiceLink::Stop() {
  {
    std::lock_guard<std::mutex> lock(sleepLock_);
    // Set under sleepLock_ so a sleeper cannot test the predicate and then miss the notify.
    stop_ = true;
  }
  sleepWake_.notify_all();
  connection_.Interrupt();
}

void ServiceLink::Rearm() {
  stop_ = false;
  state_ = LinkState::Stopped;
}

bool ServiceLink::Sleep(int ms) {
  std::unique_lock<std::mutex> lock(sleepLock_);
  sleepWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
  return !stop_;
}

}  // namespace client
