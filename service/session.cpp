// One client session and its request dispatch.
#include "service/session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "service/log.h"
#include "service/protocol.h"

namespace service {

static_assert(std::endian::native == std::endian::little, "the wire is little-endian");

namespace {
uint64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}
}  // namespace

Session::Session(int fd, int clientNumber, SessionShared shared, const SessionOptions& options)
    : fd_(fd), clientNumber_(clientNumber), shared_(shared), options_(options) {
  options_.framesPerLock = std::clamp(options_.framesPerLock, 1, SampleQueue::kCapacityFrames);
  out_.reserve(options_.sendChunkBytes + 1024);
}

Session::~Session() {
  if (fd_ >= 0) ::close(fd_);
}

void Session::Run() {
  Log("Client connection %d created", clientNumber_);
  int flags = ::fcntl(fd_, F_GETFL, 0);
  ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (options_.socketSendBufferBytes > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &options_.socketSendBufferBytes, sizeof options_.socketSendBufferBytes);
  }

  SampleQueue::WriteState writer = shared_.queue.GetWriteState();
  readTotal_ = writer.framesStored;
  epoch_ = writer.resets;
  uint16_t word = shared_.control.Get();
  lastGain_ = word & protocol::kGainMask;
  lastInput_ = word & protocol::kInputMask;

  while (!shared_.stop.load() && !failed_) {
    uint8_t code[4] = {0, 0, 0, 0};
    if (ReceiveExactly(fd_, code, sizeof code, options_.socket.codeBudget, options_.socket, shared_.stop) !=
        sizeof code)
      break;
    int32_t value;
    std::memcpy(&value, code, sizeof value);
    Dispatch(value);
  }

  shared_.liveSessions.fetch_sub(1);
  Log("Client %d shutting down", clientNumber_);
  ::close(fd_);
  fd_ = -1;
  shared_.sessionCpuNs.fetch_add(ThreadCpuNs());
}

bool Session::ReadArgument(int32_t& value) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  size_t got =
      ReceiveExactly(fd_, bytes, sizeof bytes, options_.socket.argumentBudget, options_.socket, shared_.stop);
  std::memcpy(&value, bytes, sizeof value);
  return got == sizeof bytes;
}

void Session::Dispatch(int32_t code) {
  ControlWord& control = shared_.control;
  switch (code) {
    case protocol::kGetStatus:
      AppendInt32(shared_.queue.ModuleConnected() ? 1 : 0);
      Flush();
      break;
    case protocol::kSetGain: {
      Log("Set Gain request %d from client %d.", code, clientNumber_);
      int32_t value = 0;
      // A value that did not arrive in full changes nothing: the gain of
      // every client's module must not follow bytes nobody sent.
      if (ReadArgument(value)) {
        if ((static_cast<uint32_t>(value) & ~uint32_t{protocol::kGainMask}) != 0 && !warnedGainBits_) {
          Log("Set Gain value %X from client %d has bits outside the gain field %X; they are ignored",
              static_cast<unsigned>(value), clientNumber_, protocol::kGainMask);
          warnedGainBits_ = true;
        }
        control.SetGain(value);
      }
      break;
    }
    case protocol::kGetGain:
      Log("Get Gain request %d from client %d.", code, clientNumber_);
      AppendInt32(control.Gain());
      Flush();
      break;
    case protocol::kSetInput: {
      int32_t value = 0;
      const bool complete = ReadArgument(value);
      if (complete && (static_cast<uint32_t>(value) & ~uint32_t{protocol::kInputMask}) != 0 && !warnedInputBits_) {
        Log("Set Input value %X from client %d has bits outside the input field %X; they are ignored",
            static_cast<unsigned>(value), clientNumber_, protocol::kInputMask);
        warnedInputBits_ = true;
      }
      uint16_t word = complete ? control.SetInput(value) : control.Get();
      Log("Set Input request %8X from client %d.", word, clientNumber_);
      break;
    }
    case protocol::kGetInput:
      Log("Get Input request %d from client %d.", code, clientNumber_);
      AppendInt32(control.Input());
      Flush();
      break;
    case protocol::kSetChannels: {
      Log("Set Channels request %d from client %d.", code, clientNumber_);
      uint8_t bytes[8];
      size_t got =
          ReceiveExactly(fd_, bytes, sizeof bytes, options_.socket.argumentBudget, options_.socket, shared_.stop);
      // A flag that did not arrive in full keeps its previous value.
      if (got >= 4) std::memcpy(&channel1_, bytes, 4);
      if (got == 8) std::memcpy(&channel2_, bytes + 4, 4);
      break;
    }
    case protocol::kGetVersion:
      Log("Get Version request %d from client %d.", code, clientNumber_);
      GetVersion();
      break;
    case protocol::kGetSamples:
      GetSamples();
      break;
    case protocol::kGetPage:
      GetPage();
      break;
    case protocol::kSetPage:
      SetPage();
      break;
    default:
      Log("Received invalid request %d from client %d.", code, clientNumber_);
      break;
  }
}

