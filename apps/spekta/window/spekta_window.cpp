// Spekta's main view and frame.
#include "apps/spekta/window/spekta_window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "apps/spekta/job_file.h"
#include "apps/spekta/report.h"
#include "apps/spekta/window/spekta_art.h"
#include "apps/spekta/window/spekta_dialogs.h"
#include "ui/dialogs/faces.h"
#include "ui/platform/engine_prompts.h"
#include "ui/platform/presence_relay.h"
#include "ui/platform/program.h"
#include "ui/platform/prompts.h"
#include "ui/platform/settings.h"
#include "ui/soundout/sound_out.h"

namespace apps::spekta::window {

namespace {

using ui::platform::PromptAnswer;
using ui::platform::PromptButtons;
using ui::platform::PromptIcon;

// kQuestionInclude takes the place of kQuestionSave whenever the average already holds tests, so a
// pending test can join the average instead of being saved on its own; kQuestionSaveAverage is
// asked when only an average is left.
constexpr const char* kQuestionSave = "Would you like to save the last test results?";
constexpr const char* kQuestionInclude = "Would you like to include the last test results in the average?";
constexpr const char* kQuestionSaveAverage = "Would you like to save the average?";
// Indexed by the tab number, which mousePressEvent passes straight to SetMode, so the order here
// must follow the mode numbering from kModeMain to kModeRta.
constexpr const char* kTabNames[3] = {"STI-PA", "Report", "RTA"};
// Index k is the same band index DrawRta uses for RtaLevel(k) and MarkedLevel(k), so these labels
// must stay in the sequence's band order.
constexpr const char* kRtaLabels[kStiBands] = {"8k", "4k", "2k", "1k", "500", "250", "125"};
// resizeEvent scales this by side / kFaceSide for the Mark button's width, and ButtonSide counts
// the button as kMarkWidth / kFaceSide button widths.
constexpr int kMarkWidth = 200;  // "Mark Octave Levels" at full size

// Integer mean of each channel, with alpha left at its default; (200, 100, 0) and (0, 0, 0) give
// (100, 50, 0). Used for the dimmed place line and the unfilled rating fields.
QColor Between(const QColor& a, const QColor& b) {
  return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

// Works on a copy, so setting pixel size and weight never changes the widget's own font.
QFont PixelFont(const QFont& base, int px, bool bold = false) {
  QFont f = base;
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}


}  // namespace

// The completion beep: a short falling two-tone chime through the suite's
// sound output (44100 frames per second, stereo, 16 bits).
struct Chime {
  // Next chime frame to write. Beep resets it to 0 before each start and Fill advances it, so once
  // it reaches kFrames every later Fill writes nothing.
  int frame = 0;
  // 0.3 s at 44100 frames per second, which is 13230 frames.
  static constexpr int kFrames = 44100 * 3 / 10;
  static void Fill(ui::soundout::CBuffer* buffer, void* user) {
    auto* chime = static_cast<Chime*>(user);
    // Each stereo 16-bit frame takes 4 bytes. A 4096-byte buffer holds 1024 frames, but with only
    // 500 chime frames left just 500 are written.
    const size_t frames = std::min<size_t>(buffer->length / 4, kFrames - chime->frame);
    auto* out = reinterpret_cast<int16_t*>(buffer->data);
    for (size_t i = 0; i < frames; ++i, ++chime->frame) {
      const double t = chime->frame / 44100.0;
      // The pitch drops from 1318.5 Hz to 987.8 Hz halfway through, at frame 6615; this drop is
      // the falling second tone.
      const double hz = chime->frame < kFrames / 2 ? 1318.5 : 987.8;
      // A linear rise over the first 200 frames (about 4.5 ms) keeps the tone from starting at
      // full amplitude. It is multiplied by e^(-6t), which by the end (t = 0.3) has fallen to
      // about 0.165.
      const double envelope = std::min(1.0, chime->frame / 200.0) * std::exp(-6.0 * t);
      // A peak of 9000 stays well inside the int16 range of ±32767.
      const auto v = static_cast<int16_t>(9000.0 * envelope * std::sin(2.0 * M_PI * hz * t));
      // The same sample goes to the left and right slots of the interleaved stereo frame.
      out[2 * i] = out[2 * i + 1] = v;
    }
    // Only the bytes actually written are reported, so a buffer requested after the chime ended
    // comes back with length 0.
    buffer->length = frames * 4;
  }
};

// ---- settings -----------------------------------------------------------------

SpektaSettings LoadSettings(QSettings& store) {
  // Starts from the struct's defaults, so a missing key or a non-numeric stored value leaves that
  // default in place.
  SpektaSettings s;
  // toInt(&ok) fails on text that is not an integer; the fallback is then used instead of the 0
  // that toInt would return.
  auto num = [&store](const char* key, int fallback) {
    bool ok = false;
    const int v = store.value(key, fallback).toInt(&ok);
    return ok ? v : fallback;
  };
  s.maxAmbientSpl = num("Settings/MaxAmbientSPL", s.maxAmbientSpl);
  s.targetSpl = num("Settings/TargetSPL", s.targetSpl);
  s.targetSplRange = num("Settings/TargetSPLRange", s.targetSplRange);
  s.lastFile = store.value("Settings/LastFile", QString()).toString().toStdString();
  s.useAutoLocationNum = num("Settings/UseAutoLocationNum", s.useAutoLocationNum);
  s.playSound = num("Settings/PlaySound", s.playSound);
  s.flashScreen = num("Settings/FlashScreen", s.flashScreen);
  s.voice = num("Settings/Voice", s.voice);
  s.colorScheme = num("Settings/ColorScheme", s.colorScheme);
  s.runTime = num("Settings/RunTime", s.runTime);
  // Stored scrambled; SaveSettings writes it through ScramblePassword, the matching step.
  s.password = UnscramblePassword(store.value("Settings/Password", QString()).toString().toStdString());
  s.rtaFullResolution = num("Settings/RTAFullResolution", s.rtaFullResolution);
  s.input = num("Input/Input", s.input);
  s.showDiag = num("Diagnostics/ShowDiag", s.showDiag);
  // Runs after every key has been read, so its rules work on the complete set of values.
  ApplyLoadRules(s);
  return s;
}

// Writes the same keys LoadSettings reads. A new setting needs a line in both, or it is lost on
// the next start.
void SaveSettings(QSettings& store, const SpektaSettings& s) {
  store.setValue("Settings/MaxAmbientSPL", s.maxAmbientSpl);
  store.setValue("Settings/TargetSPL", s.targetSpl);
  store.setValue("Settings/TargetSPLRange", s.targetSplRange);
  store.setValue("Settings/LastFile", QString::fromStdString(s.lastFile));
  store.setValue("Settings/UseAutoLocationNum", s.useAutoLocationNum);
  store.setValue("Settings/PlaySound", s.playSound);
  store.setValue("Settings/FlashScreen", s.flashScreen);
  store.setValue("Settings/Voice", s.voice);
  store.setValue("Settings/ColorScheme", s.colorScheme);
  store.setValue("Settings/RunTime", s.runTime);
  store.setValue("Settings/Password", QString::fromStdString(ScramblePassword(s.password)));
  store.setValue("Settings/RTAFullResolution", s.rtaFullResolution);
  store.setValue("Input/Input", s.input);
  store.setValue("Diagnostics/ShowDiag", s.showDiag);
  // sync flushes to storage right away, so a crash later in the session keeps what was saved here.
  store.sync();
}

// Reads the module page that WriteConstants writes. If the read fails, the previous constants stay
// in place and false is returned; the callers here ignore the result.
bool SpektaApp::ReadConstants() {
  uint8_t page[32] = {};
  if (!jacket.ReadPage(101, page)) return false;
  constants = ConstantsFromPage(page);
  return true;
}

// The result is passed back; Preferences warns the user when the module did not take the page.
bool SpektaApp::WriteConstants() {
  uint8_t page[32] = {};
  ConstantsToPage(constants, page);
  return jacket.WritePage(101, page);
}

// Pushes input, gain, run time, voice and calibration to the module and the sequence. It runs at
// start-up, when the module comes back, and after Target SPL or Preferences, so each of those
// changes reaches the hardware.
void SpektaApp::ApplyToModule() {
  jacket.SetInput(InputType(settings.input), 1);
  jacket.SetGain(GainDb());
  sequence.SetRunTimeSeconds(settings.runTime);
  sequence.SetVoice(settings.voice);
  sequence.SetCalibration(Constant(), GainDb());
}

// Does nothing until RunWindow attaches the store, which happens after the settings are loaded.
void SpektaApp::SaveSettings() {
  if (store != nullptr) window::SaveSettings(*store, settings);
}

// ---- job ----------------------------------------------------------------------

JobState DefaultJob() {
  JobState job;
  // Falls back to the home folder when the platform reports no documents folder.
  QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) docs = QDir::homePath();
  job.path = docs + "/" + kDefaultJob + kJobExtension;
  job.name = kDefaultJob;
  job.area = kDefaultArea;
  job.location = kDefaultLocation;
  return job;
}

// Any result other than Ok, like an empty name, gives the default job, so a moved or unreadable
// last file does not block start-up.
JobState JobAtStart(const QString& lastFile) {
  if (lastFile.isEmpty()) return DefaultJob();
  JobPlace place;
  std::string error;
  if (ReadLastPlace(lastFile.toStdString(), place, error) != ReadPlaceResult::Ok) return DefaultJob();
  JobState job;
  job.path = lastFile;
  // The job reopens at the area, location and number of the file's last record, so new records
  // continue from there.
  job.name = QString::fromStdString(JobNameOfPath(lastFile.toStdString()));
  job.area = QString::fromStdString(place.area);
  job.location = QString::fromStdString(place.location);
  job.number = place.number;
  return job;
}

// The number is kept 0-based and shown 1-based in three digits: area "Hall", location "Room",
// number 4 gives "Hall (Room 005)".
QString PlaceLine(const JobState& job) {
  return job.area + QString::asprintf(" (%s %03d)", job.location.toUtf8().constData(), job.number + 1);
}

// Example: three averaged tests at 0.62 with a pending test at 0.58 give "3 test avg-0.62/Last
// test-0.58". With no average and nothing pending, the line is empty and nothing shows.
QString AverageLine(const StiAverage& average, bool pending, double lastSti) {
  if (!average.Empty() && pending)
    return QString::asprintf("%u test avg-%.2f/Last test-%.2f", average.Count(), average.Sti(), lastSti);
  if (!average.Empty()) return QString::asprintf("%u test avg-%.2f", average.Count(), average.Sti());
  if (pending) return QString::asprintf("Last test-%.2f", lastSti);
  return QString();
}

// ---- band table ----------------------------------------------------------------

class CBandWnd : public QWidget {
 public:
  // A child of the view, so resizeEvent can place it over BodyRect. It reads the view's state each
  // time it paints, through view_.
  CBandWnd(CSpektaView* view, SpektaApp& app) : QWidget(view), view_(view), app_(app) {
    setObjectName("CBandWnd");
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  CSpektaView* view_;
  SpektaApp& app_;
};

// ---- view -----------------------------------------------------------------------

CSpektaView::CSpektaView(SpektaApp& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName("CSpektaView");
  // The buttons below are NoFocus, so keyboard focus stays on the view.
  setFocusPolicy(Qt::StrongFocus);
  // Button i gets command kCmdStart + i, and Button(id) indexes buttons_ the same way, so this
  // order must match the command ids up to kCmdFull.
  const char* texts[6] = {"Start", "Avg.", "Save", "Clear", "Mark Octave Levels", "Full"};
  for (int i = 0; i < 6; ++i) {
    auto* b = new ui::dialogs::CBitmapButton(kCmdStart + i, texts[i], this);
    b->setFocusPolicy(Qt::NoFocus);
    QFont f = PixelFont(font(), 15, true);
    b->setFont(f);
    const int id = kCmdStart + i;
    connect(b, &QAbstractButton::clicked, this, [this, id] { Command(id); });
    buttons_[i] = b;
  }
  band_ = new CBandWnd(this, app_);
  // The band table shows only in Report mode, and Mark and Full only in RTA mode; SetMode and
  // UpdateButtons switch them on later.
  band_->hide();
  buttons_[4]->hide();
  buttons_[5]->hide();
  buttons_[5]->setText(app_.settings.rtaFullResolution ? "Full" : "Normal");
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  // Each 50 ms tick counts flash_ down until it reaches 0 and the timer stops. DrawResult uses the
  // rating colour only on even counts, so the panel blinks.
  connect(&flashTimer_, &QTimer::timeout, this, [this] {
    if (flash_ > 0) --flash_;
    if (flash_ == 0) flashTimer_.stop();
    update();
  });
  // Only a first look: RunWindow checks presence again after the relay is attached.
  state_ = app_.jacket.IsPresent() ? kReady : kUnavailable;
  RebuildBitmaps();
  UpdateButtons();
}

CSpektaView::~CSpektaView() {
  // Stops any chime still queued when the view is destroyed.
  if (sound_) sound_->Stop();
}

// Command buttons 0–3 get the accent tint and Mark and Full get the second accent; the progress
// strip is made of 96-pixel frames. If any image is null, false is returned before the buttons
// change, and RunWindow treats that as a failed start.
bool CSpektaView::RebuildBitmaps() {
  const int scheme = app_.settings.colorScheme;
  const QColor background = SchemeColour(scheme, kBackground);
  const QImage neutral = ui::dialogs::NeutralFaceStrip();
  const QImage command = TintBitmap(neutral, SchemeColour(scheme, kAccent), background, true);
  const QImage rta = TintBitmap(neutral, SchemeColour(scheme, kAccent2), background, true);
  progress_ = TintBitmap(ProgressStrip(96), SchemeColour(scheme, kAccent), SchemeColour(scheme, kPanel), true);
  if (command.isNull() || rta.isNull() || progress_.isNull()) return false;
  for (int i = 0; i < 6; ++i) {
    buttons_[i]->SetStrip(i < 4 ? command : rta);
    buttons_[i]->SetCaptionColor(SchemeColour(scheme, kText));
  }
  update();
  if (band_) band_->update();
  return true;
}

// Four command buttons go at the left with 8-pixel gaps; Full sits at the right edge with Mark
// just left of it. All share one bottom line, 8 pixels above the view's bottom edge.
void CSpektaView::resizeEvent(QResizeEvent*) {
  const int side = ButtonSide();
  const int y = height() - side - 8;
  for (int i = 0; i < 4; ++i) buttons_[i]->setGeometry(16 + i * (side + 8), y, side, side);
  // Integer scaling: when side equals kFaceSide, Mark is 200 pixels wide; at half that side it is
  // 100.
  const int mark = side * kMarkWidth / ui::dialogs::kFaceSide;
  buttons_[5]->setGeometry(width() - 16 - side, y, side, side);
  buttons_[4]->setGeometry(width() - 16 - side - 8 - mark, y, mark, side);
  band_->setGeometry(BodyRect());
}

// An id outside kCmdStart..kCmdFull gives null, so ButtonText returns empty and ButtonEnabled
// returns false for it.
ui::dialogs::CBitmapButton* CSpektaView::Button(int id) const {
  return id >= kCmdStart && id <= kCmdFull ? buttons_[id - kCmdStart] : nullptr;
}
QString CSpektaView::ButtonText(int id) const { return Button(id) ? Button(id)->text() : QString(); }
bool CSpektaView::ButtonEnabled(int id) const { return Button(id) && Button(id)->isEnabled(); }

// kReady and any other state fall to the default prompt.
QString CSpektaView::StatusText() const {
  switch (state_) {
    case kUnavailable: return "RM-61 Unavailable";
    case kTesting: return "Test in Progress";
    case kCompleted: return "Test Completed";
    default: return "Tap Start for Test";
  }
}

// Only the ready state shows the live level. Unavailable, testing and completed all show the STI
// caption.
QString CSpektaView::ResultCaption() const { return state_ == kReady ? "SPL Meter" : "STI-PA"; }

// Ready shows the live dBAS level to one decimal; testing shows the running STI to two; completed
// shows the stored last_.sti.
QString CSpektaView::ResultValue() const {
  switch (state_) {
    case kUnavailable: return "-.--";
    case kReady: return QString::asprintf("%.1f", app_.sequence.Dbas());
    case kTesting: return QString::asprintf("%.2f", app_.sequence.RunningSti());
    default: return QString::asprintf("%.2f", last_.sti);
  }
}

// Only one label shows, in this order of priority: OVER, then UNDER, then the sticky CLIP.
QString CSpektaView::Indicator() const {
  if (app_.sequence.OverCounter() != 0) return "OVER";
  if (app_.sequence.UnderCounter() != 0) return "UNDER";
  if (app_.sequence.StickyFlags() != 0) return "CLIP";
  return QString();
}

// While a test runs, only Start (now Stop) is enabled. Avg needs a pending test, and Save and
// Clear need a pending test or a non-empty average.
void CSpektaView::UpdateButtons() {
  const bool testing = state_ == kTesting;
  buttons_[0]->setText(testing ? "Stop" : "Start");
  buttons_[0]->setEnabled(state_ != kUnavailable);
  buttons_[1]->setEnabled(!testing && pending_);
  const bool data = pending_ || !average_.Empty();
  buttons_[2]->setEnabled(!testing && data);
  buttons_[3]->setEnabled(!testing && data);
  buttons_[4]->setVisible(mode_ == kModeRta);
  buttons_[5]->setVisible(mode_ == kModeRta);
  buttons_[5]->setText(app_.settings.rtaFullResolution ? "Full" : "Normal");
  update();
}

// A repeated or out-of-range mode changes nothing. The sequence is in RTA mode only while the RTA
// tab is shown.
void CSpektaView::SetMode(int mode) {
  if (mode == mode_ || mode < kModeMain || mode > kModeRta) return;
  mode_ = mode;
  band_->setVisible(mode_ == kModeReport);
  app_.sequence.SetRtaMode(mode_ == kModeRta);
  UpdateButtons();
}

// Each case checks the state again, because Ctrl+S reaches kCmdSave through the frame whether or
// not the Save button is enabled.
void CSpektaView::Command(int id) {
  switch (id) {
    case kCmdStart:
      if (state_ == kReady || state_ == kCompleted) StartTest();
      else if (state_ == kTesting) StopTest();
      break;
    case kCmdAverage:
      if (state_ != kTesting && pending_) Averaging();
      break;
    case kCmdSave:
      if (state_ != kTesting) Save();
      break;
    case kCmdClear:
      if (state_ != kTesting) ClearCommand();
      break;
    case kCmdMark:
      app_.sequence.MarkOctaveLevels();
      update();
      break;
    case kCmdFull:
      // Flips between 0 and 1, saves at once, and relabels the Full button.
      app_.settings.rtaFullResolution = app_.settings.rtaFullResolution ? 0 : 1;
      app_.SaveSettings();
      UpdateButtons();
      break;
    default:
      break;
  }
}

// Returns true when nothing is pending or the user settled it, and false on Cancel or a failed
// save. Yes adds the test to a non-empty average, or else saves it; No leaves it pending. With
// yesNoOnly, as OpenJob passes, there is no Cancel.
bool CSpektaView::SettlePending(const char* question, const char* questionAvg, bool yesNoOnly) {
  if (!pending_) return true;
  const bool toAverage = !average_.Empty();
  const PromptAnswer answer =
      ui::platform::Ask(this, kCaption, toAverage ? questionAvg : question,
                        yesNoOnly ? PromptButtons::YesNo : PromptButtons::YesNoCancel, PromptIcon::Question);
  if (answer == PromptAnswer::Cancel) return false;
  if (answer == PromptAnswer::Yes) {
    if (toAverage) Averaging();
    else if (!Save()) return false;  // a save not made keeps the test
  }
  return true;
}

void CSpektaView::StartTest() {
  // A No answer leaves the test pending, and DiscardLast drops it just below.
  if (!SettlePending(kQuestionSave, kQuestionInclude)) return;
  DiscardLast();
  if (mode_ != kModeMain) SetMode(kModeMain);
  // If the sequence refuses to start, the state stays as it was, but the last test has already
  // been discarded.
  if (!app_.sequence.StartTest()) return;
  state_ = kTesting;
  flash_ = 0;
  UpdateButtons();
}

void CSpektaView::StopTest() {
  // A stopped test leaves no results, so the last test is discarded and the view returns to ready.
  app_.sequence.StopTest(true);
  DiscardLast();
  state_ = kReady;
  UpdateButtons();
}

void CSpektaView::DiscardLast() {
  pending_ = false;
  last_ = TestResults();
}

// Called from Tick once the sequence reports the test done. The flash rating is taken once here,
// so the blink keeps one colour.
void CSpektaView::Complete() {
  last_ = app_.sequence.Results();
  pending_ = true;
  state_ = kCompleted;
  UpdateButtons();
  if (app_.settings.playSound) Beep();
  if (app_.settings.flashScreen) {
    flashRating_ = RatingOf(last_.sti);
    // kFlashFrames ticks of 50 ms, counted down by the flash timer.
    flash_ = kFlashFrames;
    flashTimer_.start(50);
  }
}

void CSpektaView::Beep() {
  // Counts every request, including ones dropped below while the chime still plays.
  ++beeps_;
  if (!sound_) {
    chime_ = std::make_unique<Chime>();
    // Five buffers hold the whole chime: Start fills them all on this
    // thread and Stop asks for no more, so the player thread never touches
    // the chime.
    sound_ = std::make_unique<ui::soundout::CSoundOut>((Chime::kFrames + 4) / 5);
    sound_->SetFillCallback(&Chime::Fill, chime_.get());
    // A beep that cannot sound is not worth a message box.
    sound_->SetErrorSink([](const std::string& text, const std::string&) {
      std::fprintf(stderr, "spekta: completion beep: %s\n", text.c_str());
    });
  }
  // A new beep during playback is dropped rather than restarting the chime.
  if (sound_->Playing()) return;
  chime_->frame = 0;
  sound_->Start();
  sound_->Stop();  // the queued chime still sounds; the device closes after it
}

// The last test joins the average and stops being pending. The state goes back to ready unless the
// module is unavailable.
void CSpektaView::Averaging() {
  average_.Add(last_);
  pending_ = false;
  state_ = state_ == kUnavailable ? kUnavailable : kReady;
  UpdateButtons();
}

// Leaves any pending test as it is.
void CSpektaView::ClearAverage() {
  average_.Clear();
  UpdateButtons();
}

// With a test pending, only that test is settled and dropped, and the average stays. With only an
// average, the user may save it before both are cleared; Cancel or a failed save changes nothing.
void CSpektaView::ClearCommand() {
  if (pending_) {
    if (!SettlePending(kQuestionSave, kQuestionInclude)) return;
    DiscardLast();
  } else if (!average_.Empty()) {
    const PromptAnswer answer =
        ui::platform::Ask(this, kCaption, kQuestionSaveAverage, PromptButtons::YesNoCancel, PromptIcon::Question);
    if (answer == PromptAnswer::Cancel) return;
    if (answer == PromptAnswer::Yes && !Save()) return;
    average_.Clear();
    DiscardLast();
  }
  if (state_ != kUnavailable) state_ = kReady;
  UpdateButtons();
}

// Except on Cancel or a failed save, both the average and the last test are cleared whatever the
// answer, and a running test keeps its state.
bool CSpektaView::SettleBeforePreferences() {
  const char* question = nullptr;
  if (pending_) {
    question = average_.Empty() ? "Would you like to save the last test results before clearing the data?"
                                : "Would you like to save the last test results and the average before clearing "
                                  "the data?";
  } else if (!average_.Empty()) {
    question = kQuestionSaveAverage;
  }
  if (question != nullptr) {
    const PromptAnswer answer =
        ui::platform::Ask(this, kCaption, question, PromptButtons::YesNoCancel, PromptIcon::Question);
    if (answer == PromptAnswer::Cancel) return false;
    if (answer == PromptAnswer::Yes) {
      // Adding the pending test first leaves Save only an average, so it does not ask
      // kQuestionInclude a second time.
      if (pending_ && !average_.Empty()) Averaging();
      if (!Save()) return false;
    }
  }
  average_.Clear();
  DiscardLast();
  if (state_ != kUnavailable && state_ != kTesting) state_ = kReady;
  UpdateButtons();
  return true;
}

// Returns false when there is nothing to save. With a pending test and an average, Yes adds the
// test to the average before the record is chosen; Cancel stops the save.
bool CSpektaView::Save(const QString& givenPath) {
  if (!pending_ && average_.Empty()) return false;
  if (pending_ && !average_.Empty()) {
    const PromptAnswer answer =
        ui::platform::Ask(this, kCaption, kQuestionInclude, PromptButtons::YesNoCancel, PromptIcon::Question);
    if (answer == PromptAnswer::Cancel) return false;
    if (answer == PromptAnswer::Yes) Averaging();
  }
  JobState job = job_;
  if (givenPath.isEmpty()) {
    // Ticking stops while the modal dialog is open, so Tick neither completes a test nor repaints.
    PauseTicking();
    CDlgSave dialog(kSaveResults, job_, this);
    const bool ok = dialog.exec() == QDialog::Accepted;
    ResumeTicking();
    if (!ok) return false;
    // The module may have gone while the dialog was open, taking the data.
    if (!pending_ && average_.Empty()) return false;
    // The dialog's number is read back 0-based, as job_ keeps it.
    job = dialog.Result();
  } else {
    // A given path keeps the current area, location and number, and takes the job name from the
    // path.
    job.path = givenPath;
    job.name = QString::fromStdString(JobNameOfPath(givenPath.toStdString()));
  }
  // The job and the last file are stored before writing, so they stay even if AppendRecord fails.
  job_ = job;
  app_.settings.lastFile = job_.path.toStdString();
  app_.SaveSettings();

  JobRecord record;
  // An average of at least two tests is saved as the average. If the average holds one test and
  // another is still pending (the user said No), the pending test is saved alone, and both are
  // cleared afterwards.
  if (average_.Count() >= 2 || (average_.Count() == 1 && !pending_)) record = RecordOfAverage(average_);
  else record = RecordOfTest(last_);
  record.voice = app_.settings.voice;
  record.calibrationDb = app_.Constant();
  record.job = job_.name.toStdString();
  record.area = job_.area.toStdString();
  record.location = job_.location.toStdString();
  record.locationNumber = job_.number;
  // Stamped with the time of saving, not the time of the test.
  record.dateText = FormatRecordDate(std::time(nullptr));
  // Marked RTA levels go into the record only while the sequence holds valid marks.
  if (app_.sequence.MarksValid()) {
    record.hasMarks = true;
    for (int k = 0; k < kStiBands; ++k) record.markedLevel[k] = app_.sequence.MarkedLevel(k);
  }
  std::string error;
  if (!AppendRecord(job_.path.toStdString(), record, error)) {
    ui::platform::Tell(this, kCaption, QString("Error writing to file!\n\n%1").arg(QString::fromStdString(error)),
                       PromptIcon::Error);
    return false;
  }
  // With automatic location numbers, the next save goes to the next location: 005 shown now
  // becomes 006.
  if (app_.settings.useAutoLocationNum) ++job_.number;
  average_.Clear();
  DiscardLast();
  // Marks are dropped after a successful save, so they are not written into the next record.
  app_.sequence.DropMarks();
  if (state_ != kUnavailable) state_ = kReady;
  UpdateButtons();
  return true;
}

void CSpektaView::OnPresence(bool present) {
  // Any presence change stops a running test and drops all unsaved results.
  app_.sequence.StopTest(true);
  average_.Clear();
  DiscardLast();
  state_ = present ? kReady : kUnavailable;
  if (present) {
    // The constants live in the module: a module that came later than the
    // program (or another one plugged in) brings its own.
    app_.ReadConstants();
    app_.ApplyToModule();
  }
  UpdateButtons();
}

// Pauses nest: only the first one stops the timer. Pause, Pause, Resume leaves it stopped; a
// second Resume restarts it.
void CSpektaView::PauseTicking() {
  if (pauses_++ == 0) timer_.stop();
}

void CSpektaView::ResumeTicking() {
  // Restarts only once the count is back to 0 and an interval has been set.
  if (pauses_ > 0 && --pauses_ == 0 && tickMs_ > 0) timer_.start(tickMs_);
}

void CSpektaView::Tick() {
  // A test the sequence ended without completing sends the view back to ready without results.
  if (state_ == kTesting) {
    if (app_.sequence.TestDone()) Complete();
    else if (!app_.sequence.Running()) {
      state_ = kReady;
      UpdateButtons();
    }
  }
  // Advances the OVER/UNDER counters each tick; DrawIndicator blinks on their parity.
  app_.sequence.TickIndicators();
  ++ticks_;
  update();
  if (mode_ == kModeReport) band_->update();
}

// ---- drawing ---------------------------------------------------------------------

QRect CSpektaView::TabRect(int mode) const { return QRect(width() - 16 - (3 - mode) * 92, 8, 88, 40); }
// With kFaceSide at 96 the mark button counts as about 2.08 widths, so units is about 7.08. At
// width 480 the side is (480 − 72) / 7.08 = 57 pixels; it never goes below 48.
int CSpektaView::ButtonSide() const {
  // Six buttons in a row (the mark button counts for 200 / 96) with their
  // gaps; full size from about 740 pixels up, smaller down to 480.
  const double units = 5.0 + static_cast<double>(kMarkWidth) / ui::dialogs::kFaceSide;
  return std::clamp(static_cast<int>((width() - 32 - 5 * 8) / units), 48, ui::dialogs::kFaceSide);
}
QRect CSpektaView::BodyRect() const {
  // Starts below the header at y = 60 and ends above the buttons, but is never less than 120
  // pixels tall.
  return QRect(16, 60, width() - 32, std::max(120, height() - 60 - ButtonSide() - 24));
}
QRect CSpektaView::StatusRect() const {
  // At width 800 this gives (800 − 180) × 45 / 100 = 279, inside the 140–300 clamp.
  return QRect(16, 60, std::clamp((width() - 180) * 45 / 100, 140, 300), 150);
}
// Placed 8 pixels below the status panel: 60 + 150 + 8 = 218.
QRect CSpektaView::IndicatorRect() const { return QRect(16, 218, StatusRect().width(), 56); }
QRect CSpektaView::ResultRect() const {
  // right() is left + width − 1, so the +17 leaves a 16-pixel gap. The −148 leaves room for the
  // 116-pixel meter and its margins.
  const int left = StatusRect().right() + 17;
  return QRect(left, 60, std::max(100, width() - left - 148), BodyRect().height());
}
QRect CSpektaView::MeterRect() const { return QRect(width() - 132, 60, 116, BodyRect().height()); }

void CSpektaView::DrawHeader(QPainter& p) {
  const int scheme = app_.settings.colorScheme;
  p.setPen(SchemeColour(scheme, kText));
  p.setFont(PixelFont(font(), 22, true));
  // The name and the place line end 24 pixels before the first tab. Below 300 pixels the place
  // line uses the smaller font.
  const int headerWidth = TabRect(0).left() - 24;
  p.drawText(QRect(16, 4, headerWidth, 28), Qt::AlignLeft | Qt::AlignVCenter, job_.name);
  p.setPen(Between(SchemeColour(scheme, kText), SchemeColour(scheme, kBackground)));
  p.setFont(PixelFont(font(), headerWidth < 300 ? 11 : 14));
  p.drawText(QRect(16, 32, headerWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, PlaceLine(job_));
  for (int m = 0; m < 3; ++m) {
    const QRect r = TabRect(m);
    const bool current = m == mode_;
    p.fillRect(r, current ? SchemeColour(scheme, kAccent) : SchemeColour(scheme, kPanelEdge));
    p.setPen(current ? SchemeColour(scheme, kBackground) : SchemeColour(scheme, kText));
    p.setFont(PixelFont(font(), 16, true));
    p.drawText(r, Qt::AlignCenter, kTabNames[m]);
  }
}

void CSpektaView::DrawStatus(QPainter& p) {
  const int scheme = app_.settings.colorScheme;
  const QRect r = StatusRect();
  p.fillRect(r, SchemeColour(scheme, kPanel));
  p.setPen(SchemeColour(scheme, kPanelEdge));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.setPen(SchemeColour(scheme, kText));
  p.setFont(PixelFont(font(), 20, true));
  p.setFont(PixelFont(font(), r.width() < 250 ? 16 : 20, true));
  p.drawText(r.adjusted(12, 8, -12, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, StatusText());
  if (state_ == kTesting && !progress_.isNull()) {
    const int frame = app_.sequence.ProgressFrame();
    // ProgressFrame picks one 96 × 96 cell from the horizontal strip.
    p.drawImage(QRect(r.left() + 12, r.top() + 46, 96, 96), progress_, QRect(frame * 96, 0, 96, 96));
    p.setFont(PixelFont(font(), 14));
    p.drawText(QRect(r.left() + 120, r.top() + 46, r.width() - 130, 96), Qt::AlignVCenter | Qt::AlignLeft,
               QString("%1 s test").arg(app_.settings.runTime));
  } else if (state_ == kUnavailable) {
    p.setFont(PixelFont(font(), 14));
    p.drawText(r.adjusted(12, 46, -12, -8), Qt::AlignLeft | Qt::TextWordWrap,
               "Waiting for the module and the RM61 Queue Manager");
  }
}

void CSpektaView::DrawResult(QPainter& p) {
  const int scheme = app_.settings.colorScheme;
  const QRect r = ResultRect();
  // The STI, its colour and the scale are shown only while testing or after a completed test.
  const bool showSti = state_ == kTesting || state_ == kCompleted;
  const double sti = state_ == kTesting ? app_.sequence.RunningSti() : last_.sti;
  // During a flash, even counts fill the panel in the rating colour and odd counts show the normal
  // panel.
  const bool flashing = flash_ > 0 && flash_ % 2 == 0;
  p.fillRect(r, flashing ? SchemeColour(scheme, kRatingBad + flashRating_) : SchemeColour(scheme, kPanel));
  p.setPen(SchemeColour(scheme, kPanelEdge));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.setPen(SchemeColour(scheme, kText));
  p.setFont(PixelFont(font(), 18, true));
  p.drawText(QRect(r.left(), r.top() + 6, r.width(), 24), Qt::AlignCenter, ResultCaption());
  // While the panel shows the rating colour, the value is drawn in plain text colour so it stays
  // readable.
  const QColor valueColour = showSti && !flashing ? SchemeColour(scheme, kRatingBad + RatingOf(sti))
                                                  : SchemeColour(scheme, kText);
  p.setPen(valueColour);
  // Font size is a quarter of the panel width, up to 64 pixels.
  p.setFont(PixelFont(font(), std::min(64, r.width() / 4), true));
  p.drawText(QRect(r.left(), r.top() + 30, r.width(), 84), Qt::AlignCenter, ResultValue());
  p.setPen(SchemeColour(scheme, kText));
  p.setFont(PixelFont(font(), 14));
  if (state_ == kReady) p.drawText(QRect(r.left(), r.top() + 112, r.width(), 18), Qt::AlignCenter, "dBAS");
  p.drawText(QRect(r.left(), r.top() + 132, r.width(), 18), Qt::AlignCenter,
             AverageLine(average_, pending_, last_.sti));
  // The rating scale: five fields filled up to the STI shown.
  const QRect scale(r.left() + 10, r.bottom() - 50, r.width() - 20, 40);
  p.setFont(PixelFont(font(), r.width() < 250 ? 9 : 12, true));
  for (int i = 0; i < 5; ++i) {
    // Field i runs from kRatingEdges[i] to kRatingEdges[i + 1] across the scale. For a field
    // spanning 0.45 to 0.60 on a 400-pixel scale with STI 0.52, 28 pixels are filled.
    const int x0 = scale.left() + static_cast<int>(kRatingEdges[i] * scale.width());
    const int x1 = scale.left() + static_cast<int>(kRatingEdges[i + 1] * scale.width());
    const QRect field(x0, scale.top(), x1 - x0 - 2, scale.height());
    const QColor colour = SchemeColour(scheme, kRatingBad + i);
    p.fillRect(field, Between(colour, SchemeColour(scheme, kPanel)));
    if (showSti && sti > kRatingEdges[i]) {
      const double upTo = std::min(sti, kRatingEdges[i + 1]);
      const int w = static_cast<int>((upTo - kRatingEdges[i]) * scale.width());
      p.fillRect(QRect(x0, scale.top(), std::min(w, field.width()), scale.height()), colour);
    }
    p.setPen(SchemeColour(scheme, kText));
    p.drawText(field, Qt::AlignCenter, kRatingNames[i]);
  }
  // The diagnostics line shows the last ADC peak, the gain in dB and the last block time.
  if (app_.settings.showDiag) {
    p.setFont(PixelFont(font(), 12));
    p.drawText(QRect(r.left() + 10, r.bottom() - 70, r.width() - 20, 16), Qt::AlignLeft,
               QString("ADC: %1   ").arg(app_.sequence.LastPeak()) +
                   QString::asprintf("G:%d MS:%d", app_.GainDb(), app_.sequence.LastBlockMs()));
  }
}

// The bar covers 80 dB, starting at 40 dB minus the gain. With a gain of 10 it spans 30 to 110 dB;
// yOf clamps levels outside that span to the ends of the bar.
void CSpektaView::DrawMeter(QPainter& p) {
  const int scheme = app_.settings.colorScheme;
  const QRect r = MeterRect();
  p.fillRect(r, SchemeColour(scheme, kPanel));
  p.setPen(SchemeColour(scheme, kText));
  p.setFont(PixelFont(font(), 13, true));
  p.drawText(QRect(r.left(), r.top() + 2, r.width(), 16), Qt::AlignCenter, "SPL Meter");
  const double level = app_.sequence.Dbas();
  p.setFont(PixelFont(font(), 16, true));
  p.drawText(QRect(r.left(), r.top() + 18, r.width(), 20), Qt::AlignCenter,
             state_ == kUnavailable ? QString("-.-") : QString::asprintf("%.1f", level));
  p.setFont(PixelFont(font(), 11));
  p.drawText(QRect(r.left(), r.top() + 38, r.width(), 14), Qt::AlignCenter, "dBAS");
  const QRect bar(r.left() + 8, r.top() + 58, 28, r.height() - 66);
  const double bottom = 40.0 - app_.GainDb(), span = 80.0;
  auto yOf = [&](double db) {
    return bar.bottom() - static_cast<int>(std::lround(std::clamp(db - bottom, 0.0, span) * bar.height() / span));
  };
  p.fillRect(bar, SchemeColour(scheme, kPanelEdge));
  // Settings hold hundredths of a dB: 7500 means 75.00 dB.
  const double target = app_.settings.targetSpl / 100.0, range = app_.settings.targetSplRange / 100.0,
               ambient = app_.settings.maxAmbientSpl / 100.0;
  // No fill is drawn while the level is at or below the bottom of the bar.
  if (state_ != kUnavailable && level > bottom) {
    p.fillRect(QRect(QPoint(bar.left(), yOf(level)), bar.bottomRight()),
               SchemeColour(scheme, MeterColourIndex(level, target, range, ambient)));
  }
  p.setFont(PixelFont(font(), 11));
  for (double mark : {target + range, target - range, target, ambient}) {
    const int y = yOf(mark);
    p.setPen(SchemeColour(scheme, kText));
    p.drawLine(bar.left() - 4, y, bar.right() + 6, y);
    p.drawText(QRect(bar.right() + 8, y - 8, r.right() - bar.right() - 8, 16), Qt::AlignLeft | Qt::AlignVCenter,
               MeterLabel(mark));
  }
}

// While OVER or UNDER counts, the box shows only on odd counter values, so it blinks. CLIP stays
// until a click on the box clears the sticky flags.
void CSpektaView::DrawIndicator(QPainter& p) {
  const QString text = Indicator();
  if (text.isEmpty()) return;
  const int scheme = app_.settings.colorScheme;
  const int counter = std::max(app_.sequence.OverCounter(), app_.sequence.UnderCounter());
  // Blinks on alternate ticks while a counter runs; the sticky flag's
  // symbol stays.
  if (text != "CLIP" && counter % 2 == 0) return;
  const QRect r = IndicatorRect();
  p.fillRect(r, SchemeColour(scheme, kWarning));
  p.setPen(SchemeColour(scheme, kBackground));
  p.setFont(PixelFont(font(), 24, true));
  p.drawText(r, Qt::AlignCenter, text == "CLIP" ? QString::fromUtf8("\u26a0 CLIP") : text);
}

// RtaScale sets the bottom and top levels from the resolution and the gain. Eight gridlines divide
// the scale, each labelled with its rounded level.
void CSpektaView::DrawRta(QPainter& p) {
  const int scheme = app_.settings.colorScheme;
  const QRect area = BodyRect();
  p.fillRect(area, SchemeColour(scheme, kPanel));
  double bottom = 0, top = 0;
  const bool full = app_.settings.rtaFullResolution != 0;
  RtaScale(full, app_.GainDb(), bottom, top);
  const QRect scale(area.left() + 50, area.top() + 14, area.width() - 70, area.height() - 58);
  p.setFont(PixelFont(font(), 12));
  for (int i = 0; i <= 8; ++i) {
    const int y = scale.bottom() - i * scale.height() / 8;
    p.setPen(SchemeColour(scheme, kPanelEdge));
    p.drawLine(scale.left(), y, scale.right(), y);
    p.setPen(SchemeColour(scheme, kText));
    p.drawText(QRect(area.left(), y - 8, 44, 16), Qt::AlignRight | Qt::AlignVCenter,
               QString::asprintf("%u", static_cast<unsigned>(std::lround(bottom + i * (top - bottom) / 8))));
  }
  // Each band gets an equal slot; the bar takes the middle three fifths, with a fifth of margin on
  // each side.
  const int slot = scale.width() / kStiBands;
  for (int k = 0; k < kStiBands; ++k) {
    const int h = RtaBarHeight(app_.sequence.RtaLevel(k), bottom, top, scale.height());
    const QRect bar(scale.left() + k * slot + slot / 5, scale.bottom() - h, slot * 3 / 5, h);
    p.fillRect(bar, SchemeColour(scheme, kAccent2));
    if (app_.sequence.MarksValid()) {
      const int mh = RtaBarHeight(app_.sequence.MarkedLevel(k), bottom, top, scale.height());
      p.setPen(QPen(SchemeColour(scheme, kWarning), 3));
      p.drawLine(bar.left() - 6, scale.bottom() - mh, bar.right() + 6, scale.bottom() - mh);
    }
    p.setPen(SchemeColour(scheme, kText));
    p.drawText(QRect(scale.left() + k * slot, scale.bottom() + 4, slot, 16), Qt::AlignCenter, kRtaLabels[k]);
  }
  p.drawText(QRect(area.left(), area.bottom() - 20, area.width(), 18), Qt::AlignCenter,
             "OBS! Use STI-PA noise for RTA source.");
}

// In Report mode only the header is painted here; the band table child paints the body.
void CSpektaView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), SchemeColour(app_.settings.colorScheme, kBackground));
  DrawHeader(p);
  if (mode_ == kModeMain) {
    DrawStatus(p);
    DrawIndicator(p);
    DrawResult(p);
    DrawMeter(p);
  } else if (mode_ == kModeRta) {
    DrawRta(p);
  }
}

// A tab click takes priority. In the main mode, a click on the indicator box clears the sticky
// CLIP flags.
void CSpektaView::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  for (int m = 0; m < 3; ++m) {
    if (TabRect(m).contains(pos)) {
      SetMode(m);
      return;
    }
  }
  if (mode_ == kModeMain && IndicatorRect().contains(pos)) {
    app_.sequence.ClearStickyFlags();
    update();
  }
}

