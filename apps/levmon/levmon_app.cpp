// The logger's run engine: acquisition thread, display tick and run
// operations.
#include "apps/levmon/levmon_app.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "measure/denormals.h"
#include "service/protocol.h"

namespace apps::levmon {

const MeasuringRange kMeasuringRanges[kRanges] = {
    {5.0f, 95.0f, 90.0f, 1, 0x660, 20.0f},
    {20.0f, 110.0f, 90.0f, 0, 0x220, 0.0f},
    {35.0f, 125.0f, 90.0f, 2, 0x000, -20.0f},
};

const char* const kInputNames[kInputs] = {
    "RM61M", "RM61M 2nd",   "RM 2P",            "RM 2P / 3P (28V)",
    "RM 3P (200V)", "Mic Dynamic", "RCA (Channel #1)", "RCA (Channel #2)"};

int32_t InputValue(int input) {
  if (input == 4) return protocol::kInput0984;
  if (input == 6) return protocol::kInput0990;
  return protocol::kInput0980;
}

float MeterOffsetDb(double calibrationDb, int range) {
  return static_cast<float>(calibrationDb - kMeasuringRanges[range].gainDb + 39.9);
}

namespace {

client::MertleOptions ConnectionOptions(const EngineOptions& options) {
  client::MertleOptions mertle = client::OptionsFor(client::Program::Levmon);
  mertle.port = options.port;
  return mertle;
}

client::ServiceLinkOptions LinkOptions(const EngineOptions& options) {
  client::ServiceLinkOptions link;
  link.connectRetryMs = options.connectRetryMs;
  link.modulePollMs = options.modulePollMs;
  link.idleSleepMs = options.idleSleepMs;
  return link;
}

// 10 ms blocks after a meter reset whose peaks the meter ignores.
constexpr int kPeakIgnoredBlocks = 10;

const char kPageMessage[] = "The calibration constants could not be stored in the input module.";

}  // namespace

CLevmonApp::CLevmonApp(const LevmonSettings& settings, client::Prompts& prompts,
                       const EngineOptions& options)
    : prompts_(prompts),
      options_(options),
      mertle_(ConnectionOptions(options)),
      link_(mertle_, prompts, [this] { return CurrentSetup(); }, LinkOptions(options)),
      settings_(settings),
      stream_(std::make_unique<LeqStream>()) {
  if (!options_.now) options_.now = AutomationDateNow;
  if (settings_.workingFile.empty()) settings_.workingFile = DefaultWorkingFilePath();
  if (settings_.selectedInput < 0 || settings_.selectedInput >= kInputs) settings_.selectedInput = 0;
  if (settings_.stripQuantity < 0 || settings_.stripQuantity > 5) settings_.stripQuantity = 0;
  settings_.exchangeRateDb = std::clamp(settings_.exchangeRateDb, 3, 5);
  std::lock_guard<std::mutex> lock(meterLock_);
  ApplyOffsetsLocked(settings_.calibrationDb[settings_.selectedInput]);
  ApplyDoseLocked();
  ln_.Reset(kLnBaseDb);
}

CLevmonApp::~CLevmonApp() {
  StopAcquisition();
  if (!workingFileClosed_ && stream_->IsOpen()) CloseWorkingFile();
}

// ---- life cycle -------------------------------------------------------------

bool CLevmonApp::OpenWorkingFile() {
  const std::string& path = settings_.workingFile;
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
  workingFileClosed_ = false;
  writeFailureShown_ = false;
  if (stream_->Open(path)) return true;
  writeFailureShown_ = true;
  prompts_.Message("Levmon cannot create its working file (" + stream_->Error() +
                       ").\nLevels are shown, but records are not saved until another working "
                       "file is chosen.",
                   text::kWorkingFileCaption);
  return false;
}

bool CLevmonApp::CloseWorkingFile() {
  if (workingFileClosed_) return true;
  PauseRun();
  workingFileClosed_ = true;
  if (!stream_->IsOpen()) return false;
  stream_->AppendEnd();
  stream_->Close();
  ReportWriteFailure();
  return !stream_->Failed();
}

void CLevmonApp::StartAcquisition() {
  if (thread_.joinable()) return;
  link_.Rearm();
  thread_ = std::thread([this] { AcquisitionMain(); });
}

void CLevmonApp::StopAcquisition() {
  if (!thread_.joinable()) return;
  link_.Stop();
  thread_.join();
  link_.Rearm();
}

LevmonSettings CLevmonApp::Settings() const {
  std::lock_guard<std::mutex> lock(meterLock_);
  return settings_;
}

bool CLevmonApp::Request(bool ok) { return link_.Note(ok); }

// ---- acquisition thread -----------------------------------------------------

void CLevmonApp::AcquisitionMain() {
  measure::EnableFlushToZero();  // the meters run flushed on silence too
  if (link_.Start()) ReadCalibrationPage();
  while (!link_.Stopped()) {
    if (!link_.Ready()) {
      if (running_.load()) gap_ = true;
      continue;
    }
    uint16_t status = 0;
    if (!Request(mertle_.GetSamples(block_.data(), nullptr, kBlockFrames, status))) {
      // A failed read is not measured: zeros would pull the Leq down.
      if (running_.load()) gap_ = true;
      continue;
    }
    ProcessBlock(block_.data(), status);
  }
}

void CLevmonApp::ReadCalibrationPage() {
  uint8_t page[32];
  const bool pageRead = Request(mertle_.GetPage(101, page));
  std::lock_guard<std::mutex> lock(meterLock_);
  // A page never written (all zero bytes, or 0xFF bytes that make no
  // number) keeps the constants of the settings file, constant by constant
  // for the bytes that make no number.
  const bool blank = std::all_of(page, page + 32, [](uint8_t b) { return b == 0; });
  if (pageRead && !blank) {
    for (int i = 0; i < kInputs; ++i) {
      float value;
      std::memcpy(&value, page + 4 * i, 4);
      if (std::isfinite(value)) settings_.calibrationDb[i] = value;
    }
  }
  ApplyOffsetsLocked(settings_.calibrationDb[settings_.selectedInput]);
  ln_.Reset(kLnBaseDb);
  ApplyDoseLocked();
}

client::ModuleSetup CLevmonApp::CurrentSetup() {
  client::ModuleSetup setup;
  {
    std::lock_guard<std::mutex> lock(meterLock_);
    setup.input = InputValue(calibrating_ ? calibrateInput_ : settings_.selectedInput);
  }
  const int step = kMeasuringRanges[rangeForThread_.load()].gainStep;
  setup.gainStep1 = step;
  setup.gainStep2 = step;
  setup.channel1 = 1;
  setup.channel2 = 0;
  return setup;
}

void CLevmonApp::ProcessBlock(const float* samples, uint16_t status) {
  std::lock_guard<std::mutex> lock(meterLock_);
  const bool run = running_.load();
  measure::SLM& meter = run ? runMeter_ : liveMeter_;
  for (int i = 0; i < kBlockFrames; i += measure::SLM::kBlockSamples) meter.ProcessBlock(samples + i);
  LevelRecord record;
  meter.TakeResult(record.words.data());
  currentLevel_ = record.Level(kWeightA, kLevelFast);
  if (!run) return;
  record.SetFlag(2, (status & protocol::kStatusOverloadMask) != 0 ? 1 : 0);
  record.SetFlag(3, gap_.exchange(false) ? 1 : 0);
  // The meter ignores peaks for its first 10 ms blocks after a reset, so the
  // first record's short peak says nothing about the signal.
  const bool peaksValid = runMeter_.BlocksSinceReset() > kPeakIgnoredBlocks;
  const float under = record.Level(kWeightA, kLevelPeakShort) - underRangeRefDb_;
  record.SetFlag(1, peaksValid && under < kUnderRangeDb ? 1 : 0);
  ln_.Add(record.Level(kWeightA, kLevelLeqShort));
  std::lock_guard<std::mutex> handOver(handOverLock_);
  handOver_.push_back(record);
  ++recordsProduced_;
}

void CLevmonApp::ApplyOffsetsLocked(double constantDb) {
  const int range = rangeForThread_.load();
  const float offset = MeterOffsetDb(constantDb, range);
  runMeter_.SetOffset(offset);
  liveMeter_.SetOffset(offset);
  underRangeRefDb_ = static_cast<float>(constantDb - kMeasuringRanges[range].gainDb);
}

void CLevmonApp::ApplyOffsets(double constantDb) {
  std::lock_guard<std::mutex> lock(meterLock_);
  ApplyOffsetsLocked(constantDb);
}

void CLevmonApp::ApplyDoseLocked() {
  runMeter_.SetCriterion(static_cast<float>(settings_.criterionDb));
  runMeter_.SetThreshold(static_cast<float>(settings_.thresholdDb));
  runMeter_.SetExchangeRate(settings_.exchangeRateDb);
  runMeter_.Reset();
}

// ---- display tick -----------------------------------------------------------

TickResult CLevmonApp::DisplayTick() {
  TickResult result;
  if (modal_ || inTick_) return result;
  inTick_ = true;
  result.ran = true;
  TakeRecords(result);
  inTick_ = false;
  return result;
}

void CLevmonApp::TakeRecords(TickResult& result) {
  // Records left after a Stop are taken as well: they were measured while
  // the run collected.
  std::vector<LevelRecord> taken;
  {
    std::lock_guard<std::mutex> lock(handOverLock_);
    taken.swap(handOver_);
  }
  if (running_ || !taken.empty()) {
    overLatch_ = false;
    underLatch_ = false;
  }
  if (taken.empty()) return;
  for (size_t i = 0; i < taken.size(); ++i) {
    if (taken[i].Flag(3) != 0) {
      // The first record after a gap: a run header with the time it was
      // measured (100 ms per record still in this batch after it) and the
      // same test number, as a Stop and Start would write.
      const double later = static_cast<double>(taken.size() - 1 - i) * 0.1 / 86400.0;
      stream_->AppendRunHeader(options_.now() - later, settings_.jobName, settings_.areaName, testNumber_);
    }
    stream_->AppendRecord(taken[i]);
  }
  stream_->Flush();
  if (sink_ != nullptr) sink_->TakeRecords(taken, segment_);
  static constexpr struct {
    Weighting w;
    LevelSetIndex i;
  } kStripWord[6] = {{kWeightA, kLevelLeq}, {kWeightA, kLevelLeqShort}, {kWeightC, kLevelLeq},
                     {kWeightC, kLevelLeqShort}, {kWeightZ, kLevelLeq}, {kWeightZ, kLevelLeqShort}};
  const auto& word = kStripWord[settings_.stripQuantity];
  for (const LevelRecord& record : taken) {
    if (record.Overload()) overLatch_ = true;
    if (record.UnderRange()) underLatch_ = true;
    strip_[stripCount_++] = record.Level(word.w, word.i);
    if (timerActive_ && --countdown_ <= 0) {
      countdown_ = 0;
      timerActive_ = false;
      running_ = false;
      result.timerEnded = true;
    }
    if (stripCount_ > kStripShiftAbove) {
      stripOffset_ += kStripShift;
      stripCount_ -= kStripShift;
      std::memmove(strip_.data(), strip_.data() + kStripShift, sizeof(float) * stripCount_);
      std::erase_if(markers_, [](const StripMarker& m) { return m.position < kStripShift; });
      for (auto& marker : markers_) marker.position -= kStripShift;
      ++result.stripShifts;
    }
  }
  current_ = taken.back();
  hasRecord_ = true;
  result.records = static_cast<int>(taken.size());
  ReportWriteFailure();
}

void CLevmonApp::ReportWriteFailure() {
  if (!stream_->Failed() || writeFailureShown_) return;
  writeFailureShown_ = true;
  prompts_.Message("Levmon cannot write its working file (" + stream_->Error() +
                       ").\nThe run goes on, but records are not saved until the file can be "
                       "written again.",
                   text::kWorkingFileCaption);
}

void CLevmonApp::WriteRunHeader() {
  stream_->AppendRunHeader(options_.now(), settings_.jobName, settings_.areaName, testNumber_);
  stream_->Flush();
  ReportWriteFailure();
}

// ---- run operations ---------------------------------------------------------

void CLevmonApp::DrainRecords() {
  // The acquisition thread reads running under the meter lock: once we
  // have held it, no record of the run is in the making.
  { std::lock_guard<std::mutex> barrier(meterLock_); }
  TickResult ignored;
  TakeRecords(ignored);
}

void CLevmonApp::PauseRun() {
  running_ = false;
  DrainRecords();
  // A timed run ends here: its countdown would otherwise carry over into
  // whatever the next Start begins. The callers reset the run themselves.
  timerActive_ = false;
  countdown_ = 0;
}

bool CLevmonApp::StartStop() {
  if (running_) {
    running_ = false;
    if (timerActive_) {
      timerActive_ = false;
      countdown_ = 0;
      resetBeforeStart_ = true;
    }
    return true;
  }
  int32_t present = 0;
  // An exchange that failed (a slow or restarted service) is asked once more
  // on a fresh connection before the module is called absent.
  if (!Request(mertle_.GetStatus(present))) Request(mertle_.GetStatus(present));
  if (present == 0) {
    prompts_.Message(text::kJacketText, text::kJacketCaption);
    return false;
  }
  if (resetBeforeStart_) {
    resetBeforeStart_ = false;
    DrainRecords();  // what the last test measured goes to its own header
    ResetRun();
    ++testNumber_;
  }
  gap_ = false;  // the run header written now starts the times afresh
  running_ = true;
  ++segment_;
  WriteRunHeader();
  return true;
}

void CLevmonApp::Reset() {
  if (running_) return;
  DrainRecords();
  ++testNumber_;
  ResetRun();
}

void CLevmonApp::FileReset() {
  testNumber_ = 1;
  PauseRun();
  ResetRun();
  if (stream_->IsOpen()) {
    stream_->Truncate();
    writeFailureShown_ = false;
  }
}

void CLevmonApp::StartTimer(int hours, int minutes, int seconds) {
  const int64_t total =
      std::min<int64_t>(((std::max(hours, 0) * int64_t{60} + std::max(minutes, 0)) * 60 +
                         std::max(seconds, 0)) * 10,
                        INT_MAX);
  // A test running, or a timed test stopped early (marked to reset), ends
  // here: the timed test is the next one.
  if (running_ || resetBeforeStart_) ++testNumber_;
  if (running_) {
    running_ = false;
    DrainRecords();
  }
  gap_ = false;
  WriteRunHeader();
  ResetRun();
  // A timer of zero would count below zero and never end: it starts an
  // untimed run instead.
  countdown_ = static_cast<int>(total);
  timerActive_ = total > 0;
  running_ = true;
  ++segment_;
  lastTimerValue_ = static_cast<int>(total);
}

void CLevmonApp::SplitTimerValue(int records, int& hours, int& minutes, int& seconds) {
  hours = records / 36000;
  minutes = records % 36000 / 600;
  seconds = records % 36000 % 600 / 10;
}

bool CLevmonApp::ApplyDoseSettings(int exchangeRateDb, int thresholdDb, int criterionDb) {
  if (!prompts_.Question(text::kTwaText, text::kTwaCaption)) return false;
  PauseRun();
  ResetRun();
  std::lock_guard<std::mutex> lock(meterLock_);
  settings_.exchangeRateDb = std::clamp(exchangeRateDb, 3, 5);
  settings_.thresholdDb = thresholdDb;
  settings_.criterionDb = criterionDb;
  ApplyDoseLocked();
  return true;
}

bool CLevmonApp::BeginJobArea() {
  if (running_ && !prompts_.Question(text::kJobAreaText, text::kCalibrateCaption)) return false;
  PauseRun();
  modal_ = true;
  return true;
}

void CLevmonApp::EndJobArea(bool ok, const std::string& job, const std::string& area) {
  modal_ = false;
  if (!ok) return;
  settings_.jobName = job;
  settings_.areaName = area;
  ++testNumber_;
  ResetRun();
}

void CLevmonApp::AdvanceStripQuantity() {
  settings_.stripQuantity = (settings_.stripQuantity + 1) % 6;
  stripOffset_ += stripCount_;
  stripCount_ = 0;
  markers_.clear();
  ++stripClears_;
}

bool CLevmonApp::StepRange(int delta) {
  if (running_) return false;
  const int index = std::clamp(range_ + (delta < 0 ? -1 : delta > 0 ? 1 : 0), 0, kRanges - 1);
  if (index == range_) return false;
  range_ = index;
  rangeForThread_ = index;
  const int step = kMeasuringRanges[index].gainStep;
  Request(mertle_.SetGain(step, step));
  {
    std::lock_guard<std::mutex> lock(meterLock_);
    ApplyOffsetsLocked(settings_.calibrationDb[settings_.selectedInput]);
  }
  resetBeforeStart_ = true;
  return true;
}

void CLevmonApp::AddMarker(int number) {
  if (number < 0 || number > 9) return;
  stream_->AppendMarker(number);
  stream_->Flush();
  ReportWriteFailure();
  markers_.push_back({stripCount_, number});
}

void CLevmonApp::ResetRun() {
  ++segment_;
  // Whoever resets has begun the next test (and counted it): a Start
  // marked to reset after a stopped timer or a range change must not count
  // it again.
  resetBeforeStart_ = false;
  stripCount_ = 0;
  stripOffset_ = 0;
  overLatch_ = false;
  underLatch_ = false;
  markers_.clear();
  ++stripClears_;
  ++runResets_;
  std::lock_guard<std::mutex> lock(meterLock_);
  runMeter_.Reset();
  ln_.Reset();
  std::vector<LevelRecord> dropped;
  {
    std::lock_guard<std::mutex> handOver(handOverLock_);
    dropped.swap(handOver_);
  }
}

// ---- calibration ------------------------------------------------------------

bool CLevmonApp::BeginCalibrate() {
  if (running_ && !prompts_.Question(text::kCalibrateText, text::kCalibrateCaption)) return false;
  PauseRun();
  modal_ = true;
  std::lock_guard<std::mutex> lock(meterLock_);
  calibrating_ = true;
  calibrateChanged_ = false;
  calibrateInput_ = settings_.selectedInput;
  calibrateDb_ = settings_.calibrationDb;
  running_ = true;  // records flow for the level readout
  return true;
}

int CLevmonApp::CalibrateInput() const {
  std::lock_guard<std::mutex> lock(meterLock_);
  return calibrateInput_;
}

double CLevmonApp::CalibrateConstant(int input) const {
  std::lock_guard<std::mutex> lock(meterLock_);
  return calibrateDb_.at(input);
}

void CLevmonApp::CalibrateSelectInput(int input) {
  if (!calibrating_ || input < 0 || input >= kInputs) return;
  double constant;
  {
    std::lock_guard<std::mutex> lock(meterLock_);
    if (input != calibrateInput_) calibrateChanged_ = true;
    calibrateInput_ = input;
    constant = calibrateDb_[input];
  }
  Request(mertle_.SetInput(InputValue(input)));
  ApplyOffsets(constant);
}

float CLevmonApp::CalibrateCurrentSpl() {
  std::lock_guard<std::mutex> lock(handOverLock_);
  if (!handOver_.empty()) return handOver_.back().Level(kWeightA, kLevelFast);
  return currentLevel_.load();
}

void CLevmonApp::CalibrateAgainst(double calibratorDb) {
  if (!calibrating_) return;
  const double current = CalibrateCurrentSpl();
  std::lock_guard<std::mutex> lock(meterLock_);
  double& constant = calibrateDb_[calibrateInput_];
  const double updated = calibratorDb - current + constant;
  // A reading of no number (no signal yet) leaves the constant alone.
  if (std::isfinite(updated)) constant = updated;
  calibrateChanged_ = true;
  ApplyOffsetsLocked(constant);
}

void CLevmonApp::CalibrateClear() {
  if (!calibrating_) return;
  std::lock_guard<std::mutex> lock(meterLock_);
  calibrateDb_[calibrateInput_] = 0.0;
  calibrateChanged_ = true;
  ApplyOffsetsLocked(0.0);
}

void CLevmonApp::CalibrateManualSet(double calibratorDb) {
  if (!calibrating_) return;
  std::lock_guard<std::mutex> lock(meterLock_);
  calibrateDb_[calibrateInput_] = calibratorDb;
  calibrateChanged_ = true;
  ApplyOffsetsLocked(calibratorDb);
}

bool CLevmonApp::CalibrateChanged() const {
  std::lock_guard<std::mutex> lock(meterLock_);
  return calibrateChanged_;
}

void CLevmonApp::EndCalibrate(bool ok) {
  if (!calibrating_) return;
  running_ = false;
  int input;
  double constant;
  std::array<double, kInputs> constants;
  {
    std::lock_guard<std::mutex> lock(meterLock_);
    if (ok) {
      settings_.selectedInput = calibrateInput_;
      settings_.calibrationDb = calibrateDb_;
    }
    calibrating_ = false;
    input = settings_.selectedInput;
    constants = settings_.calibrationDb;
    constant = constants[input];
    ApplyOffsetsLocked(constant);
  }
  if (ok) {
    uint8_t page[32];
    for (int i = 0; i < kInputs; ++i) {
      const float value = static_cast<float>(constants[i]);
      std::memcpy(page + 4 * i, &value, 4);
    }
    if (!Request(mertle_.SetPage(101, page))) prompts_.Message(kPageMessage, text::kCalibrateCaption);
  } else {
    Request(mertle_.SetInput(InputValue(input)));
  }
  ++testNumber_;
  ResetRun();
  modal_ = false;
}

// ---- files ------------------------------------------------------------------

bool CLevmonApp::SaveAs(const std::string& target) {
  PauseRun();
  // The end tag goes to the job file only: should the copy fail, the
  // working file goes on as it was.
  ByteWriter tail;
  EncodeEnd(tail);
  std::string error;
  if (!stream_->Flush() && stream_->IsOpen()) ReportWriteFailure();
  if (!stream_->CopyTo(target, tail.Bytes(), error)) {
    prompts_.Message("The job file could not be saved: " + error +
                         ".\nThe working file keeps every record.",
                     text::kSaveAsCaption);
    return false;
  }
  stream_->Truncate();
  writeFailureShown_ = false;
  testNumber_ = 1;
  ResetRun();
  return true;
}

bool CLevmonApp::ChangeWorkingFile(const std::string& path) {
  PauseRun();
  auto fresh = std::make_unique<LeqStream>();
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) MakeFolders(path.substr(0, slash));
  if (!fresh->Open(path, false)) {
    prompts_.Message("The working file cannot be changed (" + fresh->Error() +
                         ").\nLevmon keeps the working file " + settings_.workingFile + ".",
                     text::kWorkingFileCaption);
    return false;
  }
  stream_->Close();  // no end tag
  fresh->Truncate();
  stream_ = std::move(fresh);
  settings_.workingFile = path;
  workingFileClosed_ = false;
  writeFailureShown_ = false;
  testNumber_ = 1;
  ResetRun();
  return true;
}

// ---- readouts ---------------------------------------------------------------

float CLevmonApp::LnLevel(float percent) const {
  std::lock_guard<std::mutex> lock(meterLock_);
  return ln_.Percentile(percent);
}

int CLevmonApp::LnCount() const {
  std::lock_guard<std::mutex> lock(meterLock_);
  return ln_.Count();
}

measure::LNStats CLevmonApp::LnSnapshot() const {
  std::lock_guard<std::mutex> lock(meterLock_);
  return ln_;
}

int CLevmonApp::SelectedInput() const {
  std::lock_guard<std::mutex> lock(meterLock_);
  return settings_.selectedInput;
}

double CLevmonApp::CalibrationDb(int input) const {
  std::lock_guard<std::mutex> lock(meterLock_);
  return settings_.calibrationDb.at(input);
}

std::string CLevmonApp::FormatClock(int records) {
  if (records < 0) records = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d.%d", records / 600, records % 600 / 10, records % 10);
  return text;
}

bool CLevmonApp::ModuleVersion(std::string& text) { return Request(mertle_.GetVersion(text)); }

}  // namespace apps::levmon