void Session::GetVersion() {
  std::string text;
  if (shared_.queue.ModuleConnected()) {
    IdentityBytes identity = shared_.queue.Identity();
    int16_t versions[5];
    std::memcpy(versions, identity.data() + 18, sizeof versions);
    char head[64];
    std::snprintf(head, sizeof head, "2.4:%d:%d:%d:%d:%d:", versions[0], versions[1], versions[2], versions[3],
                  versions[4]);
    text = head;
    const char* serial = reinterpret_cast<const char*>(identity.data() + 4);
    text.append(serial, strnlen(serial, 14));
  } else {
    text = protocol::kNoModuleText;
  }
  AppendInt32(static_cast<int32_t>(text.size() + 1));
  AppendBytes(text.c_str(), text.size() + 1);
  Flush();
}

void Session::GetPage() {
  int32_t page = 0;
  bool complete = ReadArgument(page);
  Log("Received Get page request %d from client %d", page, clientNumber_);
  PageBytes bytes{};
  if (complete && page >= protocol::kFirstUserPage && page <= protocol::kLastUserPage) {
    if (!shared_.pages.GetPage(page, bytes)) bytes.fill(0);
  }
  AppendBytes(bytes.data(), bytes.size());
  Flush();
}

void Session::SetPage() {
  int32_t page = 0;
  bool complete = ReadArgument(page);
  PageBytes bytes{};
  complete = ReceiveExactly(fd_, bytes.data(), bytes.size(), options_.socket.argumentBudget, options_.socket,
                            shared_.stop) == bytes.size() &&
             complete;
  Log("Received Set page request %d from client %d", page, clientNumber_);
  // Only a request that arrived whole reaches the module: a page never
  // receives bytes the client did not send.
  if (complete && page >= protocol::kFirstUserPage && page <= protocol::kLastUserPage)
    shared_.pages.SetPage(page, bytes);
}

