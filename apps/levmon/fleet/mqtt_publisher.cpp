// MqttPublisher: the disk queue to an MQTT broker, QoS 1, in order.
#include "apps/levmon/fleet/mqtt_publisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace apps::levmon::fleet {

namespace {

using Clock = std::chrono::steady_clock;

// The retained status payloads; each publish passes sizeof minus one so the terminating zero is
// not sent.
constexpr const char kOnline[] = "online";
constexpr const char kOffline[] = "offline";
// Appended to each failure line so a reader knows measuring goes on while the broker is away.
constexpr const char kCarryOn[] = " Levmon goes on measuring and logging; intervals wait in the queue.";

// call_once makes mosquitto_lib_init run once per process, however many publishers call Start.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

MqttPublisher::MqttPublisher(DiskQueue& queue, PublisherOptions options)
    : queue_(queue), options_(std::move(options)) {
  // Bounds that keep the thread from stalling or spinning: a window of 0 becomes 1 so SendWindow
  // always has room, a drainPerS of 0 would never refill tokens, and a retryMaxS of 0 would make
  // the backoff 0 s and retry without waiting.
  options_.window = std::clamp(options_.window, 1, 1000);
  options_.drainPerS = std::max(1, options_.drainPerS);
  options_.retryMaxS = std::max(1, options_.retryMaxS);
}

// Stop returns at once if the thread never started; otherwise it gets no time to drain.
MqttPublisher::~MqttPublisher() { Stop(0); }

void MqttPublisher::Start() {
  // A second Start while the thread runs does nothing; stop_ is cleared so a restarted publisher
  // does not exit at once.
  if (thread_.joinable()) return;
  InitLibrary();
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Main(); });
}

void MqttPublisher::Stop(int drainMs) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!thread_.joinable()) return;
    stop_ = true;
    // A negative drainMs counts as 0. Main compares its clock against this deadline on each pass.
    stopBy_ = Clock::now() + std::chrono::milliseconds(std::max(0, drainMs));
  }
  // Cuts short a backoff wait in WaitMs so Stop does not sit out the retry delay.
  wake_.notify_all();
  thread_.join();
}

void MqttPublisher::SetHealth(std::string payload) {
  std::lock_guard<std::mutex> guard(lock_);
  health_ = std::move(payload);
  // SendHealth sends only the newest payload, once, then clears this flag.
  healthPending_ = true;
}

std::vector<std::string> MqttPublisher::TakeEvents() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> out;
  out.swap(events_);
  return out;
}

void MqttPublisher::Report(const std::string& key, const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  // Only a change of key is reported: a broker unreachable on every retry gives one "errno-N" line
  // until another key such as "connected" comes between.
  if (key == lastEventKey_) return;
  lastEventKey_ = key;
  events_.push_back(text);
}

void MqttPublisher::WaitMs(int ms) {
  std::unique_lock<std::mutex> guard(lock_);
  wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stop_; });
}

// ---- callbacks (on the publisher's thread, inside mosquitto calls) ----------

void MqttPublisher::OnConnect(mosquitto*, void* self, int rc) {
  // self is the this given to mosquitto_new in Connect.
  auto* p = static_cast<MqttPublisher*>(self);
  if (rc != 0) {
    // Main sees refused_ after mosquitto_loop returns and drops the client without calling
    // ReportFailure, because the refusal was reported here. CONNACK codes 4 and 5 are bad user
    // name or password and not authorized.
    p->refused_ = true;
    if (rc == 4 || rc == 5) {
      p->Report("refused-auth", "Fleet: the broker " + p->options_.url + " refused the user name or password" +
                                    (p->options_.user.empty() ? std::string(" (none given)")
                                                              : " of user \"" + p->options_.user + "\"") +
                                    "." + kCarryOn);
    } else {
      p->Report("refused-" + std::to_string(rc), "Fleet: the broker " + p->options_.url +
                                                     " refused the connection (" + mosquitto_connack_string(rc) +
                                                     ")." + kCarryOn);
    }
    return;
  }
  // The rest happens in the thread's loop, outside libmosquitto's callback:
  // publishing from inside a callback nests its locks the other way round.
  p->connected_ = true;
  // established_ lets ReportFailure call a later failure a lost connection rather than a failed
  // attempt.
  p->established_ = true;
  p->justConnected_ = true;
}

// Runs once per accepted connection. The previous session's message ids mean nothing now, so
// sending restarts at the queue's front, the oldest message still unacknowledged, with a full
// window of tokens.
void MqttPublisher::OnAccepted() {
  justConnected_ = false;
  inFlight_.clear();
  midToSeq_.clear();
  nextToSend_ = queue_.FrontSeq();
  tokens_ = options_.window;
  lastRefill_ = Clock::now();
  // Retained online status; it replaces the retained offline that the will may have left.
  mosquitto_publish(mosq_, nullptr, options_.statusTopic.c_str(), sizeof kOnline - 1, kOnline, 1, true);
  const size_t depth = queue_.Depth();
  Report("connected", "Fleet: connected to " + options_.url +
                          (depth > 0 ? "; sending " + std::to_string(depth) + " waiting intervals." : "."));
}

