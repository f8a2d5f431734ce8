// CLevmonApp: the logger's run engine. An acquisition thread reads the
// module's stream from the queue manager, feeds the run meter (while a run
// collects) or the live meter, and hands 100 ms level records to the
// display tick, which writes them to the working file and keeps the strip
// buffer, latches, timer and current record. Every run operation of the
// window is a method here; the window only draws and asks.
//
// Threads: every method is called on one thread (the window's, or the
// headless logger's main thread) unless its comment says otherwise; the
// engine's own acquisition thread shares state with it only under locks or
// through atomics.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/levmon/leq_file.h"
#include "apps/levmon/level_record.h"
#include "apps/levmon/record_sink.h"
#include "client/prompts.h"
#include "client/service_link.h"
#include "apps/levmon/settings.h"
#include "client/mertle.h"
#include "measure/lnstats.h"
#include "measure/slm.h"

namespace apps::levmon {

// One row of the measuring-range table.
struct MeasuringRange {
  float lowDb;      // strip-chart and level-bar scale, low end
  float highDb;     // high end
  float spanDb;     // 90 for every row
  int gainStep;     // client::CMertle::SetGain step for both channels
  int32_t gainValue;  // the value Set Gain carries
  float gainDb;     // gain figure in the calibration formula
};
constexpr int kRanges = 3;
extern const MeasuringRange kMeasuringRanges[kRanges];  // 5-95, 20-110, 35-125 dB
constexpr int kStartRange = 1;

extern const char* const kInputNames[kInputs];  // "RM61M" .. "RM61M 2nd" .. "RCA (Channel #2)"
// The Set Input value of input 0..7: 0x984 for 4, 0x990 for 6, else 0x980.
int32_t InputValue(int input);
// Meter offset for a calibration constant and range: constant - gain + 39.9.
float MeterOffsetDb(double calibrationDb, int range);

// A numbered marker of the strip chart. position is the index into the
// strip buffer of the value it stands at (the buffer's count when it was
// added); it moves with the values when the buffer drops 300 of them.
struct StripMarker {
  int position;
  int number;  // 0..9
};

// The messages the engine shows, exactly as shown.
namespace text {
using client::text::kNoModuleCaption;
using client::text::kNoModuleText;
using client::text::kNoServiceCaption;
using client::text::kNoServiceText;
constexpr const char* kJacketText = "RM61 Jacket is not present";
constexpr const char* kJacketCaption = "Hardware Error";
constexpr const char* kTwaText = "Changing the TWA settings will reset the run.  Continue ?";
constexpr const char* kTwaCaption = "TWA Settings";
constexpr const char* kJobAreaText =
    "Opening the Job / Area dialog will pause the current run.  Do you wish to continue?";
constexpr const char* kCalibrateText = "Calibration will reset the current run.  Do you wish to continue?";
constexpr const char* kCalibrateCaption = "Calibrate";
constexpr const char* kWorkingFileCaption = "Working File";
constexpr const char* kSaveAsCaption = "Save As";
}  // namespace text

struct EngineOptions {
  int port = 0;                  // queue manager port; 0 takes RM61_PORT, else 3830
  int connectRetryMs = 1000;     // connection retries
  int modulePollMs = 200;        // waiting for the module
  int idleSleepMs = 100;         // no connection or no module in the loop
  // Local date and time as an automation date, for run headers.
  std::function<double()> now = AutomationDateNow;
};

// What the acquisition thread is doing: Stopped, Connecting (the service is
// not reachable yet), WaitingForModule, Measuring (start-up done, reading
// blocks).
using AcquisitionState = client::LinkState;

// What one display tick did.
struct TickResult {
  bool ran = false;       // false: a modal dialog is open or a tick is still running
  int records = 0;        // records taken from the hand-over list
  bool timerEnded = false;  // a timed run ended in this tick
  int stripShifts = 0;    // times the strip buffer dropped 300 values
};

class CLevmonApp {
 public:
  static constexpr int kBlockFrames = 6400;  // 100 ms per Get Samples
  static constexpr int kStripCapacity = 1000;
  static constexpr int kStripShiftAbove = 950;
  static constexpr int kStripShift = 300;
  static constexpr int kTickMs = 150;
  static constexpr float kLnBaseDb = 35.0f;
  static constexpr float kUnderRangeDb = -65.0f;