// Band, level and MF1/MF2 per band, then CIS. The column positions are fixed pixels and do not
// scale with the window.
void CBandWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int scheme = app_.settings.colorScheme;
  p.fillRect(rect(), SchemeColour(scheme, kPanel));
  const int state = view_->State();
  // What the table shows: the test just made (or running), else the average.
  const bool haveLast = view_->Pending() || state == kCompleted;
  const bool haveAverage = !haveLast && !view_->Average().Empty();
  const TestResults& last = view_->LastTest();
  const StiAverage& avg = view_->Average();
  const int cols[5] = {12, 140, 260, 360, 460};
  p.setFont(PixelFont(font(), 16, true));
  p.setPen(SchemeColour(scheme, kText));
  const char* heads[5] = {"BAND", "LEQ", "MF1", "MF2", ""};
  for (int c = 0; c < 5; ++c) p.drawText(cols[c], 28, heads[c]);
  p.setFont(PixelFont(font(), 16));
  for (int k = 0; k < kStiBands; ++k) {
    const int y = 58 + k * 28;
    bool valid = true;
    // With no data, dashes are drawn and valid stays true, so the rows use the normal text colour.
    QString level = "-.- dB", mf1 = "-.--", mf2 = "-.--", status;
    if (haveLast || haveAverage) {
      const double l = haveLast ? last.bandLevel[k] : avg.BandLevel(k);
      const double lo = haveLast ? last.lowIndex[k] : avg.LowIndex(k);
      const double hi = haveLast ? last.highIndex[k] : avg.HighIndex(k);
      valid = haveLast ? last.bandValid[k] : avg.BandValid(k);
      level = QString::asprintf("%.1f dB", l);
      mf1 = QString::asprintf("%.2f", lo);
      mf2 = QString::asprintf("%.2f", hi);
      status = valid ? "ok" : "?";
    }
    p.setPen(valid ? SchemeColour(scheme, kText) : SchemeColour(scheme, kWarning));
    const QString cells[5] = {kBandNames[k], level, mf1, mf2, status};
    for (int c = 0; c < 5; ++c) p.drawText(cols[c], y, cells[c]);
  }
  p.setPen(SchemeColour(scheme, kText));
  p.setFont(PixelFont(font(), 18, true));
  // −1 marks that there is no STI; CIS is drawn only for an STI above 0.
  const double sti = state == kTesting ? app_.sequence.RunningSti() : haveLast ? last.sti : haveAverage ? avg.Sti() : -1;
  p.drawText(cols[0], 58 + 7 * 28 + 10, sti > 0 ? QString::asprintf("CIS - %.2f", Cis(sti)) : QString("CIS - -.--"));
  // The warning needs a questionable result and a sticky flag still set, so clearing CLIP in the
  // main view removes it here as well.
  const bool clipped = (state == kTesting ? app_.sequence.Questionable() : last.questionable) &&
                       app_.sequence.StickyFlags() != 0;
  if (clipped) {
    p.setPen(SchemeColour(scheme, kWarning));
    p.drawText(cols[2], 58 + 7 * 28 + 10, "Input Clipped");
  }
}

