// The fleet publisher's store-and-forward queue on disk.
#include "apps/levmon/fleet/disk_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace apps::levmon::fleet {

namespace {

constexpr uint32_t kRecordMagic = 0x31514D52;  // "RMQ1"
constexpr uint32_t kHeadMagic = 0x31484652;    // "RFH1"
// A record is: magic at 0, payload length at 4, sequence number at 8, CRC at 16, then the payload.
// The head is: magic at 0, removedThrough at 8, dropped at 16, a CRC of bytes 0..23 at 24, with
// the rest zero.
constexpr size_t kRecordHeader = 20;
constexpr size_t kHeadSize = 32;
// A payload longer than this is no message of ours: the record is damaged.
constexpr uint32_t kMaxPayload = 1u << 20;

// Values are stored little-endian whatever the host, so Put32(p, 0x01020304) writes the bytes 04
// 03 02 01.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The CRC covers the sequence number and the payload. A damaged length field reads a different
// span, and that span then fails the check.
uint32_t RecordCrc(const uint8_t* seq8, const char* payload, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, seq8, 8);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(payload), static_cast<uInt>(length));
  return static_cast<uint32_t>(crc);
}

// Retries after EINTR and continues after short writes. A zero-byte write or any other error
// returns false.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// pread reads at an absolute offset without moving the file position. A read at the end of the
// file returns 0, which gives false; ScanSegment uses this to find where the records end.
bool ReadAt(int fd, uint64_t offset, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

DiskQueue::~DiskQueue() { Close(); }

// The first sequence number is zero-padded to 20 digits, so names sort like numbers and are 24
// characters long, the form Open accepts. For example, 42 becomes /00000000000000000042.seg.
std::string DiskQueue::SegmentPath(uint64_t first) const {
  char name[40];
  std::snprintf(name, sizeof name, "/%020llu.seg", static_cast<unsigned long long>(first));
  return options_.folder + name;
}

bool DiskQueue::IsOpen() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lockFd_ >= 0;
}

// Closing the lock file releases the flock, so another process can then open the folder.
void DiskQueue::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  for (int* fd : {&writeFd_, &headFd_, &lockFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  entries_.clear();
  segments_.clear();
  bytes_ = 0;
}

// Close takes lock_ itself and std::mutex is not recursive, so Close runs before the guard is
// taken.
bool DiskQueue::Open(const QueueOptions& options, std::string& error) {
  Close();
  std::lock_guard<std::mutex> guard(lock_);
  options_ = options;
  options_.maxBytes = std::max<uint64_t>(options_.maxBytes, 4096);
  options_.segmentBytes = std::max<uint64_t>(options_.segmentBytes, 4096);
  std::error_code ec;
  std::filesystem::create_directories(options_.folder, ec);
  lockFd_ = ::open((options_.folder + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd_ < 0) {
    error = Errno("cannot use the queue folder " + options_.folder);
    return false;
  }
  // The exclusive, non-blocking flock makes a second opener of the same folder fail at once
  // instead of waiting.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    error = "the queue folder " + options_.folder + " is in use by another Levmon";
    ::close(lockFd_);
    lockFd_ = -1;
    return false;
  }
  headFd_ = ::open((options_.folder + "/head").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (headFd_ < 0) {
    error = Errno("cannot open " + options_.folder + "/head");
    ::close(lockFd_);
    lockFd_ = -1;
    return false;
  }
  uint8_t head[kHeadSize];
  removedThrough_ = 0;
  dropped_ = 0;
  repaired_ = 0;
  // A head that is missing or fails its check counts nothing as removed:
  // what is still in the segments is sent again rather than lost.
  if (ReadAt(headFd_, 0, head, kHeadSize) && Get32(head) == kHeadMagic &&
      Get32(head + 24) == static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), head, 24))) {
    removedThrough_ = Get64(head + 8);
    dropped_ = Get64(head + 16);
  }

  std::vector<uint64_t> found;
  for (const auto& item : std::filesystem::directory_iterator(options_.folder, ec)) {
    const std::string name = item.path().filename().string();
    // Files are skipped unless the name is exactly 20 digits followed by .seg.
    if (name.size() != 24 || name.substr(20) != ".seg") continue;
    if (!std::all_of(name.begin(), name.begin() + 20, [](char c) { return c >= '0' && c <= '9'; })) continue;
    found.push_back(std::stoull(name.substr(0, 20)));
  }
  // Segments are scanned in ascending order, so entries_ stays sorted by sequence number; Peek's
  // lower_bound relies on this.
  std::sort(found.begin(), found.end());
  uint64_t highest = removedThrough_;
  for (uint64_t first : found) {
    segments_.push_back(first);
    if (!ScanSegment(first, error)) return false;
    if (!entries_.empty()) highest = std::max(highest, entries_.back().seq);
    // An empty segment still raises the floor. A segment named 500 with no records makes nextSeq
    // at least 500, so new numbers never fall below an existing segment's name.
    highest = std::max(highest, first - 1);
  }
  nextSeq_ = highest + 1;
  // Appending continues in the newest segment, and writeSize_ takes its size after the repairs in
  // ScanSegment.
  writeSegment_ = segments_.empty() ? 0 : segments_.back();
  DropSegmentsLocked();
  if (!segments_.empty()) {
    writeFd_ = ::open(SegmentPath(writeSegment_).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    struct stat st{};
    writeSize_ = (writeFd_ >= 0 && ::fstat(writeFd_, &st) == 0) ? static_cast<uint64_t>(st.st_size) : 0;
  }
  return true;
}