  // Takes the settings read at start-up. prompts must outlive the engine.
  CLevmonApp(const LevmonSettings& settings, client::Prompts& prompts,
             const EngineOptions& options = EngineOptions{});
  // Stops the acquisition thread and closes the working file with its end
  // tag, if the caller has not done so.
  ~CLevmonApp();
  CLevmonApp(const CLevmonApp&) = delete;
  CLevmonApp& operator=(const CLevmonApp&) = delete;

  // ---- life cycle -------------------------------------------------------
  // Creates the working file at the settings' path (its folder too),
  // emptying it. On failure it says so once (caption "Working File") and
  // the engine runs on without writing records. False on failure.
  bool OpenWorkingFile();
  // Takes the records still waiting, appends the end tag, flushes and
  // closes the working file. False if any write to it failed.
  bool CloseWorkingFile();
  // Starts the acquisition thread (connect, wait for the module, set input,
  // gain and channels, read the calibration page, loop).
  void StartAcquisition();
  // Sets the stop request, interrupts a pending request and waits for the
  // thread. Safe to call twice.
  void StopAcquisition();
  // Any thread.
  AcquisitionState State() const { return link_.State(); }
  // Every field, for writing settings.dat at exit.
  LevmonSettings Settings() const;

  // ---- display tick (every kTickMs on the window's timer) ----------------
  TickResult DisplayTick();
  // A modal dialog of the view is open (Job/Area, Calibrate, About): ticks
  // do nothing meanwhile.
  void SetModal(bool modal) { modal_ = modal; }
  bool Modal() const { return modal_; }

  // ---- run operations ----------------------------------------------------
  // The page's Start/Stop button. Start asks the module (Get Status); when
  // it is absent it shows "RM61 Jacket is not present" and returns false.
  bool StartStop();
  // Clears running (Save As, Working File and the dialogs pause a run).
  void StopRunning() { running_ = false; }
  // The page's Reset button: ignored while running, else a new test.
  void Reset();
  // File / Reset: test 1, running cleared, run reset, working file emptied.
  void FileReset();
  // Timer dialog's Start: a run of hours:minutes:seconds, counted in
  // records. A total of zero starts an untimed run. Negative fields count
  // as zero.
  void StartTimer(int hours, int minutes, int seconds);
  int LastTimerValue() const { return lastTimerValue_; }
  // Splits a timer value (records) for the dialog: value / 36000, then
  // minutes and seconds of the rest.
  static void SplitTimerValue(int records, int& hours, int& minutes, int& seconds);
  // Dose Settings accepted: asks "Changing the TWA settings will reset the
  // run.  Continue ?"; on Yes applies them (exchange rate clamped to 3..5)
  // and resets the run. True when applied.
  bool ApplyDoseSettings(int exchangeRateDb, int thresholdDb, int criterionDb);
  // Job / Area: Begin asks (while running) and pauses the run; false on No.
  // Suspends the tick until End. End with ok stores the names, starts a new
  // test and resets the run.
  bool BeginJobArea();
  void EndJobArea(bool ok, const std::string& job, const std::string& area);
  // Strip quantity button: 0 LAEQ, 1 LAEQs, 2 LCEQ, 3 LCEQs, 4 LZEQ, 5 LZEQs.
  void AdvanceStripQuantity();
  // Range keys: -1 for Page Up / Up arrow, +1 for Page Down / Down arrow.
  // Ignored while running; false when the index did not change.
  bool StepRange(int delta);
  // Marker button n (0..9): a marker item in the working file and a strip
  // marker at the current end.
  void AddMarker(int number);
  // Strip count, strip offset, latches, markers, run meter, Ln statistics,
  // and the hand-over list emptied.
  void ResetRun();

  // ---- calibration (Select Input / Calibrate dialog) ---------------------
  // Asks (while running) "Calibration will reset the current run..."; false
  // on No. Otherwise works on copies of the input and constants, sets
  // running so that records flow for the live readout, and suspends the
  // tick until EndCalibrate.
  bool BeginCalibrate();
  int CalibrateInput() const;
  double CalibrateConstant(int input) const;
  // Choosing an input: Set Input, offsets recomputed, meters reset.
  void CalibrateSelectInput(int input);
  // LAF of the newest record waiting for the tick, or the current level when
  // none waits. (The level readout, every 200 ms.)
  float CalibrateCurrentSpl();
  // "Calibrate": constant = calibrator - current SPL + constant. "Clear":
  // 0. "Manual Set": the calibrator level. Each recomputes offsets, resets
  // the meters and marks the dialog changed.
  void CalibrateAgainst(double calibratorDb);
  void CalibrateClear();
  void CalibrateManualSet(double calibratorDb);
  bool CalibrateChanged() const;
  // OK stores the copies and sends them with Set page 101; Cancel restores
  // the stored input and offsets. Both start a new test with a reset run.
  void EndCalibrate(bool ok);

