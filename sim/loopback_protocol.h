// The loopback's wire format: what a program plays through the `loopback`
// sound backend goes over a local stream socket to the virtual module.
// Shared by the player (ui/soundout) and the virtual module (sim/); header
// only, so the player links nothing of the module.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace sim::loopback {

// The player opens with one hello, then sends interleaved little-endian
// signed 16-bit frames for as long as it plays.
struct Hello {
  char magic[8];        // "RM61PLAY"
  uint32_t rateHz;      // 8000 .. 192000
  uint16_t channels;    // 1 or 2
  uint16_t bits;        // 16
};
static_assert(sizeof(Hello) == 16);
inline constexpr char kMagic[8] = {'R', 'M', '6', '1', 'P', 'L', 'A', 'Y'};

// Every message of the module to the player is 24 bytes.
struct Message {
  uint32_t kind;
  uint32_t reserved;
  int64_t a;
  int64_t b;
};
static_assert(sizeof(Message) == 24);

enum Kind : uint32_t {
  // The format is taken. a: the loopback's latency in module frames
  // (64000 per second) between a frame's arrival and its turn.
  kAccepted = 1,
  // The format or the player is refused; a: length of the reason, whose
  // text follows the message. The module then closes the connection.
  kRefused = 2,
  // a: the stream frames whose time has come (played) so far.
  kPlayed = 3,
  // Stream frame a sounds at module frame b / 65536 (frames since the
  // module started sampling, 64000 per second). Sent when a stream starts
  // and again after every gap in which the player sent nothing.
  kAnchor = 4,
};

inline constexpr int kMinRateHz = 8000;
inline constexpr int kMaxRateHz = 192000;

// $RM61_SIM_SOCKET, else rm61-sim.sock in the user's runtime folder
// ($XDG_RUNTIME_DIR), else /tmp/rm61-sim-UID.sock.
inline std::string SocketPath() {
  if (const char* path = std::getenv("RM61_SIM_SOCKET"); path && *path) return path;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    return std::string(run) + "/rm61-sim.sock";
  }
  return "/tmp/rm61-sim-" + std::to_string(::getuid()) + ".sock";
}

}  // namespace sim::loopback
