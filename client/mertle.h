// CMertle: the client side of the queue manager's wire protocol, one TCP
// connection and one lock shared by all threads of a client program.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace client {

// How SendAll and ReceiveAll wait for the socket.
enum class WaitMode {
  // At most pollLimit polls of up to pollTimeoutMs each (5 x 100 ms): a reply
  // that has not arrived after about half a second fails the exchange.
  Polling,
  // No limit: waits until every byte went through or the connection failed
  // or was closed.
  Blocking,
};

// The differences between the client programs' use of the library.
struct MertleOptions {
  WaitMode waitMode = WaitMode::Polling;
  // true: SetInput sends only 0x0880, 0x0890, 0x0980 and 0x0990 and quietly
  // drops any other value; false: SetInput sends any value.
  bool fourInputValuesOnly = true;
  // true: GetSamples replaces the first value of each frame (channel 1 when it
  // is selected, else channel 2) by 0 when it lies outside -1.0 .. +1.0.
  bool zeroOutOfRangeFirstValue = false;
  // TCP port on 127.0.0.1; 0 takes RM61_PORT, else 3830.
  int port = 0;
  // Polling mode: polls per SendAll/ReceiveAll call and the wait of each.
  int pollLimit = 5;
  int pollTimeoutMs = 100;
};

// The programs that carry the library, each with its own options.
enum class Program { Spekta, Capto, Levmon, RM61, Ohmra, Delay };
MertleOptions OptionsFor(Program program);

// The port a client connects to: RM61_PORT when it holds a valid port
// number (1..65535), else 3830.
int PortFromEnvironment();

// One connection to the queue manager. Every request method holds the
// connection lock from its first byte sent to the last byte of its reply, so
// threads of one program may call them concurrently.
//
// An exchange that fails part-way (a timeout, a socket error, the service
// closing the connection, a reply that breaks the protocol) leaves the byte
// stream at an unknown place. The connection is then closed, and the next
// request first connects again and restores the channel selection last given
// to SetChannels, so a late reply is never taken for the reply to a later
// request. The new connection starts at the service's newest frame with its
// own record of gain and input, so the first whole Get Samples reply after a
// reconnection carries 0x0100 (frames skipped), 0x0080 and 0x0020 (gain and
// input may have changed): a program never scales levels with a gain it
// missed, nor takes the gap for a continuous stream. The same happens when, at the start of a request, the service
// has closed the connection or bytes are waiting that no request asked for.
// A connection that was never made (Connect not called or refused)
// is not made by requests: they fail until Connect succeeds.
class CMertle {
 public:
  // Room of the block buffer of GetSamples; the service sends at most 200
  // values per block, and a larger count is a protocol error.
  static constexpr int kBlockBufferValues = 512;
  // Longest Get Version reply accepted; the text is cut to 199 bytes.
  static constexpr int kVersionTextBytes = 199;
  static constexpr int kMaxVersionReplyBytes = 65536;

  explicit CMertle(const MertleOptions& options = {});
  ~CMertle();
  CMertle(const CMertle&) = delete;
  CMertle& operator=(const CMertle&) = delete;

  // Connects (again) to 127.0.0.1 on the port of the options; on success the
  // socket is non-blocking with TCP no-delay, and an earlier SetChannels
  // selection is sent again. False if refused (the service is not running).
  bool Connect();
  // Closes the connection; requests then fail until Connect succeeds.
  void Close();
  bool IsConnected();
  // Connections made so far, by Connect or by a request connecting again;
  // a program that keeps settings at the service sends them again when it
  // grows. Any thread.
  uint64_t Connections() const { return connections_.load(); }
  // Makes a request in progress on another thread fail at once (and the
  // connection close; the next request connects again). Safe to call from
  // any thread at any time. Programs that use the blocking wait call it when
  // they stop.
  void Interrupt();

  const MertleOptions& Options() const { return options_; }
  int Port() const { return port_; }

  // Get Status: 1 if the module is connected and initialised, else 0 (also 0
  // when the exchange failed).
  int32_t GetStatus();
  // The same, telling a failed exchange (false) from an absent module.
  bool GetStatus(int32_t& status);

  // Set Gain with channel 1 step a and channel 2 step b: 0 for 0 dB, 1 for
  // +20 dB, any other value for -20 dB. (1, 0) sends 0x0260, (2, 2) sends 0.
  bool SetGain(int a, int b);
  static int32_t GainValue(int a, int b);
  // Set Input; in the four-value mode other values send nothing and return
  // true.
  bool SetInput(int32_t value);
  // Set Channels for this connection; non-zero selects a channel.
  bool SetChannels(int32_t channel1, int32_t channel2);
  // Get Gain / Get Input: the control word's field, -1 if the exchange failed.
  int32_t GetGain();
  int32_t GetInput();
  // Get Version: the module text ("2.4:..." or "No input module connected"),
  // at most 199 bytes, up to its first NUL.
  bool GetVersion(std::string& text);
  // Get page / Set page: 32 bytes; the service serves pages 101 to 119 and
  // answers zeros for others.
  bool GetPage(int32_t page, uint8_t bytes[32]);
  bool SetPage(int32_t page, const uint8_t bytes[32]);

  // Get Samples: frames frames into channel1 and channel2 (frames values
  // each; either may be null). Both buffers are zeroed first; a channel the
  // connection has not selected stays zero. status receives the status word
  // (0 until it arrives). True only if the whole reply was read; on failure
  // the values read so far stay and the rest are zero. frames above 98304 is
  // refused without I/O.
  bool GetSamples(float* channel1, float* channel2, int32_t frames, uint16_t& status);

  // One request/reply exchange of the caller's own, under the connection
  // lock: construct, Send and Receive as the request needs, destroy. If any
  // step failed the connection is closed when the exchange ends.
  class Exchange {
   public:
    explicit Exchange(CMertle& connection);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // False if there is no usable connection (none made, or reconnecting
    // failed); Send and Receive then fail without I/O.
    bool Ready() const { return ready_; }
    bool Failed() const { return failed_; }
    // SendAll: all n bytes, or false. ReceiveAll: zeroes the n bytes, then
    // fills them, or false.
    bool SendAll(const void* bytes, size_t n);
    bool ReceiveAll(void* buffer, size_t n);
    bool SendInt32(int32_t value);
    bool ReceiveInt32(int32_t& value);
    // Marks the exchange failed (for a reply that breaks the protocol).
    void Fail() { failed_ = true; }

   private:
    CMertle& connection_;
    std::unique_lock<std::mutex> lock_;
    bool ready_ = false;
    bool failed_ = false;
  };

 private:
  bool ConnectLocked();
  void CloseLocked();
  bool SendLocked(const void* bytes, size_t n);
  bool ReceiveLocked(void* buffer, size_t n);
  bool SendChannelsLocked();
  int32_t ReadFieldRequest(int32_t code);

  const MertleOptions options_;
  const int port_;
  std::atomic<uint64_t> connections_{0};

  std::mutex lock_;  // the connection lock: one whole exchange at a time
  // Guards fd_ for Interrupt, which runs without the connection lock; fd_ is
  // only changed with both locks held.
  std::mutex fdLock_;
  int fd_ = -1;
  bool wasConnected_ = false;  // Connect succeeded once: reconnect after failures
  bool everConnected_ = false;  // a connection was made before the present one
  bool resumed_ = false;        // a later connection was made: the next reply says so
  bool channelsSet_ = false;
  int32_t channel1_ = 1;
  int32_t channel2_ = 1;
};

}  // namespace client
