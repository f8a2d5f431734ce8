// The delay finder's arithmetic, free of threads and devices: the pulse it
// plays, the rectified histories it records, the half-peak onsets, the delay
// and the three result lines, and a second method by cross-correlation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace apps::delay {

constexpr int kInputRateHz = 64000;            // module frames per second
constexpr int kOutputRateHz = 44100;           // frames per second played
constexpr size_t kOutputBufferFrames = 2000;   // frames per sound-output buffer
constexpr int kHistorySamples = 64000;         // one second of each channel
constexpr int kSearchLast = 44099;             // last history index searched
constexpr int kBlockFrames = 6400;             // frames per Get Samples
constexpr int kPulseFrames = 64;
constexpr int32_t kInputValue = 0x0980;        // microphone 1, line 2
constexpr int32_t kGainValue = 0x0660;         // +20 dB on both channels
constexpr double kSoundMetresPerSecond = 344.96;
constexpr double kSoundFeetPerSecond = 1131.7;

namespace text {
constexpr const char* kMeasuring = "Measuring";
constexpr const char* kDone = "Done";
constexpr const char* kError = "Error - Increase Volume";
// A run that could not measure says why instead: the pulse was not played
// (the sound output failed), or the samples did not come (the queue manager
// or the input module was gone).
constexpr const char* kNoSoundOutput = "No Sound Output";
constexpr const char* kNoQueueManager = "No Queue Manager";
constexpr const char* kNoInputModule = "No Input Module";
}  // namespace text

// The pulse: a 20-frame ramp (3200 .. 32000, each level twice) and 44 frames
// at 32000.
const std::array<int16_t, kPulseFrames>& PulseTable();

// Fills frames stereo 16-bit frames: while measuring, the pulse values from
// position on (advancing position) and silence once it reaches 64;
// otherwise silence.
void FillPulse(int16_t* interleaved, size_t frames, bool measuring, int& position);

// Appends one block of samples (-1.0 .. 1.0) to a history of
// kHistorySamples: drops the oldest count values and stores |v| x 32000,
// truncated toward zero.
void AppendRectified(int16_t* history, const float* block, int count);

// The peak over history[0..kSearchLast] and the onset: the first index from
// 1 to kSearchLast above half the peak (truncated), 0 when there is none.
struct Onset {
  int peak = 0;
  int index = 0;
};
Onset FindOnset(const int16_t* history, int length = kHistorySamples);

// The result of one measurement: the delay in seconds and whether it holds.
struct DelayResult {
  double seconds = 0.0;
  bool done = false;
  const char* Status() const { return done ? text::kDone : text::kError; }
};
// The acoustic onset (channel 1) must come after the electrical one
// (channel 2), and both must have been found.
DelayResult DelayFromOnsets(int acousticOnset, int electricalOnset);

// "Milliseconds: %.1lf", "Feet: %.2lf", "Meters: %.2lf".
struct ResultLines {
  std::string milliseconds, feet, metres;
};
ResultLines LinesFor(double seconds);

// Half-peak onset method on two whole recordings at 64000 Hz (rectified
// and scaled as the histories are; only the first kSearchLast + 1 samples
// are searched).
DelayResult OnsetDelay(const std::vector<float>& acoustic, const std::vector<float>& electrical);

// Cross-correlation method: the lag (acoustic behind electrical) of the
// correlation's largest value over lags 0 .. maxLag, refined by a parabola
// through its neighbours. done is false when the recordings are silent or
// the peak lies at lag 0 or beyond maxLag.
DelayResult XcorrDelay(const std::vector<float>& acoustic, const std::vector<float>& electrical,
                       int maxLag);

}  // namespace apps::delay
