// FleetNode: records to intervals to the disk queue to the broker.
#include "apps/levmon/fleet/fleet_node.h"

#include <sys/statvfs.h>

#include <chrono>
#include <cmath>
#include <fstream>

namespace apps::levmon::fleet {

// Wall-clock time, so it jumps when the system clock is set.
int64_t SystemUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FleetNode::FleetNode(NodeOptions options) : node_(std::move(options)) {
  // The system clock is used only when the options gave no clock, so a caller can supply its own
  // time source.
  if (!node_.nowUtcMs) node_.nowUtcMs = SystemUtcMs;
}

// Finishing with drainMs 0 still moves the partial interval into the queue; whatever the publisher
// has not sent stays on disk.
FleetNode::~FleetNode() { Finish(0); }

// The settings are checked before anything is opened. The queue is opened before the publisher is
// made, because the publisher is given the queue.
bool FleetNode::Open(const FleetConfig& config, const std::string& defaultQueueFolder, std::string& error) {
  if (!CheckFleetConfig(config, error)) return false;
  options_ = PublisherOptions{};
  // The result is not checked: CheckFleetConfig has just parsed the same URL successfully.
  ParseBrokerUrl(config.url, options_.address, error);
  options_.url = config.url;
  nodeId_ = config.nodeId.empty() ? HostName() : config.nodeId;
  options_.clientId = "levmon-" + nodeId_;
  options_.user = config.user;
  if (!config.passwordFile.empty() && !ReadPasswordFile(config.passwordFile, options_.password, error)) return false;
  options_.caFile = config.caFile;
  options_.certFile = config.certFile;
  options_.keyFile = config.keyFile;
  // With the default prefix and node "host1", intervals go to "rm61/levmon/host1/interval".
  const std::string base = config.topicPrefix + "/" + nodeId_;
  options_.intervalTopic = base + "/interval";
  options_.statusTopic = base + "/status";
  options_.healthTopic = base + "/health";
  options_.retryMaxS = config.retryMaxS;
  options_.drainPerS = config.drainPerS;
  queueFolder_ = config.queueFolder.empty() ? defaultQueueFolder : config.queueFolder;
  QueueOptions queue;
  queue.folder = queueFolder_;
  // Megabytes to bytes: 64 << 20 = 67108864.
  queue.maxBytes = config.queueMaxMb << 20;
  if (!queue_.Open(queue, error)) return false;
  if (queue_.Repaired() > 0) {
    Event("Fleet: the queue's last record was cut off (the program ended while writing it); it was removed.");
  }
  // Starting from the stored total means Poll reports only drops that happen after opening.
  reportedDropped_ = queue_.Dropped();
  aggregator_ = std::make_unique<IntervalAggregator>(RecordsPerInterval(config.intervalS));
  // When the constant in use was set, as far as this node has seen.
  std::ifstream in(queueFolder_ + "/calibration");
  std::string input;
  double constant;
  int64_t when;
  // Expected content: the input name on the first line, then the constant and the time it was set.
  // A missing or unreadable file leaves calibration_ as it was.
  if (std::getline(in, input) && in >> constant >> when) {
    calibration_ = {input, constant, when};
  }
  publisher_ = std::make_unique<MqttPublisher>(queue_, options_);
  return true;
}

void FleetNode::Start() {
  if (publisher_) publisher_->Start();
}

// Flush closes even a short interval so it is queued before the publisher stops; the publisher's
// last events are then moved into this node's list.
void FleetNode::Finish(int drainMs) {
  if (aggregator_) {
    aggregator_->Flush();
    EnqueueReady();
  }
  if (publisher_) {
    publisher_->Stop(drainMs);
    for (auto& text : publisher_->TakeEvents()) Event(text);
  }
}

void FleetNode::Event(const std::string& text) {
  std::lock_guard<std::mutex> guard(eventLock_);
  events_.push_back(text);
}

// The publisher's pending events are appended first; the combined list is then swapped out under
// the lock, which leaves it empty.
std::vector<std::string> FleetNode::TakeEvents() {
  std::vector<std::string> out;
  if (publisher_) {
    for (auto& text : publisher_->TakeEvents()) Event(text);
  }
  std::lock_guard<std::mutex> guard(eventLock_);
  out.swap(events_);
  return out;
}

void FleetNode::TakeRecords(const std::vector<LevelRecord>& records, uint32_t segment) {
  if (!aggregator_ || records.empty()) return;
  const int64_t now = node_.nowUtcMs();
  const int64_t count = static_cast<int64_t>(records.size());
  bool gap = false;
  // Records are 100 ms of signal each; their time runs from the moment the
  // stream began. A new segment or a batch far later than that time says
  // the stream was broken.
  if (!haveSegment_ || segment != segment_ ||
      now - (anchorUtcMs_ + (anchorRecords_ + count) * 100) > node_.lagGapMs) {
    haveSegment_ = true;
    segment_ = segment;
    // Example: a new segment with 5 records at now=10000 gives anchor 9500, so the records start
    // at 9500 through 9900. A next batch of 5 at 10600 is expected to end at 9500+(5+5)*100=10500;
    // a lag of 100 ms is under lagGapMs, so the stream continues.
    anchorUtcMs_ = now - count * 100;
    anchorRecords_ = 0;
    gap = true;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    const LevelRecord& record = records[i];
    if (record.Flag(3) != 0 && !gap) {
      // The stream broke before this record (a failed read): its time
      // starts afresh from now, as far as the batch allows.
      anchorUtcMs_ = now - (count - static_cast<int64_t>(i)) * 100;
      anchorRecords_ = 0;
      gap = true;
    }
    // gap is true only for the first record after an anchor; the aggregator closes its open
    // interval on that record.
    aggregator_->Add(record, anchorUtcMs_ + anchorRecords_ * 100, gap);
    ++anchorRecords_;
    gap = false;
  }
  EnqueueReady();
}

// Append supplies the sequence number to the encoder, so the "seq" in the JSON matches the
// queue's. An interval that fails to queue is lost. writeFailed_ limits reports to one event per
// run of failures, and the next success resets it.
void FleetNode::EnqueueReady() {
  for (const FleetInterval& interval : aggregator_->TakeReady()) {
    std::string error;
    const uint64_t seq = queue_.Append(
        [&](uint64_t s) { return EncodeInterval(nodeId_, s, interval, calibration_); }, error);
    if (seq == 0) {
      if (!writeFailed_) Event("Fleet: an interval could not be queued (" + error + "); it is not published.");
      writeFailed_ = true;
      continue;
    }
    writeFailed_ = false;
    ++queued_;
  }
}

void FleetNode::UpdateCalibration(const NodeFacts& facts, int64_t now) {
  if (facts.inputName.empty()) return;
  // Nothing changes for the same input with a constant within 1e-6 dB, so the file is rewritten
  // only on a real change.
  if (facts.inputName == calibration_.input && std::fabs(facts.calibrationDb - calibration_.constantDb) < 1e-6) {
    return;
  }
  // A constant first seen by this node counts from now, unless there was
  // none before (then when it was set is not known).
  const bool first = calibration_.input.empty();
  // -1 means the time it was set is unknown; CalibrationJson prints null for a negative time.
  calibration_ = {facts.inputName, facts.calibrationDb, first ? -1 : now};
  std::ofstream out(queueFolder_ + "/calibration", std::ios::trunc);
  out << calibration_.input << "\n" << calibration_.constantDb << " " << calibration_.setUtcMs << "\n";
}

void FleetNode::Poll(const NodeFacts& facts) {
  if (!aggregator_) return;
  const int64_t now = node_.nowUtcMs();
  UpdateCalibration(facts, now);
  // Only the change from running to stopped flushes, so the interval in progress is closed once.
  if (!facts.running && running_) {
    aggregator_->Flush();
    EnqueueReady();
  }
  running_ = facts.running;
  // modulePresent_ starts true, so a module missing at the first poll is still marked.
  if (!facts.modulePresent && modulePresent_) aggregator_->MarkModuleAbsent();
  modulePresent_ = facts.modulePresent;
  const uint64_t dropped = queue_.Dropped();
  if (dropped > reportedDropped_) {
    Event("Fleet: the queue was full: " + std::to_string(dropped - reportedDropped_) +
          " oldest intervals were dropped (" + std::to_string(dropped) + " in all).");
    reportedDropped_ = dropped;
  }
  // nextHealthMs_ starts at 0, so the first poll sends health at once. After that the next time
  // counts from this poll, not from the schedule.
  if (now >= nextHealthMs_ && publisher_) {
    nextHealthMs_ = now + node_.healthPeriodMs;
    Health health;
    health.timeUtcMs = now;
    health.modulePresent = facts.modulePresent;
    health.running = facts.running;
    health.queueDepth = queue_.Depth();
    health.queueBytes = queue_.Bytes();
    health.dropped = dropped;
    struct statvfs fs{};
    if (::statvfs(queueFolder_.c_str(), &fs) == 0) {
      // f_bavail times f_frsize is the space available to an unprivileged user. If statvfs fails,
      // the field keeps Health's default.
      health.diskFreeBytes = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    }
    health.calibration = calibration_;
    // Health goes straight to the publisher, not through the disk queue.
    publisher_->SetHealth(EncodeHealth(nodeId_, health));
  }
}

}  // namespace apps::levmon::fleet
