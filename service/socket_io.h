// The service's two socket functions, Send all and Receive exactly, with
// their poll budgets. Sockets are non-blocking; every loop ends when the
// service's stop flag is set.
#pragma once

#include <atomic>
#include <cstddef>

namespace service {

// Poll timings of a session. The defaults give the service's limits: a
// request code must arrive within 200 polls (about 41 s of silence), request
// arguments within 1000 polls. Tests shorten them instead of waiting.
struct SocketTimings {
  int pollWaitMs = 200;          // each poll waits up to this long
  int sendRetrySleepMs = 1;      // sleep after a poll that left bytes unsent
  int receiveRetrySleepMs = 5;   // sleep after a poll that left bytes missing
  int budgetPerPoll = 5;         // each receive poll adds this to the counter
  int codeBudget = 1000;         // budget for a 4-byte request code
  int argumentBudget = 5000;     // budget for request arguments
  // A send that moves no byte for this long gives up: a client that asks
  // for samples and never reads them cannot hold a thread and socket
  // buffers until the service stops.
  int sendStallMs = 5000;
};

enum class SendResult {
  kSent,     // every byte went out
  kFailed,   // a socket error, or the service stops
  kStalled,  // no byte moved for sendStallMs
};

// Sends all size bytes. Ends when everything is sent, on a socket error,
// when stop is set and the socket takes no more, or when the peer has taken
// nothing for timings.sendStallMs.
SendResult SendAll(int fd, const void* data, size_t size, const SocketTimings& timings,
             const std::atomic<bool>& stop);

// Receives size bytes into data within budget (see SocketTimings). Bytes
// that do not arrive leave data as it was. Returns how many bytes arrived;
// the read succeeded only if that is size. A peer that has closed its side
// can send nothing more, so the read ends at once.
size_t ReceiveExactly(int fd, void* data, size_t size, int budget, const SocketTimings& timings,
                      const std::atomic<bool>& stop);

}  // namespace service
