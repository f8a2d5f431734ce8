// A client session fed an arbitrary byte stream over a socket pair, with no
// module connected (so no request waits). The reply stream must be exactly
// what the protocol gives for the requests as they stand, and the control
// word may change only in its gain and input fields.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "service/control_word.h"
#include "service/page_access.h"
#include "service/protocol.h"
#include "service/sample_queue.h"
#include "service/session.h"

namespace {

int32_t Int32At(const uint8_t* data) {
  int32_t value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// The reply bytes the protocol gives for the stream, and the control word
// after it: the service's rules written out once more, request by request.
struct Expected {
  std::vector<uint8_t> reply;
  uint16_t word = protocol::kControlWordAtStart;
};

Expected Model(const uint8_t* data, size_t size) {
  Expected e;
  int32_t channel1 = 1, channel2 = 1;
  uint16_t lastGain = e.word & protocol::kGainMask, lastInput = e.word & protocol::kInputMask;
  size_t pos = 0;
  auto put = [&e](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    e.reply.insert(e.reply.end(), b, b + n);
  };
  auto putInt = [&put](int32_t v) { put(&v, sizeof v); };
  // An argument that does not arrive in full: the peer has closed, so what
  // came is all there is.
  auto take = [&](size_t n, int32_t& value) {
    const size_t got = std::min(n, size - pos);
    value = got == 4 ? Int32At(data + pos) : 0;
    pos += got;
    return got == n;
  };
  while (size - pos >= 4) {
    const int32_t code = Int32At(data + pos);
    pos += 4;
    int32_t value = 0;
    switch (code) {
      case protocol::kGetStatus: putInt(0); break;
      case protocol::kSetGain:
        if (take(4, value))
          e.word = static_cast<uint16_t>((e.word & protocol::kGainKeepMask) | (value & protocol::kGainMask));
        break;
      case protocol::kGetGain: putInt(e.word & protocol::kGainMask); break;
      case protocol::kSetInput:
        if (take(4, value))
          e.word = static_cast<uint16_t>((e.word & protocol::kInputKeepMask) | (value & protocol::kInputMask));
        break;
      case protocol::kGetInput: putInt(e.word & protocol::kInputMask); break;
      case protocol::kSetChannels: {
        const size_t got = std::min<size_t>(8, size - pos);
        if (got >= 4) channel1 = Int32At(data + pos);
        if (got == 8) channel2 = Int32At(data + pos + 4);
        pos += got;
        break;
      }
      case protocol::kGetVersion: {
        const size_t length = std::strlen(protocol::kNoModuleText) + 1;
        putInt(static_cast<int32_t>(length));
        put(protocol::kNoModuleText, length);
        break;
      }
      case protocol::kGetSamples: {
        // Gain and input changes since the last reply are reported once.
        uint16_t status = 0;
        if ((e.word & protocol::kGainMask) != lastGain) status |= protocol::kStatusGainChanged;
        if ((e.word & protocol::kInputMask) != lastInput) status |= protocol::kStatusInputChanged;
        lastGain = e.word & protocol::kGainMask;
        lastInput = e.word & protocol::kInputMask;
        take(4, value);
        const int32_t count = std::min(value, protocol::kMaxSamplesPerRequest);
        putInt(channel1);
        putInt(channel2);
        const int64_t values = count > 0 ? int64_t{count} * ((channel1 != 0) + (channel2 != 0)) : 0;
        for (int64_t left = values; left > 0; left -= protocol::kValuesPerBlock) {
          const int32_t k = static_cast<int32_t>(std::min<int64_t>(left, protocol::kValuesPerBlock));
          putInt(k);
          e.reply.insert(e.reply.end(), static_cast<size_t>(k) * 4, 0);
        }
        put(&status, sizeof status);
        break;
      }
      case protocol::kGetPage:
        take(4, value);
        e.reply.insert(e.reply.end(), protocol::kPageBytes, 0);
        break;
      case protocol::kSetPage:
        pos += std::min<size_t>(4 + protocol::kPageBytes, size - pos);
        break;
      default: break;
    }
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static service::SampleQueue queue;  // no module: never written
  static service::NoModulePages pages;
  service::ControlWord control;
  std::atomic<bool> stop{false};
  std::atomic<int> live{1};
  std::atomic<uint64_t> cpuNs{0};

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  // The client: sends the whole stream, closes its sending side, and reads
  // every reply byte until the session closes the connection.
  std::vector<uint8_t> reply;
  std::thread client([&] {
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    size_t sent = 0;
    uint8_t buffer[65536];
    for (;;) {
      if (sent < size) {
        const ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        if (sent == size) ::shutdown(fds[1], SHUT_WR);
      }
      const ssize_t got = ::recv(fds[1], buffer, sizeof buffer, 0);
      if (got > 0) {
        reply.insert(reply.end(), buffer, buffer + got);
      } else if (got == 0) {
        break;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (size == 0) ::shutdown(fds[1], SHUT_WR);
        std::this_thread::yield();
      } else {
        break;
      }
    }
  });
  // The client has sent everything and closed its side before the session
  // could wait on it, so no budget is ever spent waiting; large budgets and
  // send stall time keep a loaded machine from ending the session early.
  service::SessionOptions options;
  options.socket.pollWaitMs = 5;
  options.socket.receiveRetrySleepMs = 0;
  options.socket.codeBudget = 1000000;
  options.socket.argumentBudget = 1000000;
  options.socket.sendStallMs = 600000;
  {
    service::Session session(fds[0], 0, {queue, control, pages, stop, live, cpuNs}, options);
    session.Run();
  }
  client.join();
  ::close(fds[1]);

  const Expected expected = Model(data, size);
  if (reply != expected.reply) {
    size_t at = 0;
    while (at < reply.size() && at < expected.reply.size() && reply[at] == expected.reply[at]) ++at;
    std::fprintf(stderr, "reply of %zu bytes, expected %zu; first difference at byte %zu\n", reply.size(), expected.reply.size(), at);
    std::abort();
  }
  if (control.Get() != expected.word) std::abort();
  if ((control.Get() & ~(protocol::kGainMask | protocol::kInputMask)) != 0x9008) std::abort();
  if (live.load() != 0) std::abort();
  return 0;
}