// Records are walked from offset 0 until the first one that fails: a short read, wrong magic, a
// length over 1 MiB, or a bad CRC. Records numbered at or below last are stepped over but not
// listed.
bool DiskQueue::ScanSegment(uint64_t first, std::string& error) {
  const std::string path = SegmentPath(first);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = Errno("cannot open " + path);
    return false;
  }
  uint64_t offset = 0;
  // Starting from the greater of removedThrough_ and the last listed entry keeps sequence numbers
  // increasing across segments. A duplicate or removed record is therefore never listed twice.
  uint64_t last = entries_.empty() ? removedThrough_ : std::max(removedThrough_, entries_.back().seq);
  std::string payload;
  for (;;) {
    uint8_t header[kRecordHeader];
    if (!ReadAt(fd, offset, header, kRecordHeader)) break;
    const uint32_t length = Get32(header + 4);
    if (Get32(header) != kRecordMagic || length > kMaxPayload) break;
    payload.resize(length);
    if (!ReadAt(fd, offset + kRecordHeader, payload.data(), length)) break;
    if (RecordCrc(header + 8, payload.data(), length) != Get32(header + 16)) break;
    const uint64_t seq = Get64(header + 8);
    if (seq > last) {
      entries_.push_back({seq, first, offset + kRecordHeader, length});
      bytes_ += length;
      last = seq;
    }
    offset += kRecordHeader + length;
  }
  struct stat st{};
  // The bytes after the last good record are cut off so that new appends follow a valid record.
  // For example, a 150-byte file whose records end at 120 is truncated to 120.
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > offset) {
    // A record cut off by a crash (or damaged): it and what follows go.
    ++repaired_;
    if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) {
      error = Errno("cannot repair " + path);
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// sync adds an fdatasync, so the head has reached the disk before this returns true.
bool DiskQueue::WriteHeadLocked(bool sync) {
  uint8_t head[kHeadSize] = {};
  Put32(head, kHeadMagic);
  Put64(head + 8, removedThrough_);
  Put64(head + 16, dropped_);
  Put32(head + 24, static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), head, 24)));
  if (::pwrite(headFd_, head, kHeadSize, 0) != static_cast<ssize_t>(kHeadSize)) return false;
  return !sync || ::fdatasync(headFd_) == 0;
}

void DiskQueue::DropSegmentsLocked() {
  // A segment goes once every message in it is removed, and never the one
  // being written. The head is synced first, so that a power cut cannot
  // bring back sequence numbers whose records are gone.
  bool synced = false;
  // segments_[1] - 1 is the highest number the oldest segment can hold. With segments 1 and 101
  // and removedThrough_ at 100, segment 1 is unlinked.
  while (segments_.size() > 1 && segments_[1] - 1 <= removedThrough_ && segments_[0] != writeSegment_) {
    if (!synced) {
      WriteHeadLocked(true);
      synced = true;
    }
    ::unlink(SegmentPath(segments_[0]).c_str());
    segments_.erase(segments_.begin());
  }
}