// ---- frame ------------------------------------------------------------------------

CMainFrame::CMainFrame(SpektaApp& app, int tickMs) : app_(app) {
  setWindowTitle("Spekta");
  setMinimumSize(480, 400);
  resize(800, 480);
  // Each action is named after its command id, so Action(id) can find it again with findChild.
  auto add = [this](QMenu* menu, const QString& text, int id, QKeySequence key = QKeySequence()) {
    QAction* a = menu->addAction(text, this, [this, id] { Command(id); });
    a->setObjectName(QString::number(id));
    if (!key.isEmpty()) a->setShortcut(key);
    return a;
  };
  QMenu* file = menuBar()->addMenu("&File");
  add(file, "&Open Job...", kCmdOpenJob, QKeySequence("Ctrl+O"));
  add(file, "&New Job...", kCmdNewJob, QKeySequence("Ctrl+N"));
  add(file, "&View Job  File...", kCmdViewJob);
  file->addSeparator();
  add(file, "E&xit", kCmdExit, QKeySequence("Ctrl+Q"));
  // Area is a top-level action with no menu of its own.
  QAction* area = menuBar()->addAction("&Area", this, [this] { Command(kCmdArea); });
  area->setObjectName(QString::number(kCmdArea));
  QMenu* options = menuBar()->addMenu("&Options");
  add(options, "Set &Target SPL Reference...", kCmdTargetSpl);
  add(options, "&Preferences...", kCmdPreferences);
  QMenu* info = menuBar()->addMenu("&Info");
  add(info, "&Help Topics...", kCmdHelp);
  add(info, "&About Spekta...", kCmdAbout);
  // Ctrl+S saves the results, as the Save button does.
  auto* save = new QAction(this);
  save->setShortcut(QKeySequence("Ctrl+S"));
  // Goes through the view's Command, which refuses a save while a test runs.
  connect(save, &QAction::triggered, this, [this] { view_->Command(kCmdSave); });
  addAction(save);
  view_ = new CSpektaView(app_, this);
  // The job is restored from the last file before ticking starts.
  view_->Job() = JobAtStart(QString::fromStdString(app_.settings.lastFile));
  setCentralWidget(view_);
  view_->setFocus();
  view_->StartTicking(tickMs);
}

