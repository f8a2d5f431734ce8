// CJacket61: the jacket on one connection to the queue manager.
#include "client/jacket/jacket.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>

#include "service/protocol.h"

namespace client::jacket {

namespace {

client::MertleOptions ConnectionOptions(JacketProgram program, const JacketOptions& options) {
  client::MertleOptions mertle =
      client::OptionsFor(program == JacketProgram::Spekta ? client::Program::Spekta : client::Program::Capto);
  mertle.port = options.port;
  mertle.pollTimeoutMs = options.pollTimeoutMs;
  // The connection's four-value rule would drop 0x0984 silently; the jacket
  // decides itself which codes it sends.
  mertle.fourInputValuesOnly = false;
  return mertle;
}

// A float sample of -1 .. +1 as an integer of full scale `scale`, truncated
// toward zero after adding one half; out-of-range values are clipped first.
template <typename T>
T ToInteger(float v, float scale) {
  const float clipped = std::clamp(v, -1.0f, 1.0f);
  return static_cast<T>(std::trunc(clipped * scale + 0.5f));
}

// Pause after a failed exchange, so that a service that refuses at once is
// not asked again in a tight loop.
constexpr int kRetryPauseMs = 20;

}  // namespace

CJacket61::CJacket61(JacketProgram program, const JacketOptions& options)
    : program_(program), options_(options), mertle_(ConnectionOptions(program, options)) {}

CJacket61::~CJacket61() { Close(); }

int32_t CJacket61::InputCode(JacketProgram program, int type) {
  switch (type) {
    case 0: return program == JacketProgram::Spekta ? 0x0980 : 0x0984;
    case 1: return program == JacketProgram::Spekta ? 0x0984 : 0x0980;
    case 2: return 0x0990;
    case 3:
    case 4: return 0x0980;
    case 5: return 0x0880;
    case 6: return 0x0890;
    default: return -1;
  }
}

int CJacket61::GainStep(int gainDb) {
  if (gainDb > 0) return 1;
  if (gainDb < 0) return 2;
  return 0;
}

bool CJacket61::WaitUnlessStopped(int ms) {
  std::unique_lock<std::mutex> lock(stateLock_);
  stateChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
  return !stop_;
}

void CJacket61::Start(std::thread& thread, void (CJacket61::*body)()) {
  handshake_.Reset();
  started_ = false;
  thread = std::thread(body, this);
  handshake_.Wait(-1);
}

bool CJacket61::Open() {
  Close();
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    stop_ = false;
    streaming_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(configLock_);
    gainA_ = 0;
    inputType_ = 0;
    use24Bit_ = false;
    channelA_ = false;
    channelB_ = false;
    threshold_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(setupLock_);
    gainGiven_ = false;
    inputCode_ = -1;
    discardFrames_ = 0;
  }
  if (!mertle_.Connect()) {
    Close();
    return false;
  }
  setupConnection_ = mertle_.Connections();
  blockReady_.Reset();
  try {
    Start(status_, &CJacket61::StatusMain);
    if (started_) Start(reader_, &CJacket61::ReaderMain);
  } catch (const std::system_error&) {
    started_ = false;
  }
  if (started_) return true;
  Close();
  return false;
}

void CJacket61::Close() {
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    stop_ = true;
  }
  stateChanged_.notify_all();
  fifo_.Wake();
  // However long an exchange would take, the interrupt ends it now, so both
  // threads are joined before anything they use goes away.
  mertle_.Interrupt();
  if (reader_.joinable()) reader_.join();
  if (status_.joinable()) status_.join();
  SetStreaming(false, false, false, 0, 0);
  mertle_.Close();
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    presentEvent_ = false;
  }
  present_ = false;
}

void CJacket61::SetGain(int gainA, int gainB) {
  if (gainB == INT_MIN) gainB = gainA;
  gainA_ = gainA > 0 ? 20 : gainA < 0 ? -20 : 0;
  gainB_ = gainB > 0 ? 20 : gainB < 0 ? -20 : 0;
  std::lock_guard<std::mutex> lock(setupLock_);
  gainGiven_ = true;
  gainStepA_ = GainStep(gainA_);
  gainStepB_ = GainStep(gainB_);
  mertle_.SetGain(gainStepA_, gainStepB_);
}

void CJacket61::SetInput(int type, uint8_t tag) {
  const int32_t code = InputCode(program_, type);
  if (code < 0) return;
  if (code != 0x0984 || options_.sendInput0984) {
    std::lock_guard<std::mutex> lock(setupLock_);
    inputCode_ = code;
    mertle_.SetInput(code);
  }
  inputType_ = type;
  inputTag_ = tag;
}

void CJacket61::SetStreaming(bool use24Bit, bool channelA, bool channelB, int threshold, int wideSamples) {
  if (program_ == JacketProgram::Spekta) channelB = false;
  {
    std::lock_guard<std::mutex> lock(configLock_);
    use24Bit_ = use24Bit;
    channelA_ = channelA;
    channelB_ = channelB;
    threshold_ = threshold;
    wideSamples_ = wideSamples;
    fifo_.Configure(use24Bit, channelA, channelB, threshold, &blockReady_, wideSamples);
    mertle_.SetChannels(channelA ? 1 : 0, channelB ? 1 : 0);
  }
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    streaming_ = channelA || channelB;
  }
  stateChanged_.notify_all();
}

