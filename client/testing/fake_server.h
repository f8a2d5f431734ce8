// Small stand-ins for the queue manager in client tests: a loopback listener
// on a free port that hands each connection to a scripted handler, and a
// handler that speaks the protocol with made-up samples.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/protocol.h"

namespace client::testing {

// One accepted connection, seen from the fake service.
class FakePeer {
 public:
  FakePeer(int fd, int index, const std::atomic<bool>& stopping)
      : fd_(fd), index_(index), stopping_(stopping) {}

  int Index() const { return index_; }  // 0 for the first connection

  // Reads exactly n bytes; false when the client closed, on error, after 10 s
  // or when the server stops.
  bool Read(void* buffer, size_t n) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done < n) {
      if (stopping_ || std::chrono::steady_clock::now() > deadline) return false;
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      ssize_t got = ::recv(fd_, p + done, n - done, 0);
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }
  bool ReadInt32(int32_t& value) {
    uint8_t b[4];
    if (!Read(b, 4)) return false;
    value = static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
  }
  bool Write(const void* bytes, size_t n) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
      ssize_t sent = ::send(fd_, p, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      p += sent;
      n -= static_cast<size_t>(sent);
    }
    return true;
  }
  bool WriteInt32(int32_t value) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    return Write(b, 4);
  }
  bool WriteFloat(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, 4);
    return WriteInt32(bits);
  }
  bool WriteUint16(uint16_t value) {
    uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return Write(b, 2);
  }
  // Waits until the client closes the connection (or the server stops).
  void WaitClosed() {
    uint8_t sink[256];
    while (!stopping_) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      if (::recv(fd_, sink, sizeof sink, 0) <= 0) return;
    }
  }
  // Sleeps up to ms, returning early when the server stops.
  void Sleep(int ms) {
    for (int i = 0; i < ms / 10 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  int fd_;
  int index_;
  const std::atomic<bool>& stopping_;
};

// Listens on 127.0.0.1, port chosen by the system, and runs handler for each
// connection on a thread of its own; the connection is closed when the
// handler returns.
class FakeServer {
 public:
  using Handler = std::function<void(FakePeer&)>;

  explicit FakeServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeServer() { Stop(); }

  void Stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
  }
  int Port() const { return port_; }
  int Connections() const { return connections_; }

 private:
  void Run() {
    while (!stopping_) {
      pollfd pfd{listen_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const int index = connections_++;
      peers_.emplace_back([this, fd, index] {
        FakePeer peer(fd, index, stopping_);
        handler_(peer);
        ::close(fd);
      });
    }
    for (auto& peer : peers_) peer.join();
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::vector<std::thread> peers_;  // touched only by thread_
};

// One request as the fake service took it.
struct TakenRequest {
  int connection = 0;
  int32_t code = 0;
  std::vector<int32_t> arguments;  // int32 arguments (page bytes not included)
};

// A fake service that answers every request of the protocol. Samples are
// made up per connection: frame f is (f / 1000, -f / 1000) with f counting
// from 1, so order and channel can be checked.
class FakeService {
 public:
  FakeService() : server_([this](FakePeer& peer) { Serve(peer); }) {}
  int Port() const { return server_.Port(); }
  int Connections() const { return server_.Connections(); }
  void Stop() { server_.Stop(); }

  std::vector<TakenRequest> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The block sizes K of every sample reply sent so far, in order.
  std::vector<int32_t> Blocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
  }
  void SetModulePresent(bool present) { present_ = present; }
  void SetStatusWord(uint16_t status) { statusWord_ = status; }

 private:
  void Take(int connection, int32_t code, std::vector<int32_t> arguments) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back({connection, code, std::move(arguments)});
  }

  void Serve(FakePeer& peer) {
    int32_t channel1 = 1, channel2 = 1;
    int64_t frame = 0;
    int32_t code;
    while (peer.ReadInt32(code)) {
      int32_t a = 0, b = 0;
      switch (code) {
        case protocol::kGetStatus:
          Take(peer.Index(), code, {});
          peer.WriteInt32(present_ ? 1 : 0);
          break;
        case protocol::kSetGain:
          if (!peer.ReadInt32(a)) return;
          Take(peer.Index(), code, {a});
          control_ = static_cast<uint16_t>((control_ & protocol::kGainKeepMask) | (a & 0xFFFF));
          break;
        case protocol::kSetInput:
          if (!peer.ReadInt32(a)) return;
          Take(peer.Index(), code, {a});
          control_ = static_cast<uint16_t>((control_ & protocol::kInputKeepMask) | (a & 0xFFFF));
          break;
        case protocol::kGetGain:
          Take(peer.Index(), code, {});
          peer.WriteInt32(control_ & protocol::kGainMask);
          break;
        case protocol::kGetInput:
          Take(peer.Index(), code, {});
          peer.WriteInt32(control_ & protocol::kInputMask);
          break;
        case protocol::kSetChannels:
          if (!peer.ReadInt32(a) || !peer.ReadInt32(b)) return;
          Take(peer.Index(), code, {a, b});
          channel1 = a;
          channel2 = b;
          break;
        case protocol::kGetVersion: {
          Take(peer.Index(), code, {});
          std::string text = present_ ? "2.4:1:0:3:-1:7:A1B2" : protocol::kNoModuleText;
          peer.WriteInt32(static_cast<int32_t>(text.size() + 1));
          peer.Write(text.c_str(), text.size() + 1);
          break;
        }
        case protocol::kGetSamples: {
          if (!peer.ReadInt32(a)) return;
          Take(peer.Index(), code, {a});
          // The whole reply goes out in one write, as a quick service would.
          std::vector<uint8_t> reply;
          auto put = [&reply](const void* p, size_t n) {
            const auto* b = static_cast<const uint8_t*>(p);
            reply.insert(reply.end(), b, b + n);
          };
          put(&channel1, 4);
          put(&channel2, 4);
          std::vector<float> pending;
          auto flush = [&] {
            const auto k = static_cast<int32_t>(pending.size());
            put(&k, 4);
            put(pending.data(), pending.size() * 4);
            std::lock_guard<std::mutex> lock(mutex_);
            blocks_.push_back(k);
            pending.clear();
          };
          for (int32_t i = 0; i < a; ++i) {
            ++frame;
            const float value = present_ ? static_cast<float>(frame) / 1000.0f : 0.0f;
            if (channel1 != 0) pending.push_back(value);
            if (channel2 != 0) pending.push_back(-value);
            if (pending.size() >= 200) flush();
          }
          if (!pending.empty()) flush();
          const uint16_t status = present_ ? static_cast<uint16_t>(statusWord_ | 0x0010) : 0;
          put(&status, 2);
          peer.Write(reply.data(), reply.size());
          break;
        }
        case protocol::kGetPage: {
          if (!peer.ReadInt32(a)) return;
          Take(peer.Index(), code, {a});
          std::vector<uint8_t> bytes(32, 0);
          {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pages_.count(a) != 0) bytes = pages_[a];
          }
          peer.Write(bytes.data(), bytes.size());
          break;
        }
        case protocol::kSetPage: {
          std::vector<uint8_t> bytes(32);
          if (!peer.ReadInt32(a) || !peer.Read(bytes.data(), bytes.size())) return;
          Take(peer.Index(), code, {a});
          std::lock_guard<std::mutex> lock(mutex_);
          if (a >= protocol::kFirstUserPage && a <= protocol::kLastUserPage) pages_[a] = bytes;
          break;
        }
        default:
          Take(peer.Index(), code, {});
          break;
      }
    }
  }

  std::mutex mutex_;
  std::vector<TakenRequest> requests_;
  std::vector<int32_t> blocks_;
  std::map<int32_t, std::vector<uint8_t>> pages_;
  std::atomic<bool> present_{true};
  std::atomic<uint16_t> statusWord_{0};
  std::atomic<uint16_t> control_{protocol::kControlWordAtStart};
  FakeServer server_;  // last: its thread starts once the rest is built
};

}  // namespace client::testing