QAction* CMainFrame::Action(int id) const { return findChild<QAction*>(QString::number(id)); }

void CMainFrame::Command(int id) {
  // Settings and jobs stay as they are while a test runs.
  const bool testing = view_->State() == kTesting;
  switch (id) {
    case kCmdOpenJob: if (!testing) OpenJob(); break;
    case kCmdNewJob: if (!testing) NewJob(); break;
    case kCmdViewJob: ViewJobFile(); break;
    case kCmdExit: close(); break;
    case kCmdArea: if (!testing) ChangeArea(); break;
    case kCmdTargetSpl: if (!testing) TargetReference(); break;
    case kCmdPreferences: if (!testing) Preferences(); break;
    case kCmdHelp: {
      view_->PauseTicking();
      CHelpTopicsDlg dialog(HelpFolder(), this);
      dialog.exec();
      view_->ResumeTicking();
      break;
    }
    case kCmdAbout: {
      view_->PauseTicking();
      CAboutDlg dialog(app_.jacket, this);
      dialog.exec();
      view_->ResumeTicking();
      break;
    }
    default: break;
  }
}

// A No answer keeps the pending test, which can then be saved into the new job.
void CMainFrame::NewJob() {
  if (!view_->SettlePending("Would you like to save the last test results before creating a new file?",
                            "Would you like to include the last test results in the average before creating a "
                            "new file?"))
    return;
  view_->PauseTicking();
  CDlgSave dialog(kCreateNew, DefaultJob(), this);
  const bool ok = dialog.exec() == QDialog::Accepted;
  view_->ResumeTicking();
  if (!ok) return;
  const JobState job = dialog.Result();
  QFile file(job.path);
  // Truncate creates the file or empties an existing one at the chosen path. If that fails, the
  // error is shown and the current job stays.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    ui::platform::Tell(this, kCaption, QString("Error writing to file!\n\n%1").arg(file.errorString()),
                       PromptIcon::Error);
    return;
  }
  file.close();
  view_->Job() = job;
  app_.settings.lastFile = job.path.toStdString();
  app_.SaveSettings();
  view_->update();
}

