// The fleet publisher's store-and-forward queue on disk. Every message is
// appended (and synced) before it is sent, kept in order under a sequence
// number that never repeats, and removed, oldest first, once the broker has
// acknowledged it. Past its size the oldest messages are dropped and
// counted.
//
// On disk: a folder with a lock file, a "head" file (the last removed
// sequence number and the dropped count) and segment files of about
// segmentBytes each, named by their first sequence number. A record in a
// segment: u32 magic, u32 payload length, u64 sequence number, u32 CRC-32
// of the sequence number and payload, then the payload (little-endian).
// A record cut off by a crash fails its check and is cut from the file when
// the queue is opened again.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace apps::levmon::fleet {

struct QueueOptions {
  std::string folder;                  // created if missing
  uint64_t maxBytes = 64ull << 20;     // payload bytes kept, 4 KiB or more
  uint64_t segmentBytes = 1ull << 20;  // a new segment file after this many
  bool sync = true;                    // fdatasync after every append
};

struct QueuedMessage {
  uint64_t seq = 0;
  std::string payload;
};

class DiskQueue {
 public:
  DiskQueue() = default;
  ~DiskQueue();
  DiskQueue(const DiskQueue&) = delete;
  DiskQueue& operator=(const DiskQueue&) = delete;

  // Opens the folder (one process at a time: a second one is refused),
  // reads what it holds and cuts off a torn record. False with a message
  // for a person on failure.
  bool Open(const QueueOptions& options, std::string& error);
  void Close();
  bool IsOpen() const;

  // Builds the message for the next sequence number and appends it. Returns
  // that number, or 0 when the write failed (error says why; the number is
  // not used again).
  uint64_t Append(const std::function<std::string(uint64_t seq)>& build, std::string& error);

  // Up to max messages from seq on (the oldest kept, if seq is older), in
  // order.
  std::vector<QueuedMessage> Peek(uint64_t seq, size_t max) const;
  // Removes every message up to and including seq (acknowledged).
  void RemoveThrough(uint64_t seq);

  uint64_t FrontSeq() const;   // oldest kept, 0 when empty
  uint64_t NextSeq() const;    // the number the next Append takes
  size_t Depth() const;        // messages kept
  uint64_t Bytes() const;      // their payload bytes
  uint64_t Dropped() const;    // dropped for room since the folder was made
  // Records cut off or skipped as damaged when the queue was opened.
  uint64_t Repaired() const;

 private:
  struct Entry {
    uint64_t seq;
    uint64_t segment;  // first sequence number of its segment file
    uint64_t offset;   // of the payload
    uint32_t length;
  };
  std::string SegmentPath(uint64_t first) const;
  bool WriteHeadLocked(bool sync);
  void DropSegmentsLocked();
  void RemoveThroughLocked(uint64_t seq, bool sync);
  bool ScanSegment(uint64_t first, std::string& error);

  mutable std::mutex lock_;
  QueueOptions options_;
  int lockFd_ = -1;
  int headFd_ = -1;
  int writeFd_ = -1;           // the newest segment, open for appending
  uint64_t writeSegment_ = 0;  // its first sequence number
  uint64_t writeSize_ = 0;
  std::deque<Entry> entries_;
  std::vector<uint64_t> segments_;  // first sequence numbers, oldest first
  uint64_t removedThrough_ = 0;
  uint64_t nextSeq_ = 1;
  uint64_t bytes_ = 0;
  uint64_t dropped_ = 0;
  uint64_t repaired_ = 0;
};

}  // namespace apps::levmon::fleet