  // ---- working file and job files ----------------------------------------
  // Save As: clears running; copies the working file and an end tag into
  // target; on success empties the working file, test 1, run reset. On
  // failure says so (caption "Save As") and the working file stays as it
  // was and goes on taking records. False on failure.
  bool SaveAs(const std::string& target);
  // Working File: clears running, closes the old file without an end tag,
  // creates the new one; test 1, run reset. When the new file cannot be
  // created, says so and keeps the old file and path.
  bool ChangeWorkingFile(const std::string& path);
  std::string WorkingFilePath() const { return settings_.workingFile; }
  bool WorkingFileOk() const { return stream_->IsOpen() && !stream_->Failed(); }

  // ---- state the pages show ---------------------------------------------
  bool Running() const { return running_.load(); }
  int TestNumber() const { return testNumber_; }
  bool TimerActive() const { return timerActive_; }
  int Countdown() const { return countdown_; }
  const std::string& JobName() const { return settings_.jobName; }
  const std::string& AreaName() const { return settings_.areaName; }
  int StripQuantity() const { return settings_.stripQuantity; }
  bool OverLatch() const { return overLatch_; }
  bool UnderLatch() const { return underLatch_; }
  // The newest record the last tick took; HasRecord false before the first.
  const LevelRecord& CurrentRecord() const { return current_; }
  bool HasRecord() const { return hasRecord_; }
  // LAF of the newest 100 ms, run or live meter. Any thread.
  float CurrentLevel() const { return currentLevel_.load(); }
  // Ln statistics: level exceeded percent of the time (0..100), and the
  // number of levels counted since the run reset.
  float LnLevel(float percent) const;
  int LnCount() const;
  measure::LNStats LnSnapshot() const;
  int RangeIndex() const { return range_; }
  const MeasuringRange& Range() const { return kMeasuringRanges[range_]; }
  float BarLowDb() const { return Range().lowDb; }
  float BarSpanDb() const { return Range().spanDb; }
  bool ResetBeforeStart() const { return resetBeforeStart_; }
  int SelectedInput() const;
  double CalibrationDb(int input) const;
  int ThresholdDb() const { return settings_.thresholdDb; }
  int CriterionDb() const { return settings_.criterionDb; }
  int ExchangeRateDb() const { return settings_.exchangeRateDb; }

  // Strip buffer: StripCount() values, the oldest first; StripOffset()
  // records dropped off its front since the run reset.
  const float* StripValues() const { return strip_.data(); }
  int StripCount() const { return stripCount_; }
  int StripOffset() const { return stripOffset_; }
  const std::vector<StripMarker>& StripMarkers() const { return markers_; }
  // Grows each time the chart's plot and markers must be cleared (run
  // reset, strip quantity); the window clears its chart when it changes.
  uint32_t StripClears() const { return stripClears_; }
  // Grows at every run reset: the pages clear their maximum and minimum
  // readouts.
  uint32_t RunResets() const { return runResets_; }

  // Run clock "%d:%02d.%d" of strip offset + strip count records; the Main
  // page shows the countdown instead while a timed run counts down.
  static std::string FormatClock(int records);
  std::string RunClockText() const { return FormatClock(stripOffset_ + stripCount_); }
  std::string MainClockText() const {
    return timerActive_ ? FormatClock(countdown_) : RunClockText();
  }

  // ---- page settings (kept in settings.dat, not used by the engine) ------
  void SetLeqRow(int row, int code) { settings_.leqRows.at(row) = code; }
  void SetMainRow(int row, int code) { settings_.mainRows.at(row) = code; }
  void SetOctaveMode(int mode) { settings_.octaveMode = mode; }
  void SetLnPercent(int index, int percent) { settings_.lnPercent.at(index) = percent; }
  void SetPopupKeyboard(bool on) { settings_.popupKeyboard = on ? 1 : 0; }
  const LevmonSettings& PageSettings() const { return settings_; }