void CMainFrame::OpenJob() {
  if (!view_->SettlePending("Would you like to save the last test results before loading a new file?",
                            "Would you like to include the last test results in the average before loading a "
                            "new file?",
                            true))
    return;
  view_->PauseTicking();
  CDlgSave dialog(kOpenExisting, DefaultJob(), this);
  const bool ok = dialog.exec() == QDialog::Accepted;
  view_->ResumeTicking();
  if (!ok) return;
  // The whole job is replaced, including the area, location and number read from the chosen file.
  view_->Job() = dialog.Result();
  app_.settings.lastFile = view_->Job().path.toStdString();
  app_.SaveSettings();
  view_->update();
}

// Keeps the path and name; only the area, location and number change, and they are not written to
// settings.
void CMainFrame::ChangeArea() {
  view_->PauseTicking();
  CDlgSave dialog(kChangeArea, view_->Job(), this);
  const bool ok = dialog.exec() == QDialog::Accepted;
  view_->ResumeTicking();
  if (!ok) return;
  const JobState job = dialog.Result();
  view_->Job().area = job.area;
  view_->Job().location = job.location;
  view_->Job().number = job.number;
  view_->update();
}

void CMainFrame::ViewJobFile() {
  view_->PauseTicking();
  CDlgViewJobFile dialog(view_->Job().path, this);
  // If the file could not be read, the dialog has already shown the error and is not opened.
  if (dialog.Loaded()) dialog.exec();
  view_->ResumeTicking();
}