// The number is taken before build runs so the payload can contain it. A failed append still uses
// up that number, so gaps in the sequence can occur.
uint64_t DiskQueue::Append(const std::function<std::string(uint64_t seq)>& build, std::string& error) {
  std::lock_guard<std::mutex> guard(lock_);
  if (lockFd_ < 0) {
    error = "the queue is not open";
    return 0;
  }
  const uint64_t seq = nextSeq_++;
  const std::string payload = build(seq);
  if (payload.size() > kMaxPayload) {
    error = "message too long for the queue";
    return 0;
  }
  // The size check happens before writing, so a segment can grow past segmentBytes by one record.
  // The new segment is named after its first sequence number.
  if (writeFd_ < 0 || writeSize_ >= options_.segmentBytes) {
    if (writeFd_ >= 0) ::close(writeFd_);
    writeFd_ = ::open(SegmentPath(seq).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (writeFd_ < 0) {
      error = Errno("cannot create a queue segment in " + options_.folder);
      return 0;
    }
    writeSegment_ = seq;
    writeSize_ = 0;
    segments_.push_back(seq);
  }
  std::vector<uint8_t> record(kRecordHeader + payload.size());
  Put32(record.data(), kRecordMagic);
  Put32(record.data() + 4, static_cast<uint32_t>(payload.size()));
  Put64(record.data() + 8, seq);
  Put32(record.data() + 16, RecordCrc(record.data() + 8, payload.data(), payload.size()));
  std::memcpy(record.data() + kRecordHeader, payload.data(), payload.size());
  // With the sync option, every record is flushed to disk before Append returns.
  if (!WriteAll(writeFd_, record.data(), record.size()) || (options_.sync && ::fdatasync(writeFd_) != 0)) {
    error = Errno("cannot write the queue in " + options_.folder);
    // Whatever part of the record reached the file goes again.
    if (::ftruncate(writeFd_, static_cast<off_t>(writeSize_)) != 0) {
      ::close(writeFd_);
      writeFd_ = -1;
    }
    return 0;
  }
  // The offset stored is the record's start plus its 20-byte header, which is where the payload
  // begins.
  entries_.push_back({seq, writeSegment_, writeSize_ + kRecordHeader, static_cast<uint32_t>(payload.size())});
  writeSize_ += record.size();
  bytes_ += payload.size();
  // Past the size the oldest go, counted; the newest is always kept.
  uint64_t dropThrough = 0;
  uint64_t bytes = bytes_;
  for (const Entry& entry : entries_) {
    if (bytes <= options_.maxBytes || entry.seq == seq) break;
    bytes -= entry.length;
    dropThrough = entry.seq;
  }
  if (dropThrough != 0) {
    const uint64_t before = entries_.size();
    RemoveThroughLocked(dropThrough, false);
    dropped_ += before - entries_.size();
    WriteHeadLocked(false);
  }
  return seq;
}

// Peek returns entries from the first one numbered at or above seq, up to max of them, and removes
// nothing. A segment is opened once for each run of consecutive entries in it. On a failed open or
// read, the messages read so far are returned.
std::vector<QueuedMessage> DiskQueue::Peek(uint64_t seq, size_t max) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<QueuedMessage> out;
  if (entries_.empty() || max == 0) return out;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), seq,
                             [](const Entry& e, uint64_t s) { return e.seq < s; });
  int fd = -1;
  uint64_t fdSegment = 0;
  for (; it != entries_.end() && out.size() < max; ++it) {
    if (fd < 0 || fdSegment != it->segment) {
      if (fd >= 0) ::close(fd);
      fd = ::open(SegmentPath(it->segment).c_str(), O_RDONLY | O_CLOEXEC);
      fdSegment = it->segment;
      if (fd < 0) break;
    }
    QueuedMessage message;
    message.seq = it->seq;
    message.payload.resize(it->length);
    if (!ReadAt(fd, it->offset, message.payload.data(), it->length)) break;
    out.push_back(std::move(message));
  }
  if (fd >= 0) ::close(fd);
  return out;
}

void DiskQueue::RemoveThroughLocked(uint64_t seq, bool sync) {
  // Removal only moves forward; a lower or repeated number does nothing.
  if (seq <= removedThrough_) return;
  while (!entries_.empty() && entries_.front().seq <= seq) {
    bytes_ -= entries_.front().length;
    entries_.pop_front();
  }
  removedThrough_ = seq;
  WriteHeadLocked(sync);
  DropSegmentsLocked();
}

void DiskQueue::RemoveThrough(uint64_t seq) {
  std::lock_guard<std::mutex> guard(lock_);
  if (lockFd_ < 0) return;
  // The clamp stops removedThrough_ from running ahead of numbers that have actually been
  // assigned.
  RemoveThroughLocked(std::min(seq, nextSeq_ - 1), false);
}

uint64_t DiskQueue::FrontSeq() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Zero means empty; real sequence numbers start at 1, because nextSeq_ is always at least
  // highest + 1.
  return entries_.empty() ? 0 : entries_.front().seq;
}
uint64_t DiskQueue::NextSeq() const {
  std::lock_guard<std::mutex> guard(lock_);
  return nextSeq_;
}
size_t DiskQueue::Depth() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}
uint64_t DiskQueue::Bytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bytes_;
}
uint64_t DiskQueue::Dropped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dropped_;
}
uint64_t DiskQueue::Repaired() const {
  std::lock_guard<std::mutex> guard(lock_);
  return repaired_;
}

}  // namespace apps::levmon::fleet
