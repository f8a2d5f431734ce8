// The signal generator and the test-wave player on the suite's sound output.
#include "apps/rm61/generator/generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numbers>

#include "apps/rm61/display_bands.h"
#include "measure/wavfile.h"

namespace apps::rm61 {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr size_t kOutputFrames = 1024;  // per sound-output buffer, 23 ms

}  // namespace

double RoundToneFrequency(double frequencyHz) {
  const int k = std::max(1, static_cast<int>(frequencyHz * kGeneratorBuffer / kGeneratorRateHz));
  return k * static_cast<double>(kGeneratorRateHz) / kGeneratorBuffer;
}

int SliderPosition(double frequencyHz) {
  return std::clamp(static_cast<int>(frequencyHz * 2.0 / kGeneratorRateHz * 100.0), 1, 100);
}

double SliderFrequency(int position, bool sixthOctave) {
  position = std::clamp(position, 1, 100);
  if (sixthOctave) {
    const int n = std::clamp((position - 1) * 61 / 100, 0, 60);
    return NominalFrequencyHz(Resolution::Sixth, n);
  }
  return RoundToneFrequency(position * kGeneratorRateHz / 200.0);
}

int LevelDb(double level) { return static_cast<int>(20.0 * std::log10(level + 0.001) - 0.5); }

std::string DisplayLine(SignalKind kind, double frequencyHz, double level) {
  char text[64];
  switch (kind) {
    case SignalKind::White:
      std::snprintf(text, sizeof text, "White Noise %ddB", LevelDb(level));
      break;
    case SignalKind::Pink:
      std::snprintf(text, sizeof text, "Pink Noise %ddB", LevelDb(level));
      break;
    case SignalKind::Pulse:
      std::snprintf(text, sizeof text, "Pulse %ddB", LevelDb(level));
      break;
    default:
      std::snprintf(text, sizeof text, "%d Hz %ddB", static_cast<int>(frequencyHz), LevelDb(level));
  }
  return text;
}

int16_t ToPcm16(double value) {
  // Pink noise peaks beyond 16 bits now and then; it is held at full scale
  // rather than wrapped to the other sign.
  return static_cast<int16_t>(std::clamp(std::trunc(value), -32768.0, 32767.0));
}

std::vector<int16_t> MakePinkTable(uint32_t seed, double level) {
  TableRandom random(seed);
  std::vector<int16_t> table(kGeneratorBuffer);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0;
  for (auto& v : table) {
    const double r = random.Next() * 0.1 / 32767.0 - 0.05;
    b0 = 0.99886 * b0 + 0.0555179 * r;
    b1 = 0.99332 * b1 + 0.0750759 * r;
    b2 = 0.969 * b2 + 0.153852 * r;
    b3 = 0.8665 * b3 + 0.3104856 * r;
    b4 = 0.55 * b4 + 0.5329522 * r;
    b5 = -0.7616 * b5 - 0.016898 * r;
    v = ToPcm16(level * (b0 + b1 + b2 + b3 + b4 + b5 + 0.115926 * r + 0.5362 * r) * 32767.0);
  }
  return table;
}

NoiseTables MakeNoiseTables(uint32_t seed, double level) {
  NoiseTables t;
  TableRandom random;
  for (int i = 0; i < kNoiseTables; ++i) {
    t.pink[static_cast<size_t>(i)] = MakePinkTable(seed, level);
    random.Seed(seed);
    auto& white = t.white[static_cast<size_t>(i)];
    white.resize(kGeneratorBuffer);
    for (auto& v : white) v = ToPcm16((0.5 - random.Next() / 32767.0) * level * 32767.0);
    seed = static_cast<uint32_t>(static_cast<int32_t>(white.back()));
  }
  return t;
}

