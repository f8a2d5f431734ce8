// Helpers for the queue-manager tests: a blocking test client on a real
// socket, a capture of the service log, and a running queue manager with
// short poll timings.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/log.h"
#include "service/queue_manager.h"

namespace service::test {

class TestClient {
 public:
  // receiveBufferBytes > 0 makes the socket's receive buffer that small, so
  // a reply the client does not read holds the service's send at once.
  explicit TestClient(uint16_t port, int receiveBufferBytes = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBufferBytes > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~TestClient() { Close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void SendBytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
      ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes += n;
      size -= static_cast<size_t>(n);
    }
  }
  void SendInts(std::initializer_list<int32_t> values) {
    for (int32_t v : values) SendBytes(&v, sizeof v);
  }

  // Reads exactly size bytes or fails after timeoutMs.
  bool Read(void* data, size_t size, int timeoutMs = 10000) {
    auto* bytes = static_cast<uint8_t*>(data);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) return false;
      ssize_t n = ::recv(fd_, bytes, size, 0);
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  int32_t ReadInt32() {
    int32_t v = INT32_MIN;
    EXPECT_TRUE(Read(&v, sizeof v)) << "no int32 reply";
    return v;
  }
  uint16_t ReadUint16() {
    uint16_t v = 0xFFFF;
    EXPECT_TRUE(Read(&v, sizeof v)) << "no uint16 reply";
    return v;
  }
  // True when nothing arrives within ms (and the connection is open).
  bool Silent(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }
  // True when the service closed the connection within timeoutMs.
  bool ClosedByPeer(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

  struct SampleReply {
    int32_t flag1 = 0, flag2 = 0;
    std::vector<int32_t> blockSizes;
    std::vector<float> values;
    uint16_t status = 0;
    size_t bytes = 0;
    bool complete = false;
  };
  // Sends Get Samples and reads the whole reply.
  SampleReply GetSamples(int32_t count, int timeoutMs = 10000) {
    SendInts({protocol::kGetSamples, count});
    return ReadSampleReply(timeoutMs);
  }
  SampleReply ReadSampleReply(int timeoutMs = 10000) {
    SampleReply reply;
    if (!Read(&reply.flag1, 4, timeoutMs) || !Read(&reply.flag2, 4, timeoutMs)) return reply;
    reply.bytes = 8;
    return reply;
  }
  // Reads the remainder of a sample reply for a known number of values.
  bool ReadBlocks(SampleReply& reply, size_t totalValues, int timeoutMs = 10000) {
    while (reply.values.size() < totalValues) {
      int32_t k = 0;
      if (!Read(&k, 4, timeoutMs) || k <= 0 || k > 200) return false;
      reply.blockSizes.push_back(k);
      size_t at = reply.values.size();
      reply.values.resize(at + static_cast<size_t>(k));
      if (!Read(reply.values.data() + at, static_cast<size_t>(k) * 4, timeoutMs)) return false;
      reply.bytes += 4 + static_cast<size_t>(k) * 4;
    }
    if (!Read(&reply.status, 2, timeoutMs)) return false;
    reply.bytes += 2;
    reply.complete = true;
    return true;
  }
  // Get Samples with the number of values known from the selection.
  SampleReply Samples(int32_t count, int selectedChannels, int timeoutMs = 10000) {
    SampleReply reply = GetSamples(count, timeoutMs);
    size_t values = count > 0 ? static_cast<size_t>(std::min(count, protocol::kMaxSamplesPerRequest)) *
                                    static_cast<size_t>(selectedChannels)
                              : 0;
    if (reply.bytes == 8) ReadBlocks(reply, values, timeoutMs);
    return reply;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Collects the service's log lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    SetLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(line);
      changed_.notify_all();
    });
  }
  ~LogCapture() { SetLogSink(nullptr); }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // Waits until the exact line has been logged.
  bool WaitFor(const std::string& line, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Poll timings short enough for tests: a silent peer loses its session
// after about 40 polls of 10 ms (well under a second) instead of 41 s.
inline ServerOptions FastOptions() {
  ServerOptions options;
  options.port = 0;
  options.acceptPauseMs = 0;
  options.session.socket.pollWaitMs = 10;
  options.session.socket.codeBudget = 200;
  options.session.socket.argumentBudget = 200;
  return options;
}

// Frames with recognisable values: channel 1 = index / 2^20, channel 2 the
// negative, status 0.
inline std::vector<Frame> RampFrames(int32_t first, int32_t count, uint16_t status = 0) {
  std::vector<Frame> frames(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    float v = static_cast<float>(first + i) / 1048576.0f;
    frames[static_cast<size_t>(i)] = Frame{v, -v, status};
  }
  return frames;
}

inline float RampValue(int32_t index) { return static_cast<float>(index) / 1048576.0f; }

}  // namespace service::test
