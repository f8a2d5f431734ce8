// One sweep measurement from its recording: the played sweeps found in the
// recording, deconvolved one by one and averaged, the clock drift between
// the player and the module read from the electrical reference (channel 2)
// and taken out, the impulse response cut with the reference's arrival at
// a fixed frame, its peak-to-noise ratio and its harmonic distortion.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "measure/sweep.h"

namespace measure {

struct SweepPlan {
  SweepOptions sweep;
  double levelDbfs = -10.0;   // peak of the played sweep, dB re full scale
  int sweeps = 1;             // 1 .. 64, averaged
  double tailS = 2.0;         // silence after each sweep, 0.2 .. 30 s
  // Seconds from one sweep's start to the next's: the sweep and its tail,
  // rounded up to 10 ms, a whole number of frames at 44.1, 48 and 64 kHz.
  double PeriodS() const;
};

struct SweepResult {
  bool ok = false;
  std::string error;
  std::vector<double> ir;          // module full scale per full scale played
  size_t timeZeroFrame = 0;        // where the reference (or the sweep's found start) is
  bool referenced = false;         // channel 2 gave the time and the drift
  double driftPpm = 0.0;           // the player's clock against the module's
  double residualDriftPpm = 0.0;   // what the reference shows after the drift was taken out
  double referenceGain = 0.0;      // of the electrical path, full scale per full scale played
  // RMS phase of the reference about its fit, rad: near 0 for a sweep that
  // played through; a break in the playing leaves it large.
  double referenceResidualRad = 0.0;
  // Energy of the reference's response above 1 kHz more than 5 ms from its
  // arrival, dB re all of it: far below -40 dB for an electrical path; a
  // break or a jump in the playing above 1 kHz spreads it (one below shows
  // in the phase residual).
  double referenceSpreadDb = -300.0;
  double startFrame = 0.0;         // where the first sweep starts in the recording
  double peakToNoiseDb = 0.0;      // the response's energy peak above its noise floor
  HarmonicAnalysis harmonics;
};

// 100 ms kept before time zero: the response to the band limit of the
// sweep rings on both sides of every arrival, about 1 / f1 at the low end.
constexpr size_t kIrTimeZeroFrame = 6400;

// ch1 (the measured channel) and ch2 (the electrical reference, or null)
// hold frames values at 64000 Hz; the player was started at playStartFrame
// and its output reaches the module within 0.5 s of it. irLengthS: the
// length of the response written (at most the tail).
SweepResult AnalyzeSweepRecording(const float* ch1, const float* ch2, size_t frames, size_t playStartFrame,
                                  const SweepPlan& plan, double irLengthS);

}  // namespace measure
