// MqttPublisher: sends the disk queue's messages to an MQTT broker, in
// order with QoS 1, and removes each once the broker has acknowledged it;
// keeps the node's retained status ("online", "offline" as the broker's
// last will) and its retained health message. One thread of its own owns
// the broker connection; a lost connection is dropped whole and made again
// after a wait that doubles up to retryMaxS, and sending resumes at the
// oldest message not acknowledged.
//
// The backlog rule: messages go oldest first at up to drainPerS a second,
// at most window unacknowledged at once; a live interval waits behind the
// backlog, at most depth / drainPerS seconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "apps/levmon/fleet/disk_queue.h"
#include "apps/levmon/fleet/fleet_config.h"

struct mosquitto;

namespace apps::levmon::fleet {

struct PublisherOptions {
  std::string url;  // as configured, for messages
  BrokerAddress address;
  std::string clientId;
  std::string user;
  std::string password;  // never logged
  std::string caFile, certFile, keyFile;
  std::string intervalTopic, statusTopic, healthTopic;
  int retryMaxS = 30;
  int drainPerS = 100;
  int window = 20;
  int keepaliveS = 30;
};

class MqttPublisher {
 public:
  MqttPublisher(DiskQueue& queue, PublisherOptions options);
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  void Start();
  // Goes on sending for up to drainMs while messages wait, then publishes
  // "offline", disconnects and ends the thread. What is not acknowledged
  // stays in the queue for the next start.
  void Stop(int drainMs);

  // The health message to send (retained); a newer one replaces one not yet
  // sent. Any thread.
  void SetHealth(std::string payload);
  // Any thread.
  bool Connected() const { return connected_.load(); }
  uint64_t Acknowledged() const { return acknowledged_.load(); }
  // What a person should know (connected, refused, unreachable ...), each
  // change of state once, oldest first. Any thread.
  std::vector<std::string> TakeEvents();

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnLog(mosquitto*, void* self, int level, const char* text);

  void Main();
  bool Connect();
  void Drop();
  // After the broker accepted the connection: status, cursors, the line.
  void OnAccepted();
  // One line for a failed connection attempt or a lost connection.
  void ReportFailure(int rc, int error);
  void SendWindow();
  void SendHealth();
  void Report(const std::string& key, const std::string& text);
  void WaitMs(int ms);

  DiskQueue& queue_;
  PublisherOptions options_;
  std::thread thread_;

  std::mutex lock_;  // events, health, stop request
  std::condition_variable wake_;
  std::vector<std::string> events_;
  std::string lastEventKey_;
  std::string health_;
  bool healthPending_ = false;
  bool stop_ = false;
  std::chrono::steady_clock::time_point stopBy_;
  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> acknowledged_{0};

  // The thread's own.
  mosquitto* mosq_ = nullptr;
  bool refused_ = false;
  bool established_ = false;  // the broker accepted this connection
  bool justConnected_ = false;  // ... and OnAccepted() has yet to run
  std::string lastLogError_;
  uint64_t nextToSend_ = 0;
  struct InFlight {
    int mid;
    bool acked;
  };
  std::map<uint64_t, InFlight> inFlight_;          // by sequence number
  std::unordered_map<int, uint64_t> midToSeq_;
  double tokens_ = 0;
  std::chrono::steady_clock::time_point lastRefill_;
};

}  // namespace apps::levmon::fleet
