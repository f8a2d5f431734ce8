// FleetNode: makes a Levmon a node of a fleet. It takes the logger's
// records beside the working file, sums them into intervals, writes each
// interval's message to the disk queue before anything is sent, and lets
// the publisher send the queue to the broker; each minute it sends the
// node's health. The window's or the headless logger's tick drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/levmon/fleet/disk_queue.h"
#include "apps/levmon/fleet/fleet_config.h"
#include "apps/levmon/fleet/interval.h"
#include "apps/levmon/fleet/mqtt_publisher.h"
#include "apps/levmon/record_sink.h"

namespace apps::levmon::fleet {

// What the logger's engine says at each tick.
struct NodeFacts {
  bool running = false;
  bool modulePresent = false;
  std::string inputName;
  double calibrationDb = 0;
};

struct NodeOptions {
  // UTC now, milliseconds since 1970.
  std::function<int64_t()> nowUtcMs;
  int healthPeriodMs = 60000;
  // A batch of records that arrives this much later than its records' time
  // says starts a new stream (the module was away, the program stalled).
  int lagGapMs = 3000;
};

int64_t SystemUtcMs();

class FleetNode : public RecordSink {
 public:
  explicit FleetNode(NodeOptions options = NodeOptions{});
  ~FleetNode() override;

  // Checks the settings, reads the password file and opens the queue
  // (queue_folder, else defaultQueueFolder). False with a message for a
  // person; nothing is published then.
  bool Open(const FleetConfig& config, const std::string& defaultQueueFolder, std::string& error);
  // Starts the publisher's thread.
  void Start();
  // Closes the interval in progress, sends what waits for up to drainMs,
  // says "offline" and stops.
  void Finish(int drainMs);

  void TakeRecords(const std::vector<LevelRecord>& records, uint32_t segment) override;
  // Every tick: closes the interval in progress when the run stopped, notes
  // the module's absence and calibration changes, sends health each minute.
  void Poll(const NodeFacts& facts);

  // Lines for a person (broker state, queue problems), oldest first.
  std::vector<std::string> TakeEvents();

  const std::string& NodeId() const { return nodeId_; }
  const std::string& IntervalTopic() const { return options_.intervalTopic; }
  uint64_t Queued() const { return queued_; }
  const DiskQueue& Queue() const { return queue_; }
  bool Connected() const { return publisher_ && publisher_->Connected(); }

 private:
  void EnqueueReady();
  void UpdateCalibration(const NodeFacts& facts, int64_t now);
  void Event(const std::string& text);

  NodeOptions node_;
  PublisherOptions options_;
  std::string nodeId_;
  std::string queueFolder_;
  DiskQueue queue_;
  std::unique_ptr<IntervalAggregator> aggregator_;
  std::unique_ptr<MqttPublisher> publisher_;
  Calibration calibration_;
  bool haveSegment_ = false;
  uint32_t segment_ = 0;
  int64_t anchorUtcMs_ = 0;
  int64_t anchorRecords_ = 0;
  bool modulePresent_ = true;
  int64_t nextHealthMs_ = 0;
  uint64_t reportedDropped_ = 0;
  uint64_t queued_ = 0;
  bool writeFailed_ = false;
  bool running_ = false;
  std::mutex eventLock_;
  std::vector<std::string> events_;
};

}  // namespace apps::levmon::fleet
