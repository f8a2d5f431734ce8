// RM61's signal generator: one buffer of 16-bit mono samples at 44100 Hz
// played in an endless loop on the suite's sound output; tones made
// periodic in the buffer, noise refreshed from pre-computed tables by a
// feeder thread; the polarity ramp and the RT60 excitation.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/soundout/sound_out.h"

namespace apps::rm61 {

constexpr int kGeneratorRateHz = 44100;
constexpr size_t kGeneratorBuffer = 4096;  // B outside the RT60 capture screen
constexpr int kNoiseTables = 16;
constexpr const char* kGeneratorBadBuffer = "Bad Wave Buffer in Generator";
constexpr const char* kGeneratorBadBufferCaption = "Error";
constexpr const char* kGeneratorThreadError = "Error Creating Generator Thread";
constexpr const char* kGeneratorThreadErrorCaption = "Error!";
constexpr const char* kWavePlaybackError = "There was an error starting/stopping Wave Playback";
constexpr const char* kWavePlaybackErrorCaption = "Warning";

enum class SignalKind { Sine, Square, Triangle, White, Pink, Pulse };

// The C library's rand() as the tables were made with: 0 .. 32767.
class TableRandom {
 public:
  explicit TableRandom(uint32_t seed = 1) : state_(seed) {}
  void Seed(uint32_t seed) { state_ = seed; }
  int Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
  }

 private:
  uint32_t state_;
};

// Tone frequency made periodic in 4096 samples: k = max(1, (int)(f 4096 /
// 44100)), f = k 44100 / 4096 (multiples of 10.7666 Hz).
double RoundToneFrequency(double frequencyHz);
// Slider position of a frequency: (int)(f 2 / 44100 100), within 1 .. 100.
int SliderPosition(double frequencyHz);
// Frequency of a slider position (1 .. 100): free, pos 44100 / 200 rounded
// as above; with "1/6 Octave", the nominal sixth-octave frequency
// (20 .. 20000 Hz, 61 of them) the position picks.
double SliderFrequency(int position, bool sixthOctave);
// Level shown: (int)(20 log10(level + 0.001) - 0.5) dB.
int LevelDb(double level);
// "%d Hz %ddB", "White Noise %ddB", "Pink Noise %ddB", "Pulse %ddB".
std::string DisplayLine(SignalKind kind, double frequencyHz, double level);
// Value to 16 bits by truncation, held within -32768 .. 32767.
int16_t ToPcm16(double value);

// The 16 pink and 16 white tables of 4096 samples, made once from seed
// (the millisecond tick count) at the level then in force.
struct NoiseTables {
  std::array<std::vector<int16_t>, kNoiseTables> pink;
  std::array<std::vector<int16_t>, kNoiseTables> white;
};
NoiseTables MakeNoiseTables(uint32_t seed, double level = 1.0);
// One pink table: the six-pole pink filter on uniform noise of +-0.05.
std::vector<int16_t> MakePinkTable(uint32_t seed, double level);

// Synthesises count samples of a tone, the pulse or (from the tables, a
// random table per 4096 samples) noise into out.
void Synthesise(SignalKind kind, double frequencyHz, double level, const NoiseTables& tables,
                TableRandom& random, int16_t* out, size_t count);

class Generator {
 public:
  // device: where the sound output plays (null: RM61_SOUND). seed: of
  // the noise tables and the random choices.
  explicit Generator(ui::soundout::CSoundOut::DeviceFactory device = nullptr, uint32_t seed = 1);
  ~Generator();
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;

  // Messages with their captions go here ("Bad Wave Buffer in Generator",
  // the sound output's errors); the window shows them.
  using ErrorSink = ui::soundout::CSoundOut::ErrorSink;
  void SetErrorSink(ErrorSink sink);

  // The buffer size: 4096, or the RT60 capture size N while that screen is
  // open (which also stops the noise refresh). Stops a playing signal.
  bool SetBufferSize(size_t samples);
  void SetRt60ScreenOpen(bool open, size_t captureSamples);

  void SetKind(SignalKind kind) { kind_ = kind; }
  SignalKind Kind() const { return kind_.load(); }
  // Level 0.0 .. 1.0; Up/Down step by 0.1.
  void SetLevel(double level);
  void LevelUp() { SetLevel(level_ + 0.1); }
  void LevelDown() { SetLevel(level_ - 0.1); }
  double Level() const { return level_; }
  void SetFrequency(double frequencyHz) { frequencyHz_ = frequencyHz; }
  double Frequency() const { return frequencyHz_; }
  // On entering the generator: the frequency made periodic in 4096.
  void Enter() { frequencyHz_ = RoundToneFrequency(frequencyHz_); }
  // The polarity test signal: a triangle at 44100 / 4096 Hz.
  void SelectPolarityRamp();
  std::string Line() const { return DisplayLine(kind_, frequencyHz_, level_); }

  // Sets the output volume, synthesises the buffer, starts the feeder the
  // first time and wakes it. False (and the message) without a buffer.
  bool Fill();
  // Play: the prepared buffer on the sound output, from its start; stop.
  bool Play();
  void Stop();
  bool Playing() const { return playing_.load(); }
  // "Generator On"/"Generator Off" and the like follow Playing().
  const char* Caption(const char* on, const char* off) const { return Playing() ? on : off; }

  // A copy of the play buffer (for the waveform drawing and tests).
  std::vector<int16_t> Buffer() const;
  double Volume() const { return volume_.load(); }
  // How many tables the feeder has copied (tests).
  long Refreshes() const { return refreshes_.load(); }
  const NoiseTables& Tables() const { return tables_; }

 private:
  static void FillCallback(ui::soundout::CBuffer* buffer, void* self);
  void Feed();

  ui::soundout::CSoundOut out_;
  NoiseTables tables_;
  std::atomic<SignalKind> kind_{SignalKind::Sine};
  double level_ = 1.0;
  double frequencyHz_ = 1000.0;
  std::atomic<double> volume_{1.0};
  ErrorSink errorSink_;

  mutable std::mutex bufferMutex_;  // the play buffer, its position, random_
  std::vector<int16_t> buffer_;
  size_t position_ = 0;
  TableRandom random_;

  std::mutex feederMutex_;
  std::condition_variable feederWake_;
  bool feederSignalled_ = false;
  bool quit_ = false;
  std::atomic<bool> rt60Open_{false};
  std::atomic<bool> refreshNoise_{false};
  std::atomic<bool> playing_{false};
  std::atomic<long> refreshes_{0};
  std::thread feeder_;
};

// "Play Test Wave" / "Play Test Loop": a WAV file on the same sound output,
// once or in a loop.
class WavePlayer {
 public:
  explicit WavePlayer(ui::soundout::CSoundOut::DeviceFactory device = nullptr);
  ~WavePlayer();
  // Reads the file (8000 .. 192000 Hz, mono or stereo) and plays it; false
  // with "There was an error starting/stopping Wave Playback" and why.
  bool Play(const std::string& path, bool loop, std::string& error);
  void Stop();
  bool Playing() const;

 private:
  static void FillCallback(ui::soundout::CBuffer* buffer, void* self);
  ui::soundout::CSoundOut out_;
  std::mutex mutex_;
  std::vector<int16_t> samples_;  // interleaved
  size_t position_ = 0;
  int channels_ = 1;
  bool loop_ = false;
};

}  // namespace apps::rm61
