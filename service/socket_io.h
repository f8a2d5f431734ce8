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
};

// Sends all size bytes. No time limit: ends when everything is sent (true),
// on a socket error, or when stop is set and the socket takes no more
// (false).
bool SendAll(int fd, const void* data, size_t size, const SocketTimings& timings,
             const std::atomic<bool>& stop);

// Receives size bytes into data within budget (see SocketTimings). Bytes
// that do not arrive leave data as it was. Returns how many bytes arrived;
// the read succeeded only if that is size. A peer that has closed its side
// can send nothing more, so the read ends at once.
size_t ReceiveExactly(int fd, void* data, size_t size, int budget, const SocketTimings& timings,
                      const std::atomic<bool>& stop);

}  // namespace service