  // The module's Get Version text, for the About box.
  bool ModuleVersion(std::string& text);
  // The connection, shared with the acquisition thread (its requests take
  // the connection lock).
  client::CMertle& Connection() { return mertle_; }

  // Whatever takes the records beside the working file (the fleet node), or
  // nullptr. It must outlive the engine or be unset first.
  void SetRecordSink(RecordSink* sink) { sink_ = sink; }
  // Grows whenever the stream of run records is broken: a start, a reset.
  uint32_t Segment() const { return segment_; }

  // Records the run meter has produced since construction. Any thread.
  uint64_t RecordsProduced() const { return recordsProduced_.load(); }

  // One acquisition step on a block the caller read: kBlockFrames samples
  // of channel 1 and the status word. Feeds the run meter while running
  // (record to the hand-over list) or else the live meter. The acquisition
  // thread calls it; tests and benchmarks may call it instead of starting
  // the thread.
  void ProcessBlock(const float* samples, uint16_t status);

 private:
  void AcquisitionMain();
  // After the link's start-up: the calibration constants of page 101.
  void ReadCalibrationPage();
  // Input, gain and channels as the link sends them.
  client::ModuleSetup CurrentSetup();
  // Both meters' offsets from a calibration constant and the range; resets
  // both meters.
  void ApplyOffsetsLocked(double constantDb);
  void ApplyOffsets(double constantDb);
  void ApplyDoseLocked();
  // Clears running, makes sure no run record is still being made and
  // writes what waits; a timed run is cancelled.
  void PauseRun();
  // Waits out a record in the making and writes what waits in the hand-over
  // list, so a reset that follows frees nothing measured for the run.
  void DrainRecords();
  // Tick steps 1 to 3 on whatever waits in the hand-over list.
  void TakeRecords(TickResult& result);
  void WriteRunHeader();
  void ReportWriteFailure();
  bool Request(bool ok);  // notes a failed request: module setup is sent again

  client::Prompts& prompts_;
  EngineOptions options_;
  client::CMertle mertle_;
  client::ServiceLink link_;

  // Fields the acquisition thread reads or writes (calibration constants,
  // selected input) live in settings_ but are touched only under meterLock_.
  LevmonSettings settings_;
  std::unique_ptr<LeqStream> stream_;

  std::thread thread_;

  // Run meter, live meter, Ln statistics, offsets and the under-range
  // reference: one block of 6400 samples is processed under this lock, so a
  // reset or offset change from the window never splits a record.
  mutable std::mutex meterLock_;
  measure::SLM runMeter_;
  measure::SLM liveMeter_;
  measure::LNStats ln_;
  float underRangeRefDb_ = 0;  // calibration constant - gain figure
  std::array<float, kBlockFrames> block_{};

  std::mutex handOverLock_;
  std::vector<LevelRecord> handOver_;  // oldest first

  std::atomic<bool> running_{false};
  // Set by the acquisition thread when a read failed during a run (the
  // service or the module gone); the next record of the run carries flag
  // byte 3, and the working file gets a run header before it, so the gap
  // shows in the file's times.
  std::atomic<bool> gap_{false};
  std::atomic<uint64_t> recordsProduced_{0};
  std::atomic<float> currentLevel_{0.0f};
  std::atomic<int> rangeForThread_{kStartRange};
  bool modal_ = false;
  bool inTick_ = false;
  bool overLatch_ = false;
  bool underLatch_ = false;
  bool resetBeforeStart_ = false;
  int testNumber_ = 1;
  bool timerActive_ = false;
  int countdown_ = 0;
  int lastTimerValue_ = 0;
  int range_ = kStartRange;
  LevelRecord current_;
  bool hasRecord_ = false;
  std::array<float, kStripCapacity> strip_{};
  int stripCount_ = 0;
  int stripOffset_ = 0;
  std::vector<StripMarker> markers_;
  uint32_t stripClears_ = 0;
  uint32_t runResets_ = 0;
  RecordSink* sink_ = nullptr;
  uint32_t segment_ = 0;
  bool writeFailureShown_ = false;
  bool workingFileClosed_ = false;

  // Calibration dialog copies.
  bool calibrating_ = false;
  bool calibrateChanged_ = false;
  int calibrateInput_ = 0;
  std::array<double, kInputs> calibrateDb_{};
};

}  // namespace apps::levmon