void CMainFrame::TargetReference() {
  view_->PauseTicking();
  CDlgSplReference dialog(app_.settings.targetSpl / 100.0, app_.settings.targetSplRange / 100.0,
                          app_.settings.maxAmbientSpl / 100.0, this);
  const bool ok = dialog.exec() == QDialog::Accepted;
  view_->ResumeTicking();
  if (!ok) return;
  // Converted back to hundredths with rounding: 74.996 dB becomes 7500.
  app_.settings.targetSpl = static_cast<int>(std::lround(dialog.Target() * 100.0));
  app_.settings.targetSplRange = static_cast<int>(std::lround(dialog.Range() * 100.0));
  app_.settings.maxAmbientSpl = static_cast<int>(std::lround(dialog.Ambient() * 100.0));
  app_.SaveSettings();
  app_.ApplyToModule();
  view_->update();
}

void CMainFrame::Preferences() {
  // Settling here empties all test data before the dialog can change inputs or constants.
  if (!view_->SettleBeforePreferences()) return;
  view_->PauseTicking();
  // The old values are kept so the bitmaps are rebuilt only when the scheme or the diagnostics
  // setting changed.
  const int scheme = app_.settings.colorScheme, diag = app_.settings.showDiag;
  CDlgPreferences dialog(app_, this);
  if (dialog.exec() == QDialog::Accepted) {
    app_.settings = dialog.Settings();
    app_.constants = dialog.Constants();
    if (!app_.WriteConstants())
      ui::platform::Tell(this, kCaption, "The calibration constants could not be stored in the RM-61.",
                         PromptIcon::Warning);
    app_.SaveSettings();
    if (app_.settings.colorScheme != scheme || app_.settings.showDiag != diag) view_->RebuildBitmaps();
  }
  // Runs on Cancel too. Select Input applies its choices to the module as soon as they are made,
  // so this puts the module back to the stored settings.
  app_.ApplyToModule();
  view_->ResumeTicking();
  view_->update();
}

