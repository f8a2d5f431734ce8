// The loopback socket of the virtual module: players, rate conversion and the ring.
#include "sim/loopback.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "measure/rate_converter.h"
#include "sim/loopback_protocol.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace sim {

namespace {
constexpr int64_t kFrameNs = 15625;  // one frame at 64000 per second
constexpr size_t kChunkFrames = 512;
// Output frames of silence, beyond what its converter holds back, fed
// through a player's converter after its last frame, so that the filter's
// tail sounds before the player goes.
constexpr int64_t kTailFrames = 1024;

void Put(std::vector<char>& out, uint32_t kind, int64_t a, int64_t b = 0) {
  loopback::Message m{kind, 0, a, b};
  const char* p = reinterpret_cast<const char*>(&m);
  out.insert(out.end(), p, p + sizeof m);
}

// Sends all of out on a non-blocking socket; a player that does not read
// its messages loses them (it only needs the latest).
void SendAll(int fd, std::vector<char>& out) {
  size_t sent = 0;
  while (sent < out.size()) {
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  out.clear();
}
}  // namespace

struct Loopback::Player {
  int fd = -1;
  // Hello.
  loopback::Hello hello{};
  size_t helloBytes = 0;
  bool accepted = false;
  bool gone = false;  // the player closed its end
  bool refuse = false;
  int channels = 0;
  double ratio = 1.0;  // module frames per stream frame
  // Received frames not yet converted, interleaved 16-bit.
  std::vector<int16_t> fifo;
  size_t fifoHead = 0;  // in frames
  size_t fifoCount = 0;
  uint8_t partial[4] = {};
  size_t partialBytes = 0;
  // Rate converter (always two channels; mono plays on both). Its output
  // frame j is the stream's instant of frame j / ratio since its Reset.
  std::unique_ptr<measure::RateConverter> converter;
  int64_t origin = 0;     // module frame of the converter's output frame 0
  int64_t head = 0;       // module frame of its next output frame
  int64_t fedInput = 0;   // stream-rate frames fed, silence included
  int64_t consumed = 0;   // stream frames fed
  bool anchored = false;  // false: the next stream frame starts a new anchor
  bool hasAnchor = false;
  int64_t anchorStream = 0;
  double anchorFrame = 0;
  int64_t played = 0;
  int64_t playedSent = -1;
  int64_t silentSinceData = 0;  // output frames of silence since the last stream frame
  std::vector<float> in;
  std::vector<float> out;

  ~Player() {
    if (fd >= 0) ::close(fd);
  }
};

Loopback::Loopback() {
  ring_[0].assign(static_cast<size_t>(kRingFrames), 0.0f);
  ring_[1].assign(static_cast<size_t>(kRingFrames), 0.0f);
}

Loopback::~Loopback() { Close(); }

int64_t Loopback::LatencyFrames(int rateHz) {
  // What a player's converter holds back comes on top of the lead.
  const measure::RateConverter converter(rateHz, 2, kFrameRateHz);
  return kLeadFrames + converter.LatencyFrames();
}

bool Loopback::Listen(const std::string& socketPath, std::shared_ptr<Clock> clock,
                      std::string& error) {
  Close();
  sockaddr_un address{};
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
    error = "the loopback socket path \"" + socketPath + "\" is empty or too long";
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("cannot make the loopback socket: ") + std::strerror(errno);
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  // A socket file left by a service that ended without cleaning up: if no
  // one answers on it, it is stale and goes.
  struct stat st {};
  if (::lstat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool inUse = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address),
                                               sizeof address) == 0;
    if (probe >= 0) ::close(probe);
    if (inUse) {
      ::close(fd);
      error = "the loopback socket " + socketPath + " is in use by another virtual module";
      return false;
    }
    ::unlink(socketPath.c_str());
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    error = "cannot listen on " + socketPath + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (::pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot make the loopback's wake pipe: ") + std::strerror(errno);
    ::close(fd);
    ::unlink(socketPath.c_str());
    return false;
  }
  listenFd_ = fd;
  path_ = socketPath;
  clock_ = std::move(clock);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!originSet_) originNs_ = clock_->NowNs();
    hasClock_ = true;
    clearedUpTo_ = std::max(clearedUpTo_, NowFrameLocked());
  }
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Loopback::Close() {
  if (thread_.joinable()) {
    stop_ = true;
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_[1], &c, 1);
    thread_.join();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    players_.clear();
  }
  for (int& fd : wakeFd_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(path_.c_str());
    listenFd_ = -1;
  }
}