int CJacket61::Read(void* bufferA, void* bufferB, int bytes) {
  return fifo_.Read(bufferA, bufferB, bytes, -1, &stop_);
}

bool CJacket61::GetBuildTag(std::string& text) {
  text = kBuildTag;
  return true;
}

bool CJacket61::GetDriverInfo(DriverInfo& record) {
  record.fill(0);
  const uint32_t version = 0x10006;
  const uint32_t build = 0x20F0000;
  for (int i = 0; i < 4; ++i) {
    record[8 + i] = static_cast<uint8_t>(version >> (8 * i));
    record[12 + i] = static_cast<uint8_t>(build >> (8 * i));
  }
  return true;
}

bool CJacket61::ReadPage(int page, uint8_t data[32]) { return mertle_.GetPage(page, data); }

bool CJacket61::WritePage(int page, const uint8_t data[32]) {
  if (program_ != JacketProgram::Spekta) return false;
  return mertle_.SetPage(page, data);
}

bool CJacket61::GetVersionString(std::string& text) { return mertle_.GetVersion(text); }

void CJacket61::StatusMain() {
  pthread_setname_np(pthread_self(), "jacket-status");
  bool first = true;
  do {
    const bool present = mertle_.GetStatus() != 0;
    // An exchange cut short by Close says nothing about the module.
    if (stop_) break;
    if (present != present_.load()) {
      present_ = present;
      NotifyPresence(present);
    }
    {
      std::lock_guard<std::mutex> lock(stateLock_);
      presentEvent_ = present;
    }
    stateChanged_.notify_all();
    if (first) {
      first = false;
      started_ = true;
      handshake_.Set();
    }
  } while (WaitUnlessStopped(options_.statusPollMs));
  if (first) handshake_.Set();  // stopped before the first poll ended
}

bool CJacket61::ResendSetupIfReconnected() {
  std::lock_guard<std::mutex> lock(setupLock_);
  if (mertle_.Connections() == setupConnection_) return false;
  // Taken first: a request below that connects again makes it differ, and
  // the settings go once more.
  setupConnection_ = mertle_.Connections();
  if (gainGiven_) mertle_.SetGain(gainStepA_, gainStepB_);
  if (inputCode_ >= 0) mertle_.SetInput(inputCode_);
  resent_.fetch_add(1);
  discardFrames_ = kFramesDiscardedAfterSetup;
  gaps_.fetch_add(1);
  return true;
}

void CJacket61::ReaderMain() {
  pthread_setname_np(pthread_self(), "jacket-reader");
  started_ = true;
  handshake_.Set();
  while (!stop_) {
    try {
      ReaderPass();
    } catch (const std::exception&) {
      // One bad pass does not end the stream.
    }
  }
}

void CJacket61::ReaderPass() {
  {
    std::unique_lock<std::mutex> lock(stateLock_);
    if (!stateChanged_.wait_for(lock, std::chrono::milliseconds(options_.readerWaitMs),
                                [this] { return stop_.load() || (streaming_ && presentEvent_); })) {
      return;
    }
  }
  if (stop_) return;
  ResendSetupIfReconnected();
  uint16_t status = 0;
  if (!mertle_.GetSamples(floatA_.data(), floatB_.data(), kFramesPerExchange, status)) {
    WaitUnlessStopped(kRetryPauseMs);
    return;
  }
  // A break in the stream: frames the service dropped for this client, the
  // module re-initialised, or the module's own buffer wrapped (frames lost
  // before the service saw them).
  constexpr uint16_t kBreakBits =
      protocol::kStatusFramesDropped | protocol::kStatusReinitialised | protocol::kStatusBufferWrap;
  if ((status & kBreakBits) != 0) gaps_.fetch_add(1);
  // Frames that came before the settings were in force again are not
  // passed on: a level measured on them would be off by the gain.
  if (ResendSetupIfReconnected()) return;
  if (discardFrames_ > 0) {
    discardFrames_ -= kFramesPerExchange;
    return;
  }
  std::lock_guard<std::mutex> lock(configLock_);
  if (!channelA_ && !channelB_) return;
  if (use24Bit_) {
    for (int i = 0; i < kFramesPerExchange; ++i) {
      wordsA_[i] = ToInteger<int32_t>(floatA_[i], 8388607.0f);
      wordsB_[i] = ToInteger<int32_t>(floatB_[i], 8388607.0f);
    }
    fifo_.Push(wordsA_.data(), wordsB_.data(), kFramesPerExchange * 4);
  } else if (wideSamples_ != 0) {
    // 4-byte samples asked for without 24 bits: 16-bit values in 32 bits.
    for (int i = 0; i < kFramesPerExchange; ++i) {
      wordsA_[i] = ToInteger<int16_t>(floatA_[i], 32767.0f);
      wordsB_[i] = ToInteger<int16_t>(floatB_[i], 32767.0f);
    }
    fifo_.Push(wordsA_.data(), wordsB_.data(), kFramesPerExchange * 4);
  } else {
    for (int i = 0; i < kFramesPerExchange; ++i) {
      shortsA_[i] = ToInteger<int16_t>(floatA_[i], 32767.0f);
      shortsB_[i] = ToInteger<int16_t>(floatB_[i], 32767.0f);
    }
    fifo_.Push(shortsA_.data(), shortsB_.data(), kFramesPerExchange * 2);
  }
}

}  // namespace client::jacket