// ---- program ------------------------------------------------------------------------

namespace {

// A rounded square in rating colour 4 of scheme 0, with three white arcs centred left of middle.
// Qt angles are in sixteenths of a degree, so each arc starts at −50° and sweeps 100°.
QImage DrawIcon(int side) {
  QImage icon(side, side, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(SchemeColour(0, kRatingBad + 4));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(0, 0, side, side), side / 6.0, side / 6.0);
  p.setPen(QPen(Qt::white, side / 12.0));
  for (int i = 0; i < 3; ++i) {
    // The radii are 0.18, 0.30 and 0.42 of the side.
    const double r = side * (0.18 + 0.12 * i);
    p.drawArc(QRectF(side * 0.25 - r, side * 0.5 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
  }
  return icon;
}

}  // namespace

bool OpenModule(client::jacket::CJacket& jacket, client::Prompts& prompts) {
  // On failure the message goes to standard error and to a prompt box, and false is returned.
  if (jacket.Open()) return true;
  // Said on standard error too, for scripted starts without anyone to read
  // the box.
  std::fprintf(stderr, "spekta: %s\n", client::jacket::kInitFailedText);
  prompts.Message(client::jacket::kInitFailedText, kCaption);
  return false;
}

int RunWindow(int argc, char** argv) {
  ui::platform::CProgram program(
      argc, argv, {.command = "spekta", .name = "Spekta", .singleInstance = true, .icon = &DrawIcon});
  // If the program object is not ready, its exit status is returned before any window or module is
  // touched.
  if (!program.Ready()) return program.ExitStatus();
  QApplication& application = program.Application();
  ui::platform::EnginePrompts prompts(&application);
  auto store = ui::platform::OpenSettings("Spekta");
  client::jacket::CJacket61 jacket(client::jacket::JacketProgram::Spekta);
  TestSequence sequence;
  SpektaApp app(jacket, sequence);
  app.settings = LoadSettings(*store);
  // Attached after loading, so SaveSettings calls from here on reach the store.
  app.store = store.get();
  // Reports a start-up failure on standard error and in a box, and returns exit status 1.
  const auto fail = [&prompts](const char* text) {
    std::fprintf(stderr, "spekta: %s\n", text);
    prompts.Message(text, kCaption);
    return 1;
  };
  // Without the module the program exits with 1 and never shows a window.
  if (!OpenModule(jacket, prompts)) return 1;
  // The result is ignored: if the page cannot be read, the constants keep their current values.
  app.ReadConstants();
  app.ApplyToModule();
  int status = 1;
  {
    // Scoped so the frame, the relay and the view are gone before the module closes and the
    // settings are saved.
    CMainFrame frame(app);
    if (!frame.View()->RebuildBitmaps()) {
      jacket.Close();
      return fail(kInitFailure);
    }
    // Prompts are parented to the frame while it exists and unparented before it is destroyed.
    prompts.SetParent(&frame);
    ui::platform::PresenceRelay relay(jacket, &frame, [&frame](bool present) { frame.View()->OnPresence(present); });
    // A change between the view's first look and the relay would be lost.
    if ((frame.View()->State() != kUnavailable) != jacket.IsPresent()) frame.View()->OnPresence(jacket.IsPresent());
    frame.show();
    program.SetMainWindow(&frame);
    // The sequence thread starts only after the window is shown. If it fails, the message is
    // shown, status stays 1 and the event loop never runs.
    if (!sequence.StartThread(jacket)) {
      fail(client::jacket::kInitFailedText);
    } else {
      status = program.Exec();
    }
    prompts.SetParent(nullptr);
    // The thread is stopped while the frame still exists and before the module closes.
    sequence.StopThread();
  }
  jacket.Close();
  // A last save after the module closes keeps any setting changed during the session.
  app.SaveSettings();
  return status;
}

}  // namespace apps::spekta::window