int64_t Loopback::NowFrameLocked() const {
  if (!hasClock_ || !clock_) return 0;
  const int64_t ns = clock_->NowNs() - originNs_;
  return ns >= 0 ? ns / kFrameNs : -((-ns + kFrameNs - 1) / kFrameNs);
}

void Loopback::ClearUpToLocked(int64_t frame) {
  if (frame <= clearedUpTo_) return;
  if (frame - clearedUpTo_ >= kRingFrames) {
    std::fill(ring_[0].begin(), ring_[0].end(), 0.0f);
    std::fill(ring_[1].begin(), ring_[1].end(), 0.0f);
  } else {
    for (int64_t f = clearedUpTo_; f < frame; ++f) {
      const size_t i = static_cast<size_t>(f & (kRingFrames - 1));
      ring_[0][i] = 0.0f;
      ring_[1][i] = 0.0f;
    }
  }
  clearedUpTo_ = frame;
}

void Loopback::SetOrigin(int64_t fifoStartNs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (originSet_ && fifoStartNs == originNs_) return;
  originNs_ = fifoStartNs;
  originSet_ = true;
  hasClock_ = clock_ != nullptr;
  std::fill(ring_[0].begin(), ring_[0].end(), 0.0f);
  std::fill(ring_[1].begin(), ring_[1].end(), 0.0f);
  const int64_t now = NowFrameLocked();
  clearedUpTo_ = now;
  for (auto& player : players_) ResetPlayer(*player, now);
}

void Loopback::Read(int channel, int64_t first, float* out, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::vector<float>& ring = ring_[channel == 1 ? 1 : 0];
  const int64_t oldest = std::max<int64_t>(0, clearedUpTo_ - kRingFrames);
  for (size_t i = 0; i < count; ++i) {
    const int64_t f = first + static_cast<int64_t>(i);
    out[i] = (f >= oldest && f < clearedUpTo_) ? ring[static_cast<size_t>(f & (kRingFrames - 1))]
                                               : 0.0f;
  }
}

void Loopback::Mix(int64_t first, const float* left, const float* right, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearUpToLocked(first + static_cast<int64_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>((first + static_cast<int64_t>(i)) & (kRingFrames - 1));
    ring_[0][at] += left[i];
    ring_[1][at] += right[i];
  }
}

int Loopback::Players() {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (auto& p : players_) n += p->accepted ? 1 : 0;
  return n;
}

void Loopback::ResetPlayer(Player& player, int64_t nowFrame) {
  if (player.converter) player.converter->Reset();
  player.origin = player.head = nowFrame + kLeadFrames;
  player.fedInput = 0;
  player.anchored = false;
  player.hasAnchor = false;
}

void Loopback::Accept() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    auto player = std::make_unique<Player>();
    player->fd = fd;
    std::lock_guard<std::mutex> lock(mutex_);
    players_.push_back(std::move(player));
  }
}