void MqttPublisher::OnDisconnect(mosquitto*, void* self, int) {
  static_cast<MqttPublisher*>(self)->connected_ = false;
}

void MqttPublisher::OnPublish(mosquitto*, void* self, int mid) {
  auto* p = static_cast<MqttPublisher*>(self);
  const auto found = p->midToSeq_.find(mid);
  // Status and health publishes never enter midToSeq_.
  if (found == p->midToSeq_.end()) return;  // status or health
  const uint64_t seq = found->second;
  p->midToSeq_.erase(found);
  const auto flight = p->inFlight_.find(seq);
  if (flight == p->inFlight_.end()) return;
  flight->second.acked = true;
  // The queue gives up its messages in order: up to the first one that is
  // still unacknowledged.
  uint64_t through = 0, count = 0;
  // Trace: in flight 5, 6 and 7; an ack for 6 removes nothing because 5 waits; a later ack for 5
  // removes 5 and 6, RemoveThrough(6) runs and acknowledged_ grows by 2, while 7 stays.
  while (!p->inFlight_.empty() && p->inFlight_.begin()->second.acked) {
    through = p->inFlight_.begin()->first;
    p->inFlight_.erase(p->inFlight_.begin());
    ++count;
  }
  if (through != 0) {
    p->queue_.RemoveThrough(through);
    p->acknowledged_ += count;
  }
}

void MqttPublisher::OnLog(mosquitto*, void* self, int level, const char* text) {
  // Only error-level lines are kept; ReportFailure takes the TLS reason from the last one.
  if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) static_cast<MqttPublisher*>(self)->lastLogError_ = text;
}

// ---- the thread --------------------------------------------------------------

bool MqttPublisher::Connect() {
  // Cleared per attempt so a reason left over from an earlier attempt is not reported again.
  refused_ = false;
  lastLogError_.clear();
  mosq_ = mosquitto_new(options_.clientId.c_str(), true, this);
  if (mosq_ == nullptr) {
    Report("new", "Fleet: the MQTT client could not be created (" + std::string(std::strerror(errno)) + ").");
    return false;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // Four more than window leaves libmosquitto room for status and health beside a full window of
  // intervals.
  mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(options_.window + 4));
  mosquitto_connect_callback_set(mosq_, OnConnect);
  mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
  mosquitto_publish_callback_set(mosq_, OnPublish);
  mosquitto_log_callback_set(mosq_, OnLog);
  if (!options_.user.empty()) {
    mosquitto_username_pw_set(mosq_, options_.user.c_str(),
                              options_.password.empty() ? nullptr : options_.password.c_str());
  }
  if (options_.address.tls) {
    int rc;
    // With no CA file the broker is checked against the system's certificates.
    if (options_.caFile.empty()) {
      rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      rc = mosquitto_tls_set(mosq_, options_.caFile.c_str(), nullptr,
                             options_.certFile.empty() ? nullptr : options_.certFile.c_str(),
                             options_.keyFile.empty() ? nullptr : options_.keyFile.c_str(), nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      Report("tls-setup", "Fleet: the TLS files cannot be used (" + std::string(mosquitto_strerror(rc)) + ")." +
                              kCarryOn);
      Drop();
      return false;
    }
  }
  // Set before connecting: if the connection ends without a disconnect, the broker publishes a
  // retained offline.
  mosquitto_will_set(mosq_, options_.statusTopic.c_str(), sizeof kOffline - 1, kOffline, 1, true);
  const int rc = mosquitto_connect(mosq_, options_.address.host.c_str(), options_.address.port, options_.keepaliveS);
  // Success means the CONNECT went out; the broker's answer comes later through OnConnect, inside
  // mosquitto_loop.
  if (rc == MOSQ_ERR_SUCCESS) return true;
  ReportFailure(rc, errno);
  Drop();
  return false;
}

void MqttPublisher::ReportFailure(int rc, int error) {
  const std::string& where = options_.url;
  if (established_) {
    Report("lost", "Fleet: the connection to " + where + " was lost (" + mosquitto_strerror(rc) + "); retrying." +
                       kCarryOn);
  } else if (rc == MOSQ_ERR_TLS) {
    std::string why = lastLogError_;
    // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
    if (const size_t colons = why.rfind("::"); colons != std::string::npos) why = why.substr(colons + 2);
    if (why.empty()) why = "the TLS handshake failed";
    Report("tls", "Fleet: no secure connection to " + where + ": " + why +
                      (options_.caFile.empty() ? " (checked against the system's CAs)"
                                               : " (checked against " + options_.caFile + ")") +
                      "." + kCarryOn);
  } else if (rc == MOSQ_ERR_ERRNO && error != 0) {
    Report("errno-" + std::to_string(error), "Fleet: the broker " + where + " is not reachable (" +
                                                 std::strerror(error) + "); retrying." + kCarryOn);
  } else {
    Report("connect-" + std::to_string(rc),
           "Fleet: the broker " + where + " ended the connection (" + mosquitto_strerror(rc) + "); retrying." +
               kCarryOn);
  }
}

// Unacknowledged messages stay in the queue; OnAccepted resends them from the front after the next
// connection.
void MqttPublisher::Drop() {
  if (mosq_ != nullptr) mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  connected_ = false;
  established_ = false;
  justConnected_ = false;
  inFlight_.clear();
  midToSeq_.clear();
}

void MqttPublisher::SendWindow() {
  const auto now = Clock::now();
  // Token bucket: with drainPerS 100 and 0.05 s since the last refill, 5 tokens are added, capped
  // at window.
  tokens_ = std::min<double>(options_.window,
                             tokens_ + options_.drainPerS * std::chrono::duration<double>(now - lastRefill_).count());
  lastRefill_ = now;
  // Trace: window 20 with 18 in flight gives room 2; with 5 tokens, 2 are sent. With 0.7 tokens
  // the cast gives 0 and nothing goes.
  const size_t room = static_cast<size_t>(options_.window) - std::min(inFlight_.size(), size_t(options_.window));
  const size_t count = std::min(room, static_cast<size_t>(tokens_));
  if (count == 0) return;
  // Messages dropped for room meanwhile are skipped.
  nextToSend_ = std::max(nextToSend_, queue_.FrontSeq());
  for (const QueuedMessage& message : queue_.Peek(nextToSend_, count)) {
    int mid = 0;
    const int rc = mosquitto_publish(mosq_, &mid, options_.intervalTopic.c_str(),
                                     static_cast<int>(message.payload.size()), message.payload.data(), 1, false);
    // nextToSend_ is not advanced, so the failed message is tried again on the next pass.
    if (rc != MOSQ_ERR_SUCCESS) break;
    // Acks arrive only in OnPublish inside mosquitto_loop on this thread, so recording after the
    // publish call is soon enough.
    inFlight_[message.seq] = {mid, false};
    midToSeq_[mid] = message.seq;
    nextToSend_ = message.seq + 1;
    tokens_ -= 1;
  }
}

void MqttPublisher::SendHealth() {
  std::string payload;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!healthPending_) return;
    payload = health_;
    healthPending_ = false;
  }
  mosquitto_publish(mosq_, nullptr, options_.healthTopic.c_str(), static_cast<int>(payload.size()), payload.data(),
                    1, true);
}

