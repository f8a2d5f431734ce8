// The client connection to the queue manager: requests, replies, sample
// reassembly and the two ways of waiting on the socket.
#include "client/mertle.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "service/protocol.h"

namespace client {

namespace {

// EINTR counts as "try again" here, so a signal during send or recv leads to another poll or round
// rather than to a failed exchange.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Little-endian on the wire; the hosts we build for are little-endian too,
// but the bytes are composed explicitly so the code says what it sends.
void PutInt32(uint8_t* out, int32_t value) {
  // The value goes through uint32_t so the shifts are defined for negative numbers too; -1 is sent
  // as FF FF FF FF.
  const auto u = static_cast<uint32_t>(value);
  out[0] = static_cast<uint8_t>(u);
  out[1] = static_cast<uint8_t>(u >> 8);
  out[2] = static_cast<uint8_t>(u >> 16);
  out[3] = static_cast<uint8_t>(u >> 24);
}

// Reverses PutInt32: the bytes 01 02 00 00 decode as 0x0201, which is 513.
int32_t GetInt32(const uint8_t* in) {
  return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                              static_cast<uint32_t>(in[2]) << 16 |
                              static_cast<uint32_t>(in[3]) << 24);
}

// The wire carries the float's bit pattern as a little-endian int32, and memcpy turns those bits
// into the value; 00 00 80 3F gives 1.0f.
float GetFloat32(const uint8_t* in) {
  const auto bits = static_cast<uint32_t>(GetInt32(in));
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Used between non-blocking polling rounds, so each round that leaves bytes outstanding costs at
// least one extra millisecond.
void SleepOneMs() { ::usleep(1000); }

}  // namespace

// Programs not changed here keep the defaults from MertleOptions; only Ohmra and Delay switch to
// blocking waits.
MertleOptions OptionsFor(Program program) {
  MertleOptions options;
  switch (program) {
    case Program::Spekta:
    case Program::Capto:
      break;
    case Program::Levmon:
      options.fourInputValuesOnly = false;
      break;
    case Program::RM61:
      options.fourInputValuesOnly = false;
      options.zeroOutOfRangeFirstValue = true;
      break;
    case Program::Ohmra:
    case Program::Delay:
      options.waitMode = WaitMode::Blocking;
      break;
  }
  return options;
}

// The whole variable must be a decimal number from 1 to 65535. Text such as "80x", "0", "70000" or
// an empty value falls back to the default port. errno is cleared first so an out-of-range strtol
// is caught.
int PortFromEnvironment() {
  const char* text = std::getenv(protocol::kPortEnvironment);
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    errno = 0;
    long port = std::strtol(text, &end, 10);
    if (errno == 0 && *end == '\0' && port >= 1 && port <= 65535) return static_cast<int>(port);
  }
  return protocol::kDefaultPort;
}

// A positive port in the options wins; the environment is read only otherwise.
CMertle::CMertle(const MertleOptions& options)
    : options_(options), port_(options.port > 0 ? options.port : PortFromEnvironment()) {}

// Taking lock_ makes destruction wait for any exchange in progress before the socket is closed.
CMertle::~CMertle() {
  std::lock_guard<std::mutex> lock(lock_);
  CloseLocked();
}

// wasConnected_ is cleared before the attempt, so a failed Connect also stops Exchange from
// reconnecting on its own.
bool CMertle::Connect() {
  std::lock_guard<std::mutex> lock(lock_);
  wasConnected_ = false;
  if (!ConnectLocked()) return false;
  wasConnected_ = true;
  return true;
}

// With wasConnected_ false, later requests fail instead of reconnecting.
void CMertle::Close() {
  std::lock_guard<std::mutex> lock(lock_);
  wasConnected_ = false;
  CloseLocked();
}

bool CMertle::IsConnected() {
  std::lock_guard<std::mutex> lock(lock_);
  return fd_ >= 0;
}