void Session::GetSamples() {
  SampleQueue& queue = shared_.queue;
  uint16_t status = queue.ModuleConnected() ? protocol::kStatusModuleConnected : 0;
  uint16_t word = shared_.control.Get();
  if ((word & protocol::kGainMask) != lastGain_) {
    status |= protocol::kStatusGainChanged;
    lastGain_ = word & protocol::kGainMask;
  }
  if ((word & protocol::kInputMask) != lastInput_) {
    status |= protocol::kStatusInputChanged;
    lastInput_ = word & protocol::kInputMask;
  }

  int32_t count = 0;
  if (!ReadArgument(count)) count = 0;
  // More than the limit could never gather without this connection being
  // moved forward; it is served as the limit.
  count = std::min(count, protocol::kMaxSamplesPerRequest);

  if (count > 0) {
    bool movedForward = false;
    while (!shared_.stop.load() && queue.ModuleConnected()) {
      SampleQueue::WriteState writer = queue.GetWriteState();
      int64_t backlog = Lag(writer);
      if (backlog > protocol::kMaxSamplesPerRequest) {
        Log("Client dropped %d samples\n", static_cast<int>(std::min<int64_t>(backlog, INT32_MAX)));
        status |= protocol::kStatusFramesDropped;
        // The first time the client starts again at the newest frame. If it
        // falls behind again within the same request (its thread was held
        // up, or one store stepped over the limit), it gets the newest count
        // frames at once, so no request waits without end.
        MoveToNewest(writer, movedForward ? count : 0);
        movedForward = true;
        backlog = Lag(writer);
      }
      if (backlog >= count) break;
      queue.WaitForChange(writer, options_.samplesPollMs);
    }
  }

  AppendInt32(channel1_);
  AppendInt32(channel2_);
  const bool ch1 = channel1_ != 0;
  const bool ch2 = channel2_ != 0;
  // A reply promised as "connected" carries only frames stored in the
  // queue's present generation, each at most once and in order. Whatever
  // cannot be served that way (the module went away, a reset, frames
  // overwritten while the client read slowly) is skipped and the reply says
  // so with 0x0100; zeros are served only where the module is absent.
  const bool promised = (status & protocol::kStatusModuleConnected) != 0;
  int32_t taken = 0;
  while (taken < count && !shared_.stop.load() && !failed_) {
    const int32_t wanted = std::min(count - taken, options_.framesPerLock);
    if (!queue.ModuleConnected()) {
      for (int32_t i = 0; i < wanted; ++i) {
        if (ch1) AppendValue(0.0f);
        if (ch2) AppendValue(0.0f);
      }
      if (promised) status |= protocol::kStatusFramesDropped;
      // Stay at the newest frame while there is no module, but not past a
      // reset that came meanwhile: the first frame after it carries the
      // re-initialised bit, and Lag() starts this connection there.
      const SampleQueue::WriteState writer = queue.GetWriteState();
      if (writer.resets == epoch_) MoveToNewest(writer, 0);
      taken += wanted;
      continue;
    }
    frames_.resize(static_cast<size_t>(wanted));
    SampleQueue::WriteState writer;
    queue.ReadFrames(ReadPosition(), frames_, &writer);
    if (writer.resets != epoch_) {
      // The module was initialised again: the rest of the old generation is
      // gone. Go on with the first frame after the reset, which carries the
      // re-initialised bit.
      if (taken > 0) status |= protocol::kStatusFramesDropped;
      Lag(writer);
      continue;
    }
    if (readTotal_ < 0 || writer.framesStored - readTotal_ > SampleQueue::kCapacityFrames) {
      // The next frames were overwritten (a client that reads slowly) or lie
      // before the reset: go on with the newest ones and say that frames
      // were dropped.
      Log("Client dropped %d samples\n", static_cast<int>(std::min<int64_t>(Lag(writer), INT32_MAX)));
      status |= protocol::kStatusFramesDropped;
      MoveToNewest(writer, std::min<int64_t>(count - taken, writer.framesStored));
      continue;
    }
    // Only frames already stored are served; the rest of the copy is old.
    const int32_t ready = static_cast<int32_t>(std::min<int64_t>(wanted, writer.framesStored - readTotal_));
    if (ready <= 0) {
      queue.WaitForChange(writer, options_.samplesPollMs);
      continue;
    }
    for (int32_t i = 0; i < ready; ++i) {
      const Frame& frame = frames_[static_cast<size_t>(i)];
      status |= frame.status;
      if (ch1) AppendValue(frame.ch1);
      if (ch2) AppendValue(frame.ch2);
    }
    readTotal_ += ready;
    taken += ready;
  }
  FlushBlock();
  AppendBytes(&status, sizeof status);
  Flush();
}

int64_t Session::Lag(const SampleQueue::WriteState& writer) {
  if (writer.resets != epoch_) {
    // The module was initialised again: the connection goes on with the
    // first frame stored since, which carries the re-initialised (and
    // buffer-wrap) bits. The frames before the reset are gone, and a read
    // position kept from before it would skip that frame or serve zeros.
    readTotal_ = 0;
    epoch_ = writer.resets;
  }
  return writer.framesStored - readTotal_;
}

void Session::MoveToNewest(const SampleQueue::WriteState& writer, int64_t frames) {
  readTotal_ = writer.framesStored - frames;
  epoch_ = writer.resets;
}

void Session::AppendBytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out_.insert(out_.end(), bytes, bytes + size);
}

void Session::AppendValue(float value) {
  block_[static_cast<size_t>(blockCount_++)] = value;
  if (blockCount_ >= protocol::kValuesPerBlock) FlushBlock();
}

void Session::FlushBlock() {
  if (blockCount_ == 0) return;
  AppendInt32(blockCount_);
  AppendBytes(block_.data(), static_cast<size_t>(blockCount_) * sizeof(float));
  blockCount_ = 0;
  if (out_.size() >= options_.sendChunkBytes) Flush();
}

void Session::Flush() {
  if (out_.empty() || failed_) {
    out_.clear();
    return;
  }
  const SendResult result = SendAll(fd_, out_.data(), out_.size(), options_.socket, shared_.stop);
  out_.clear();
  if (result == SendResult::kStalled) {
    Log("Client %d took no reply bytes for %d ms: its session ends", clientNumber_, options_.socket.sendStallMs);
  }
  // A reply that did not go out leaves the byte stream at an unknown place;
  // nothing more can be served on this connection.
  if (result != SendResult::kSent) failed_ = true;
}

}  // namespace service
