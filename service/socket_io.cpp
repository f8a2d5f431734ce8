// Send all and Receive exactly over non-blocking sockets with poll().
#include "service/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace service {

namespace {
// EINTR counts like would-block, so an interrupted call is retried rather than failing the
// transfer.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
}  // namespace

SendResult SendAll(int fd, const void* data, size_t size, const SocketTimings& timings,
                   const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  // Reset on every byte that moves, so sendStallMs limits the time without progress, not the
  // length of the whole send.
  auto lastProgress = Clock::now();
  while (sent < size) {
    // Try first: a socket with room in its buffer needs no poll, and a
    // reply finished while the service stops still reaches its client.
    ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      lastProgress = Clock::now();
      continue;
    }
    // A send of zero bytes or a would-block falls through to the stop and stall checks.
    if (n < 0 && !WouldBlock(errno)) return SendResult::kFailed;
    // Stop is only checked after a send that moved nothing, so a reply keeps going out while the
    // socket still takes bytes.
    if (stop.load(std::memory_order_relaxed)) return SendResult::kFailed;
    if (Clock::now() - lastProgress >= std::chrono::milliseconds(timings.sendStallMs)) return SendResult::kStalled;
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, timings.pollWaitMs);
    if (ready < 0 && errno != EINTR) return SendResult::kFailed;
    // Other events without POLLOUT, such as POLLHUP alone, fall through to a retry.
    if (ready > 0 && (p.revents & (POLLERR | POLLNVAL))) return SendResult::kFailed;
    if (ready > 0 && (p.revents & POLLOUT)) {
      n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        lastProgress = Clock::now();
      } else if (n < 0 && !WouldBlock(errno)) {
        return SendResult::kFailed;
      }
    }
    if (sent < size) SleepMs(timings.sendRetrySleepMs);
  }
  return SendResult::kSent;
}

size_t ReceiveExactly(int fd, void* data, size_t size, int budget, const SocketTimings& timings,
                      const std::atomic<bool>& stop) {
  auto* bytes = static_cast<uint8_t*>(data);
  size_t received = 0;
  // Budget used so far; each poll adds budgetPerPoll. With the defaults a code gets 1000 / 5 = 200
  // polls.
  int counter = 0;
  while (received < size) {
    // Checked before each poll, so after stop a receive ends within one poll wait.
    if (stop.load(std::memory_order_relaxed)) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, timings.pollWaitMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      // Only the missing bytes are asked for, so the read never takes bytes of the next request.
      ssize_t n = ::recv(fd, bytes + received, size - received, 0);
      if (n > 0) {
        received += static_cast<size_t>(n);
      } else if (n == 0) {
        break;  // the peer closed its side: nothing more will come
      } else if (!WouldBlock(errno)) {
        break;
      }
    }
    // The counter grows even when bytes arrived, so the budget limits the number of polls in
    // total, not just silence; a client that trickles bytes also runs out.
    counter += timings.budgetPerPoll;
    if (received < size) {
      // The budget is only checked while bytes are missing; a complete read leaves through the
      // loop condition.
      if (counter >= budget) break;
      SleepMs(timings.receiveRetrySleepMs);
    }
  }
  // A short count leaves the missing tail of data untouched, and the caller treats any count below
  // size as failure.
  return received;
}

}  // namespace service