void Synthesise(SignalKind kind, double frequencyHz, double level, const NoiseTables& tables,
                TableRandom& random, int16_t* out, size_t count) {
  const double w = 2.0 * kPi * frequencyHz / kGeneratorRateHz;
  switch (kind) {
    case SignalKind::Sine: {
      const double phase = random.Next() * kPi / 32767.0;
      for (size_t i = 0; i < count; ++i) out[i] = ToPcm16(std::sin(w * i + phase) * level * 16383.0);
      break;
    }
    case SignalKind::Square:
      for (size_t i = 0; i < count; ++i) {
        out[i] = ToPcm16(std::sin(w * i) >= 0 ? level * 16383.0 : -level * 16383.0);
      }
      break;
    case SignalKind::Triangle: {
      const size_t period = std::max<size_t>(1, static_cast<size_t>(kGeneratorRateHz / frequencyHz));
      for (size_t i = 0; i < count; ++i) {
        out[i] = ToPcm16(level * (32767.0 - static_cast<double>(i % period) * 65536.0 / period) * -0.75);
      }
      break;
    }
    case SignalKind::White:
    case SignalKind::Pink: {
      const auto& set = kind == SignalKind::White ? tables.white : tables.pink;
      for (size_t start = 0; start < count; start += kGeneratorBuffer) {
        const auto& table = set[static_cast<size_t>(random.Next() * kNoiseTables / 32768)];
        std::copy_n(table.begin(), std::min(kGeneratorBuffer, count - start), out + start);
      }
      break;
    }
    case SignalKind::Pulse:
      for (size_t i = 0; i < count; ++i) out[i] = i < 400 ? 32767 : 0;
      break;
  }
}

Generator::Generator(ui::soundout::CSoundOut::DeviceFactory device, uint32_t seed)
    : out_(kOutputFrames, std::move(device)),
      tables_(MakeNoiseTables(seed, 1.0)),
      buffer_(kGeneratorBuffer, 0),
      random_(seed) {
  out_.SetFillCallback(&Generator::FillCallback, this);
  out_.SetErrorSink([this](const std::string& text, const std::string& caption) {
    if (errorSink_) errorSink_(text, caption);
  });
}

Generator::~Generator() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(feederMutex_);
    quit_ = true;
  }
  feederWake_.notify_all();
  if (feeder_.joinable()) feeder_.join();
  out_.WaitClosed(2000);
}

void Generator::SetErrorSink(ErrorSink sink) { errorSink_ = std::move(sink); }

bool Generator::SetBufferSize(size_t samples) {
  Stop();
  std::lock_guard<std::mutex> lock(bufferMutex_);
  position_ = 0;
  try {
    buffer_.assign(samples, 0);
  } catch (const std::bad_alloc&) {
    buffer_.clear();
  }
  return !buffer_.empty();
}

void Generator::SetRt60ScreenOpen(bool open, size_t captureSamples) {
  rt60Open_ = open;
  SetBufferSize(open ? captureSamples : kGeneratorBuffer);
}

void Generator::SetLevel(double level) {
  level_ = std::clamp(std::round(level * 10.0) / 10.0, 0.0, 1.0);
}

void Generator::SelectPolarityRamp() {
  kind_ = SignalKind::Triangle;
  frequencyHz_ = static_cast<double>(kGeneratorRateHz) / kGeneratorBuffer;
}

bool Generator::Fill() {
  const bool noise = kind_ == SignalKind::White || kind_ == SignalKind::Pink;
  // The tables hold full level; tones and the pulse carry the level in
  // their samples, so the output gain applies it to noise only and every
  // signal sounds at the level shown.
  volume_ = noise ? level_ : 1.0;
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    if (buffer_.empty()) {
      if (errorSink_) errorSink_(kGeneratorBadBuffer, kGeneratorBadBufferCaption);
      return false;
    }
    Synthesise(kind_, frequencyHz_, level_, tables_, random_, buffer_.data(), buffer_.size());
  }
  refreshNoise_ = noise;
  if (!feeder_.joinable()) {
    try {
      feeder_ = std::thread(&Generator::Feed, this);
    } catch (const std::system_error&) {
      if (errorSink_) errorSink_(kGeneratorThreadError, kGeneratorThreadErrorCaption);
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(feederMutex_);
    feederSignalled_ = true;
  }
  feederWake_.notify_all();
  return true;
}

bool Generator::Play() {
  if (playing_) Stop();
  if (!out_.WaitClosed(2000)) return false;
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    position_ = 0;
  }
  const ui::soundout::WaveFormat format = ui::soundout::PcmFormat(kGeneratorRateHz, 1);
  playing_ = true;  // the first buffers are filled inside Start
  if (!out_.Start(&format)) playing_ = false;
  return playing_;
}

void Generator::Stop() {
  playing_ = false;
  out_.Stop();
}

std::vector<int16_t> Generator::Buffer() const {
  std::lock_guard<std::mutex> lock(bufferMutex_);
  return buffer_;
}