// Takes only fdLock_, not lock_, so it can run while another thread is inside an exchange; after
// shutdown that thread's pending receive sees end of stream and the exchange fails.
void CMertle::Interrupt() {
  std::lock_guard<std::mutex> lock(fdLock_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// Connects to the loopback address only; the caller holds lock_.
bool CMertle::ConnectLocked() {
  CloseLocked();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  const int one = 1;
  // The socket becomes non-blocking only after connect, so connect itself waits. TCP_NODELAY keeps
  // small requests from being held back. On any failure fd_ stays -1.
  if (rc != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    ::close(fd);
    return false;
  }
  {
    // fd_ changes under fdLock_ so Interrupt never sees a half-set descriptor.
    std::lock_guard<std::mutex> fdLock(fdLock_);
    fd_ = fd;
  }
  // A connection after an earlier one is a new session at the service: the
  // frames between the two are gone, and gain or input may have changed.
  if (everConnected_) resumed_ = true;
  everConnected_ = true;
  // A new connection starts with both channels selected at the service; give
  // it the selection this object was asked for.
  if (channelsSet_ && !SendChannelsLocked()) {
    CloseLocked();
    return false;
  }
  // Counts successful connections only; failures above return before this.
  ++connections_;
  return true;
}

// Safe to call repeatedly: an already closed connection (fd_ -1) is left alone.
void CMertle::CloseLocked() {
  std::lock_guard<std::mutex> fdLock(fdLock_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// Twelve bytes: request code, then the two channel values, each little-endian.
bool CMertle::SendChannelsLocked() {
  uint8_t request[12];
  PutInt32(request, protocol::kSetChannels);
  PutInt32(request + 4, channel1_);
  PutInt32(request + 8, channel2_);
  return SendLocked(request, sizeof request);
}

// In blocking mode this loops until every byte is sent or a hard error occurs, with no time limit.
// Otherwise it makes at most pollLimit rounds of poll plus a 1 ms sleep and succeeds only if all n
// bytes went; a limit of 100 with a 10 ms timeout gives up after roughly 1.1 s.
bool CMertle::SendLocked(const void* bytes, size_t n) {
  if (fd_ < 0) return false;
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  if (options_.waitMode == WaitMode::Blocking) {
    while (done < n) {
      // MSG_NOSIGNAL makes a closed peer show up as an error rather than raising SIGPIPE.
      ssize_t sent = ::send(fd_, p + done, n - done, MSG_NOSIGNAL);
      if (sent > 0) {
        done += static_cast<size_t>(sent);
      } else if (sent < 0 && WouldBlock(errno)) {
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, 1);
      } else {
        return false;
      }
    }
    return true;
  }
  for (int pollIndex = 0; pollIndex < options_.pollLimit && done < n; ++pollIndex) {
    pollfd pfd{fd_, POLLOUT, 0};
    int ready = ::poll(&pfd, 1, options_.pollTimeoutMs);
    // An interrupted poll uses up one of the pollLimit rounds.
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) {
      // POLLNVAL means the descriptor is not open, so no further round can succeed.
      if (pfd.revents & POLLNVAL) return false;
      ssize_t sent = ::send(fd_, p + done, n - done, MSG_NOSIGNAL);
      if (sent > 0) {
        done += static_cast<size_t>(sent);
      } else if (sent < 0 && !WouldBlock(errno)) {
        return false;
      }
    }
    if (done < n) SleepOneMs();
  }
  return done == n;
}

// The buffer is zeroed first, so on failure the caller reads zeros rather than stale bytes.
bool CMertle::ReceiveLocked(void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  std::memset(p, 0, n);
  if (fd_ < 0) return false;
  size_t done = 0;
  if (options_.waitMode == WaitMode::Blocking) {
    while (done < n) {
      ssize_t got = ::recv(fd_, p + done, n - done, 0);
      if (got > 0) {
        done += static_cast<size_t>(got);
      } else if (got < 0 && WouldBlock(errno)) {
        pollfd pfd{fd_, POLLIN, 0};
        ::poll(&pfd, 1, 1);
      } else {
        return false;  // closed by the service, or a socket error
      }
    }
    return true;
  }
  // Same round scheme as SendLocked: pollLimit polls, each followed by a 1 ms sleep while bytes
  // are still missing.
  for (int pollIndex = 0; pollIndex < options_.pollLimit && done < n; ++pollIndex) {
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, options_.pollTimeoutMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) {
      if (pfd.revents & POLLNVAL) return false;
      ssize_t got = ::recv(fd_, p + done, n - done, 0);
      if (got > 0) {
        done += static_cast<size_t>(got);
      } else if (got == 0) {
        return false;  // the service closed the connection: nothing more will come
      } else if (!WouldBlock(errno)) {
        return false;
      }
    }
    if (done < n) SleepOneMs();
  }
  return done == n;
}

// ---- Exchange ----

CMertle::Exchange::Exchange(CMertle& connection) : connection_(connection), lock_(connection.lock_) {
  // Between exchanges the service sends nothing. A connection it has closed
  // (its limit for silent clients, a restart) or one with bytes waiting
  // (a late reply) cannot serve this request: start afresh.
  if (connection_.fd_ >= 0) {
    uint8_t byte;
    // A result of 0 (closed), any result above 0 (stray bytes) or a real error all close the
    // socket; only would-block keeps it.
    ssize_t got = ::recv(connection_.fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got >= 0 || !WouldBlock(errno)) connection_.CloseLocked();
  }
  // Reconnects only after a successful Connect not followed by Close. ConnectLocked also restores
  // the channel selection and sets resumed_.
  if (connection_.fd_ < 0 && connection_.wasConnected_) connection_.ConnectLocked();
  ready_ = connection_.fd_ >= 0;
  // A request that finds no connection starts out failed, so each of its steps returns false
  // without touching the socket.
  failed_ = !ready_;
}

CMertle::Exchange::~Exchange() {
  // Closing after a failed exchange drops any half-read reply, so the next exchange cannot read
  // leftovers as its own reply.
  if (failed_ && ready_) connection_.CloseLocked();
}

// Failure is sticky: after one failed step every later step returns false.
bool CMertle::Exchange::SendAll(const void* bytes, size_t n) {
  if (failed_) return false;
  if (!connection_.SendLocked(bytes, n)) failed_ = true;
  return !failed_;
}

bool CMertle::Exchange::ReceiveAll(void* buffer, size_t n) {
  if (failed_) {
    // Zero-filling here matches ReceiveLocked, so decoding after a failure always sees zeros.
    std::memset(buffer, 0, n);
    return false;
  }
  if (!connection_.ReceiveLocked(buffer, n)) failed_ = true;
  return !failed_;
}

bool CMertle::Exchange::SendInt32(int32_t value) {
  uint8_t bytes[4];
  PutInt32(bytes, value);
  return SendAll(bytes, sizeof bytes);
}

bool CMertle::Exchange::ReceiveInt32(int32_t& value) {
  uint8_t bytes[4];
  bool ok = ReceiveAll(bytes, sizeof bytes);
  // Decoded even when the receive failed, so value is then 0.
  value = GetInt32(bytes);
  return ok;
}

// ---- Requests ----

bool CMertle::GetStatus(int32_t& status) {
  Exchange exchange(*this);
  status = 0;
  if (!exchange.SendInt32(protocol::kGetStatus)) return false;
  return exchange.ReceiveInt32(status);
}

// Returns 0 on failure, which cannot be told apart from a real status of 0.
int32_t CMertle::GetStatus() {
  int32_t status = 0;
  GetStatus(status);
  return status;
}

// 0 selects 0 dB, 1 selects +20 dB and any other value selects -20 dB, for each channel. The two
// codes are ORed into one word.
int32_t CMertle::GainValue(int a, int b) {
  int32_t value = a == 0 ? protocol::kGain1ZeroDb : a == 1 ? protocol::kGain1Plus20Db
                                                           : protocol::kGain1Minus20Db;
  value |= b == 0 ? protocol::kGain2ZeroDb : b == 1 ? protocol::kGain2Plus20Db
                                                    : protocol::kGain2Minus20Db;
  return value;
}

// No reply is read: success only means all eight bytes were sent.
bool CMertle::SetGain(int a, int b) {
  uint8_t request[8];
  PutInt32(request, protocol::kSetGain);
  PutInt32(request + 4, GainValue(a, b));
  Exchange exchange(*this);
  return exchange.SendAll(request, sizeof request);
}

// With fourInputValuesOnly set, any other value is dropped and reported as success without
// touching the connection.
bool CMertle::SetInput(int32_t value) {
  if (options_.fourInputValuesOnly && value != protocol::kInput0880 &&
      value != protocol::kInput0890 && value != protocol::kInput0980 &&
      value != protocol::kInput0990) {
    return true;
  }
  uint8_t request[8];
  PutInt32(request, protocol::kSetInput);
  PutInt32(request + 4, value);
  Exchange exchange(*this);
  return exchange.SendAll(request, sizeof request);
}

bool CMertle::SetChannels(int32_t channel1, int32_t channel2) {
  // The exchange is built before the new values are stored, so a reconnection here sends the
  // previous selection first; the new one follows below.
  Exchange exchange(*this);
  // Remembered even if the request fails: the reconnection after the failure
  // restores it.
  channel1_ = channel1;
  channel2_ = channel2;
  channelsSet_ = true;
  if (!exchange.Ready()) return false;
  // Fail makes the destructor close the socket, and the next exchange reconnects and resends the
  // stored selection.
  if (!SendChannelsLocked()) exchange.Fail();
  return !exchange.Failed();
}

// Returns -1 on failure; a genuine reply of -1 looks the same.
int32_t CMertle::ReadFieldRequest(int32_t code) {
  Exchange exchange(*this);
  int32_t value = 0;
  if (!exchange.SendInt32(code) || !exchange.ReceiveInt32(value)) return -1;
  return value;
}

int32_t CMertle::GetGain() { return ReadFieldRequest(protocol::kGetGain); }
int32_t CMertle::GetInput() { return ReadFieldRequest(protocol::kGetInput); }

bool CMertle::GetVersion(std::string& text) {
  text.clear();
  Exchange exchange(*this);
  int32_t length = 0;
  if (!exchange.SendInt32(protocol::kGetVersion) || !exchange.ReceiveInt32(length)) return false;
  // An impossible length leaves the stream position unknown, so the exchange is failed and the
  // socket closed.
  if (length < 0 || length > kMaxVersionReplyBytes) {
    exchange.Fail();
    return false;
  }
  // One extra byte so the terminator at index keep always fits, even when keep is
  // kVersionTextBytes.
  char kept[kVersionTextBytes + 1] = {};
  const int keep = length < kVersionTextBytes ? length : kVersionTextBytes;
  if (!exchange.ReceiveAll(kept, static_cast<size_t>(keep))) return false;
  // Whatever lies beyond 199 bytes is read and dropped, so the stream stays
  // in step with the service.
  char rest[256];
  // With keep 199 and length 600, the 401 extra bytes are drained as 256 and then 145.
  for (int left = length - keep; left > 0;) {
    const int chunk = left < static_cast<int>(sizeof rest) ? left : static_cast<int>(sizeof rest);
    if (!exchange.ReceiveAll(rest, static_cast<size_t>(chunk))) return false;
    left -= chunk;
  }
  kept[keep] = '\0';
  text = kept;  // up to the first NUL
  return true;
}

bool CMertle::GetPage(int32_t page, uint8_t bytes[32]) {
  // Zeroed before sending, so a failed request leaves an all-zero page.
  std::memset(bytes, 0, protocol::kPageBytes);
  uint8_t request[8];
  PutInt32(request, protocol::kGetPage);
  PutInt32(request + 4, page);
  Exchange exchange(*this);
  return exchange.SendAll(request, sizeof request) &&
         exchange.ReceiveAll(bytes, protocol::kPageBytes);
}

// Sent in one call: 8 header bytes followed by the page. No reply is read.
bool CMertle::SetPage(int32_t page, const uint8_t bytes[32]) {
  uint8_t request[8 + protocol::kPageBytes];
  PutInt32(request, protocol::kSetPage);
  PutInt32(request + 4, page);
  std::memcpy(request + 8, bytes, protocol::kPageBytes);
  Exchange exchange(*this);
  return exchange.SendAll(request, sizeof request);
}

bool CMertle::GetSamples(float* channel1, float* channel2, int32_t frames, uint16_t& status) {
  status = 0;
  // A negative frame count clears nothing and asks for no values, but it is still sent to the
  // service.
  const int32_t count = frames > 0 ? frames : 0;
  if (channel1 != nullptr) std::memset(channel1, 0, sizeof(float) * static_cast<size_t>(count));
  if (channel2 != nullptr) std::memset(channel2, 0, sizeof(float) * static_cast<size_t>(count));
  // Rejected after clearing the outputs, so an oversize request returns zeros without using the
  // connection.
  if (frames > protocol::kMaxSamplesPerRequest) return false;

  Exchange exchange(*this);
  uint8_t request[8];
  PutInt32(request, protocol::kGetSamples);
  PutInt32(request + 4, frames);
  uint8_t flags[8];
  if (!exchange.SendAll(request, sizeof request) || !exchange.ReceiveAll(flags, sizeof flags)) {
    return false;
  }
  // The reply says which channels the service will send. Each frame then holds channel 1's value
  // before channel 2's, counting only selected channels.
  const bool selected1 = GetInt32(flags) != 0;
  const bool selected2 = GetInt32(flags + 4) != 0;

  // The block buffer: raw little-endian values of one block, never more than
  // kBlockBufferValues of them.
  uint8_t block[kBlockBufferValues * 4];
  int32_t blockValues = 0;
  int32_t used = 0;
  // Values arrive in blocks, each with its own length prefix k from 1 to kBlockBufferValues. A new
  // block is read only when the current one is used up, so frames may span blocks.
  auto nextValue = [&](float& value) {
    if (used == blockValues) {
      int32_t k = 0;
      if (!exchange.ReceiveInt32(k)) return false;
      if (k <= 0 || k > kBlockBufferValues) {
        exchange.Fail();  // a protocol error: the service never sends such a block
        return false;
      }
      if (!exchange.ReceiveAll(block, static_cast<size_t>(k) * 4)) return false;
      blockValues = k;
      used = 0;
    }
    value = GetFloat32(block + 4 * used++);
    return true;
  };

  // With neither channel selected, no values are expected and only the status word is read.
  for (int32_t i = 0; i < count && (selected1 || selected2); ++i) {
    float value1 = 0.0f;
    float value2 = 0.0f;
    if (selected1 && !nextValue(value1)) return false;
    if (selected2 && !nextValue(value2)) return false;
    if (options_.zeroOutOfRangeFirstValue) {
      float& first = selected1 ? value1 : value2;
      // The negated range test also catches NaN: 1.5 becomes 0, NaN becomes 0, and -0.5 is kept.
      if (!(first >= -1.0f && first <= 1.0f)) first = 0.0f;
    }
    // A null destination still consumes the value, keeping the stream in step.
    if (selected1 && channel1 != nullptr) channel1[i] = value1;
    if (selected2 && channel2 != nullptr) channel2[i] = value2;
  }
  // The last block must end exactly with the last frame; leftover values mean the reply did not
  // match the request.
  if (used != blockValues) {
    exchange.Fail();  // more values than the frames asked for
    return false;
  }
  uint8_t word[2];
  if (!exchange.ReceiveAll(word, sizeof word)) return false;
  status = static_cast<uint16_t>(word[0] | word[1] << 8);
  // After a reconnection the first successful call reports all three changes once, then clears
  // resumed_.
  if (resumed_) {
    status |= protocol::kStatusFramesDropped | protocol::kStatusGainChanged | protocol::kStatusInputChanged;
    resumed_ = false;
  }
  return true;
}

}  // namespace client