// Reads what the player sent; false when the player is to go now.
bool Loopback::Service(Player& p, std::vector<char>& out) {
  if (!p.accepted) {
    const ssize_t n = ::recv(p.fd, reinterpret_cast<char*>(&p.hello) + p.helloBytes,
                             sizeof p.hello - p.helloBytes, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    if (n < 0) return true;
    p.helloBytes += static_cast<size_t>(n);
    if (p.helloBytes < sizeof p.hello) return true;
    std::string why;
    const loopback::Hello& h = p.hello;
    if (std::memcmp(h.magic, loopback::kMagic, sizeof h.magic) != 0) {
      why = "this is no player of the RM61 suite (the greeting is wrong)";
    } else if (h.bits != 16) {
      why = "the loopback takes 16-bit samples, not " + std::to_string(h.bits) + "-bit";
    } else if (h.channels < 1 || h.channels > 2) {
      why = "the loopback takes 1 or 2 channels, not " + std::to_string(h.channels);
    } else if (h.rateHz < static_cast<uint32_t>(loopback::kMinRateHz) ||
               h.rateHz > static_cast<uint32_t>(loopback::kMaxRateHz)) {
      why = "the loopback takes 8000 to 192000 frames per second, not " + std::to_string(h.rateHz);
    } else if (Players() >= kMaxPlayers) {
      why = "the loopback mixes at most 16 players at once";
    }
    if (!why.empty()) {
      Put(out, loopback::kRefused, static_cast<int64_t>(why.size()));
      out.insert(out.end(), why.begin(), why.end());
      refused_.fetch_add(1);
      SendAll(p.fd, out);
      ::shutdown(p.fd, SHUT_WR);
      return false;
    }
    // Made outside the lock: the converter designs its filter.
    auto converter = std::make_unique<measure::RateConverter>(static_cast<int>(h.rateHz), 2, kFrameRateHz);
    if (!converter->Ok()) return false;
    const int64_t latency = kLeadFrames + converter->LatencyFrames();
    std::lock_guard<std::mutex> lock(mutex_);
    p.out.assign(converter->MaxOutputFrames(kChunkFrames) * 2, 0.0f);
    p.converter = std::move(converter);
    p.channels = h.channels;
    p.ratio = static_cast<double>(kFrameRateHz) / h.rateHz;
    p.fifo.assign(static_cast<size_t>(h.rateHz) * static_cast<size_t>(h.channels), 0);  // 1 s
    p.in.assign(kChunkFrames * 2, 0.0f);
    ResetPlayer(p, NowFrameLocked());
    p.accepted = true;
    Put(out, loopback::kAccepted, latency);
    return true;
  }
  if (p.gone) return true;
  // As many whole frames as the FIFO has room for; the rest waits in the
  // socket, which holds the player back.
  const size_t frameBytes = 2 * static_cast<size_t>(p.channels);
  const size_t capacity = p.fifo.size() / static_cast<size_t>(p.channels);
  uint8_t buffer[8192];
  for (;;) {
    size_t room = (capacity - p.fifoCount) * frameBytes;
    if (room <= p.partialBytes) return true;
    room = std::min(room - p.partialBytes, sizeof buffer);
    const ssize_t n = ::recv(p.fd, buffer, room, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      p.gone = true;  // what arrived still plays; a part frame is dropped
      return true;
    }
    if (n < 0) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    for (ssize_t i = 0; i < n; ++i) {
      p.partial[p.partialBytes++] = buffer[i];
      if (p.partialBytes < frameBytes) continue;
      size_t at = ((p.fifoHead + p.fifoCount) % capacity) * static_cast<size_t>(p.channels);
      for (int c = 0; c < p.channels; ++c) {
        p.fifo[at + static_cast<size_t>(c)] =
            static_cast<int16_t>(p.partial[2 * c] | (p.partial[2 * c + 1] << 8));
      }
      ++p.fifoCount;
      p.partialBytes = 0;
    }
  }
}

// Converts the player's frames (or silence when it has none) until its
// output reaches target, adding them into the ring. The converter takes
// every frame given, so output may run up to a chunk past target.
void Loopback::Advance(Player& p, int64_t target, std::vector<char>& out) {
  const size_t capacity = p.fifo.size() / static_cast<size_t>(p.channels);
  measure::RateConverter& converter = *p.converter;
  const int64_t rateHz = converter.InputRateHz();
  while (p.head < target) {
    const bool silent = p.fifoCount == 0;
    size_t inFrames = 0;
    if (silent) {
      // Only as much silence as the output needs, so that frames arriving
      // next are not pushed back: the converter's output count is exact.
      const int64_t dueOut = target - p.origin + converter.LatencyFrames();
      const int64_t needIn = (dueOut * rateHz + kFrameRateHz - 1) / kFrameRateHz - converter.InputFrames();
      inFrames = static_cast<size_t>(std::clamp<int64_t>(needIn, 1, static_cast<int64_t>(kChunkFrames)));
      std::fill(p.in.begin(), p.in.begin() + static_cast<ptrdiff_t>(2 * inFrames), 0.0f);
    } else {
      if (!p.anchored) {
        p.anchored = true;
        p.hasAnchor = true;
        p.anchorStream = p.consumed;
        p.anchorFrame = static_cast<double>(p.origin) + static_cast<double>(p.fedInput) * p.ratio;
        Put(out, loopback::kAnchor, p.anchorStream, std::llround(p.anchorFrame * 65536.0));
      }
      inFrames = std::min({kChunkFrames, p.fifoCount, capacity - p.fifoHead});
      const int16_t* src = p.fifo.data() + p.fifoHead * static_cast<size_t>(p.channels);
      for (size_t i = 0; i < inFrames; ++i) {
        const float l = src[i * static_cast<size_t>(p.channels)] / 32768.0f;
        const float r = p.channels == 2 ? src[2 * i + 1] / 32768.0f : l;
        p.in[2 * i] = l;
        p.in[2 * i + 1] = r;
      }
    }
    const int64_t gen = static_cast<int64_t>(converter.Process(p.in.data(), inFrames, p.out.data()));
    p.fedInput += static_cast<int64_t>(inFrames);
    if (silent) {
      p.silentSinceData += gen;
      p.anchored = false;
    } else {
      p.fifoHead = (p.fifoHead + inFrames) % capacity;
      p.fifoCount -= inFrames;
      p.consumed += static_cast<int64_t>(inFrames);
      p.silentSinceData = 0;
    }
    ClearUpToLocked(p.head + gen);
    for (int64_t i = 0; i < gen; ++i) {
      const size_t at = static_cast<size_t>((p.head + i) & (kRingFrames - 1));
      ring_[0][at] += p.out[2 * static_cast<size_t>(i)];
      ring_[1][at] += p.out[2 * static_cast<size_t>(i) + 1];
    }
    p.head += gen;
  }
}

void Loopback::Run() {
#if defined(__SSE__)
  // Flush-to-zero and denormals-are-zero: the converters' filters decay
  // into silence after every player, which must not slow them down.
  _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
  // Kept across turns, so that a steady state allocates nothing.
  std::vector<pollfd> fds;
  std::vector<char> out;
  std::vector<Player*> order;
  std::vector<Player*> remove;
  while (!stop_) {
    fds.clear();
    order.clear();
    remove.clear();
    fds.push_back({wakeFd_[0], POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& p : players_) {
        fds.push_back({p->fd, static_cast<short>(p->gone ? 0 : POLLIN), 0});
        order.push_back(p.get());
      }
    }
    // Wakes at least every millisecond: the players' output must stay a
    // lead ahead of the module's clock.
    ::poll(fds.data(), fds.size(), 1);
    if (fds[1].revents & POLLIN) Accept();
    for (size_t i = 0; i < order.size(); ++i) {
      Player& p = *order[i];
      if (!Service(p, out)) remove.push_back(&p);
      if (!out.empty()) SendAll(p.fd, out);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!remove.empty()) {
      std::erase_if(players_, [&](const std::unique_ptr<Player>& p) {
        return std::find(remove.begin(), remove.end(), p.get()) != remove.end();
      });
    }
    const int64_t now = NowFrameLocked();
    for (auto& pp : players_) {
      Player& p = *pp;
      if (!p.accepted) continue;
      // A player far behind (the thread was held up, or the module
      // restarted sampling) starts again a lead ahead.
      if (p.head < now) ResetPlayer(p, now);
      Advance(p, now + kLeadFrames, out);
      if (p.hasAnchor) {
        // Frames of the last stretch sound as the clock reaches them; those
        // before it have all sounded.
        const double played = p.anchorStream + std::floor((now - p.anchorFrame) / p.ratio) + 1;
        p.played = std::clamp<int64_t>(static_cast<int64_t>(played), p.played, p.consumed);
      } else {
        p.played = p.consumed;
      }
      if (p.played != p.playedSent) {
        Put(out, loopback::kPlayed, p.played);
        p.playedSent = p.played;
      }
      if (!out.empty()) SendAll(p.fd, out);
    }
    ClearUpToLocked(now + kLeadFrames);
    std::erase_if(players_, [](const std::unique_ptr<Player>& p) {
      return p->gone && p->fifoCount == 0 &&
             p->silentSinceData >= kTailFrames + (p->converter ? p->converter->LatencyFrames() : 0);
    });
  }
}

std::shared_ptr<Loopback> SharedLoopback() {
  static std::shared_ptr<Loopback> loopback = std::make_shared<Loopback>();
  return loopback;
}

}  // namespace sim