void Generator::FillCallback(ui::soundout::CBuffer* buffer, void* self) {
  auto* g = static_cast<Generator*>(self);
  if (!g->playing_) {
    buffer->length = 0;
    return;
  }
  const size_t frames = buffer->length / 2;
  const double volume = g->volume_.load();
  std::lock_guard<std::mutex> lock(g->bufferMutex_);
  if (g->buffer_.empty()) {
    buffer->length = 0;
    return;
  }
  for (size_t i = 0; i < frames; ++i) {
    const int16_t v = ToPcm16(g->buffer_[g->position_] * volume);
    std::memcpy(buffer->data + 2 * i, &v, 2);
    if (++g->position_ >= g->buffer_.size()) g->position_ = 0;
  }
}

void Generator::Feed() {
  std::unique_lock<std::mutex> lock(feederMutex_);
  while (!quit_) {
    const bool refresh = playing_ && refreshNoise_ && !rt60Open_;
    if (refresh) {
      // A fresh table every 20 ms keeps the 93 ms loop from being heard.
      feederWake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return quit_ || feederSignalled_; });
      feederSignalled_ = false;
      if (quit_) break;
      lock.unlock();
      {
        // Asked again under the buffer's lock: a stop, another signal or
        // the RT60 screen that came meanwhile leaves the buffer alone.
        std::lock_guard<std::mutex> bufferLock(bufferMutex_);
        const SignalKind kind = kind_.load();
        if (playing_ && refreshNoise_ && !rt60Open_ && (kind == SignalKind::White || kind == SignalKind::Pink)) {
          const auto& set = kind == SignalKind::White ? tables_.white : tables_.pink;
          const auto& table = set[static_cast<size_t>(random_.Next() * kNoiseTables / 32768)];
          std::copy_n(table.begin(), std::min(buffer_.size(), table.size()), buffer_.begin());
          ++refreshes_;
        }
      }
      lock.lock();
    } else {
      feederWake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return quit_ || feederSignalled_; });
      feederSignalled_ = false;
    }
  }
}

WavePlayer::WavePlayer(ui::soundout::CSoundOut::DeviceFactory device)
    : out_(kOutputFrames, std::move(device)) {
  out_.SetFillCallback(&WavePlayer::FillCallback, this);
  out_.SetErrorSink([](const std::string&, const std::string&) {});
}

WavePlayer::~WavePlayer() {
  Stop();
  out_.WaitClosed(2000);
}

bool WavePlayer::Play(const std::string& path, bool loop, std::string& error) {
  Stop();
  out_.WaitClosed(2000);
  measure::WavInfo info;
  std::vector<float> frames;
  std::string why;
  if (!measure::ReadWholeWav(path, info, frames, why)) {
    error = std::string(kWavePlaybackError) + "\n" + why;
    return false;
  }
  if (info.channels < 1 || info.channels > 2 || info.sampleRateHz < 8000 || info.sampleRateHz > 192000 ||
      frames.empty()) {
    error = std::string(kWavePlaybackError) + "\n" + path + ": mono or stereo at 8000 .. 192000 Hz is needed";
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.resize(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) samples_[i] = ToPcm16(std::round(frames[i] * 32767.0));
    position_ = 0;
    channels_ = info.channels;
    loop_ = loop;
  }
  const auto format = ui::soundout::PcmFormat(static_cast<uint32_t>(info.sampleRateHz),
                                              static_cast<uint16_t>(info.channels));
  if (!out_.Start(&format)) {
    error = std::string(kWavePlaybackError) + "\nthe sound output could not start";
    return false;
  }
  return true;
}

void WavePlayer::Stop() { out_.Stop(); }

bool WavePlayer::Playing() const { return out_.Playing(); }

void WavePlayer::FillCallback(ui::soundout::CBuffer* buffer, void* self) {
  auto* p = static_cast<WavePlayer*>(self);
  std::lock_guard<std::mutex> lock(p->mutex_);
  const size_t want = buffer->length / 2;
  size_t written = 0;
  while (written < want) {
    if (p->position_ >= p->samples_.size()) {
      if (!p->loop_) break;
      p->position_ = 0;
    }
    const size_t take = std::min(want - written, p->samples_.size() - p->position_);
    std::memcpy(buffer->data + 2 * written, p->samples_.data() + p->position_, 2 * take);
    written += take;
    p->position_ += take;
  }
  // Whole frames only; 0 ends the playback.
  const size_t frameSamples = static_cast<size_t>(p->channels_);
  buffer->length = written / frameSamples * frameSamples * 2;
}

}  // namespace apps::rm61