void MqttPublisher::Main() {
  // Waits grow 1, 2, 4, 8, 16, then 30 s with the default retryMaxS.
  int backoffS = 1;
  auto nextAttempt = Clock::now();
  for (;;) {
    bool stopping;
    Clock::time_point stopBy;
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping = stop_;
      stopBy = stopBy_;
    }
    if (stopping) {
      const bool drained = queue_.Depth() == 0 && inFlight_.empty();
      // While stopping there is no reconnecting to drain: no client ends the loop at once.
      if (drained || Clock::now() >= stopBy || mosq_ == nullptr) break;
    }
    if (mosq_ == nullptr) {
      const auto now = Clock::now();
      if (now < nextAttempt) {
        // Short slices of at most 200 ms keep a Stop noticed; the +1 avoids a 0 ms wait that would
        // spin.
        WaitMs(static_cast<int>(std::min<int64_t>(
            200, std::chrono::duration_cast<std::chrono::milliseconds>(nextAttempt - now).count() + 1)));
        continue;
      }
      if (!Connect()) {
        nextAttempt = Clock::now() + std::chrono::seconds(backoffS);
        backoffS = std::min(backoffS * 2, options_.retryMaxS);
        continue;
      }
    }
    // Callbacks run inside this call, which waits up to 50 ms for network activity.
    const int rc = mosquitto_loop(mosq_, 50, 1);
    if (rc != MOSQ_ERR_SUCCESS || refused_) {
      if (!refused_) ReportFailure(rc, rc == MOSQ_ERR_ERRNO ? errno : 0);
      Drop();
      nextAttempt = Clock::now() + std::chrono::seconds(backoffS);
      backoffS = std::min(backoffS * 2, options_.retryMaxS);
      continue;
    }
    if (connected_) {
      // OnAccepted publishes here, outside the connect callback.
      if (justConnected_) OnAccepted();
      // The backoff resets only once the broker has accepted a connection.
      backoffS = 1;
      SendWindow();
      SendHealth();
    }
  }
  if (mosq_ != nullptr && connected_) {
    // A clean goodbye: the retained status says so (the will is for the
    // unclean ones).
    int mid = 0;
    // Acks arriving during the goodbye are ignored, so those intervals stay queued and are sent
    // again on the next start.
    midToSeq_.clear();
    mosquitto_publish(mosq_, &mid, options_.statusTopic.c_str(), sizeof kOffline - 1, kOffline, 1, true);
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    // Up to 500 ms to write out what is pending, the offline status included.
    while (Clock::now() < until && mosquitto_want_write(mosq_)) {
      if (mosquitto_loop(mosq_, 20, 1) != MOSQ_ERR_SUCCESS) break;
    }
    mosquitto_loop(mosq_, 20, 1);
    mosquitto_disconnect(mosq_);
    // One more pass lets the disconnect packet go out before Drop destroys the client.
    mosquitto_loop(mosq_, 20, 1);
  }
  Drop();
}

}  // namespace apps::levmon::fleet
