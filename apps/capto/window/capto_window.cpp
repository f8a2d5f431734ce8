/*
 * Runs the recorder's Qt window: stored settings, colour schemes with tinted button faces, a view
 * that draws status text, level meters, a playback position bar and an UNDER/OVER/CLIP indicator,
 * a main frame with menus, the dialogs, and the program object that builds and tears down the
 * engine. The view's integer state is the one state machine. Rec, Pause and Play clicks move it,
 * and a timer tick brings it back in line with the recorder and player when they stop or drain on
 * their own. The frame reads that state before running file and input commands.
 * CCaptoApp::InitInstance creates settings, module, bitmaps, recorder, player, frame and presence
 * relay in that order, and ExitInstance undoes them in reverse, finalising the recording before
 * the file closes.
 */
#include "apps/capto/window/capto_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/capto/wav_header.h"
#include "ui/dialogs/dialog_helpers.h"
#include "ui/dialogs/faces.h"
#include "ui/platform/engine_prompts.h"
#include "ui/platform/presence_relay.h"
#include "ui/platform/program.h"
#include "ui/platform/prompts.h"
#include "ui/platform/settings.h"

namespace capto::window {
namespace {

// Names for the status panel; kSelectNames below is used for the input dialog and adds a voltage
// to entries 3 and 4.
const char* const kStatusNames[kInputCount] = {"RM61M", "RM61M - 2nd", "RM 2P",        "RM 2P - 2nd",
                                               "RM 3P", "Mic Dynamic", "RCA (Stereo)", "RCA (Ch. 1)"};
const char* const kSelectNames[kInputCount] = {"RM61M",         "RM61M - 2nd", "RM 2P",
                                               "RM 2P / 3P (28V)", "RM 3P (200V)", "Mic Dynamic",
                                               "RCA (Stereo)",  "RCA (Ch. 1)"};
// Each input radio gets the id kFirstRadio + input, and CSelectInputDlg::Input subtracts it again.
constexpr int kFirstRadio = 1010;
constexpr int kSchemeCombo = 1059;
// An UNDER or OVER report stays on screen for this many timer ticks after it is first seen.
constexpr int kIndicatorTicks = 12;
constexpr const char* kWaveFilter = "Wave Files (*.wav)|*.wav|All Files (*.*)|*.*||";

// Whole hours are not wrapped: 3725 seconds gives "01:02:05".
QString Hms(uint64_t seconds) {
  return QString::asprintf("%02u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                           static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
}

// The window icon: a recording dot on a dark tile.
QImage CaptoIcon(int size) {
  QImage icon(size, size, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x35, 0x2e, 0x2c));
  p.drawRoundedRect(icon.rect(), size / 6, size / 6);
  p.setBrush(QColor(0xed, 0x1b, 0x23));
  const double r = size * 0.3;
  p.drawEllipse(QPointF(size / 2.0, size / 2.0), r, r);
  return icon;
}

// Averages each channel of the two colours and ignores alpha; the meter zones use it to soften
// their warning colours.
QColor Mix(const QColor& a, const QColor& b) {
  return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

}  // namespace

// ---- settings ---------------------------------------------------------------

Settings LoadSettings(QSettings& store) {
  // A colour scheme or input outside its range falls back to 0, the gain is clamped to -20..20,
  // and the password is taken as stored.
  Settings s;
  s.colorScheme = store.value("Settings/ColorScheme", 0).toInt();
  if (s.colorScheme < 0 || s.colorScheme > 2) s.colorScheme = 0;
  s.input = store.value("Input/Input", 0).toInt();
  if (s.input < 0 || s.input >= kInputCount) s.input = 0;
  s.gain = std::clamp(store.value("Settings/Gain", 0).toInt(), -20, 20);
  s.password = store.value("Settings/Password", QString()).toString();
  return s;
}

void SaveSettings(QSettings& store, const Settings& s) {
  store.setValue("Settings/ColorScheme", s.colorScheme);
  store.setValue("Input/Input", s.input);
  store.setValue("Settings/Gain", s.gain);
  store.setValue("Settings/Password", s.password);
  // Writes the values through to storage at once rather than waiting for the store to be
  // destroyed.
  store.sync();
}

bool OpenJacket(client::jacket::CJacket& jacket, const Settings& settings, client::Prompts& prompts) {
  if (!jacket.Open()) {
    // Said on standard error too, for scripted starts without anyone to
    // read the box.
    std::fprintf(stderr, "capto: %s\n", client::jacket::kInitFailedText);
    prompts.Message(client::jacket::kInitFailedText, kCaption);
    return false;
  }
  // Both gain channels get the same value.
  jacket.SetInput(StartupJacketType(settings.input), 1);
  jacket.SetGain(settings.gain, settings.gain);
  return true;
}

// Start-up uses this fixed mapping; later input changes go through SelectedJacketType instead.
int StartupJacketType(int input) {
  if (input == 4) return 1;
  if (input == 6 || input == 7) return 2;
  return 0;
}

int SelectedJacketType(int input) { return JacketTypeOf(input); }

// Three schemes, each with twelve colours indexed by role and stored as 0x00BBGGRR, which is the
// order SchemeColour unpacks.
const std::array<ColorScheme, 3>& ColorSchemes() {
  static const std::array<ColorScheme, 3> schemes{{
      {"Black with White Text",
       {0xffffff, 0x000000, 0xd9a77d, 0x76c57c, 0x231bed, 0x231bed, 0x000000, 0x2c2e35, 0x80888e, 0xd9a77d,
        0x0fdefc, 0x231bed}},
      {"White with Black Text",
       {0x000000, 0xffffff, 0x804a00, 0x2f7b17, 0x0d089d, 0x0d089d, 0xffffff, 0xeae8e4, 0x665e58, 0x804a00,
        0x00b2bb, 0x0d089d}},
      {"Blue with Yellow Text",
       {0x00f2ff, 0x000000, 0xd9a77d, 0x76c57c, 0x231bed, 0x231bed, 0x561f00, 0x713300, 0xb97455, 0xd9a77d,
        0x0fdefc, 0x231bed}},
  }};
  return schemes;
}

QColor SchemeColour(int scheme, int role) {
  // The scheme is clamped to 0..2, but the role is not checked, so callers must pass 0..11;
  // 0x0000ff unpacks to red 255, green 0, blue 0.
  const uint32_t c = ColorSchemes()[std::clamp(scheme, 0, 2)].colours[role];
  return QColor(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff);
}

// ---- bitmaps ----------------------------------------------------------------

bool BuildBitmaps(const QImage& artwork, int scheme, Bitmaps& out) {
  // The artwork must be one row of kFaceCount square faces of side kFaceSide; on any failure `out`
  // is left unchanged.
  if (artwork.width() != ui::dialogs::kFaceCount * ui::dialogs::kFaceSide ||
      artwork.height() != ui::dialogs::kFaceSide)
    return false;
  QImage faces = TintBitmap(artwork, SchemeColour(scheme, kButtonTintRole), SchemeColour(scheme, kBackgroundRole));
  if (faces.isNull()) return false;
  out.buttonFaces = std::move(faces);
  out.caption = SchemeColour(scheme, kButtonCaptionRole);
  return true;
}

QImage ButtonArtwork() { return ui::dialogs::NeutralFaceStrip(); }

QString StatusInputName(int input) {
  return input >= 0 && input < kInputCount ? kStatusNames[input] : QString();
}

// Any state not listed, which includes both paused-recording states and kPlayPaused, is titled
// "Paused".
QString StateTitle(int state) {
  switch (state) {
    case kNoModule: return "No RM-61";
    case kNoFile: return "No File";
    case kStopped: return "Stopped";
    case kRecording: return "Recording";
    case kWriting: return "Writing";
    case kPlaying: return "Playing";
    default: return "Paused";
  }
}

// The default case is the paused playback.
QString StateHint(int state, bool hasSamples) {
  switch (state) {
    case kNoModule: return "Please attach the RM-61 module";
    case kNoFile: return "Open or create a new file from the [File] menu";
    case kStopped:
      return hasSamples ? "Tap [Rec] to continue recording or [Play] to listen to the recording"
                        : "Tap [Rec] to begin recording";
    case kRecording: return "Tap [Pause] to suspend or [Stop] to terminate the recording";
    case kWriting: return "Please wait while the recording finishes writing";
    case kPausedEmpty:
    case kPausedWriting: return "Tap [Resume] to continue or [Stop] to terminate the recording";
    case kPlaying: return "Tap [Pause] to suspend or [Stop] to terminate the playback";
    default: return "Tap [Resume] to continue or [Stop] to terminate the playback";
  }
}

// ---- view -------------------------------------------------------------------

CCaptoView::CCaptoView(CRecorder& recorder, CPlayer& player, Settings& settings, QWidget* parent)
    : QWidget(parent), recorder_(recorder), player_(player), settings_(settings) {
  // The view takes keyboard focus, and the buttons below refuse it, so focus stays on the view.
  setFocusPolicy(Qt::StrongFocus);
  rec_ = new ui::dialogs::CBitmapButton(kRecButton, "Rec", this);
  pause_ = new ui::dialogs::CBitmapButton(kPauseButton, "Pause", this);
  play_ = new ui::dialogs::CBitmapButton(kPlayButton, "Play", this);
  QFont buttonFont = font();
  buttonFont.setPixelSize(20);
  buttonFont.setBold(true);
  for (auto* b : {rec_, pause_, play_}) {
    b->setFocusPolicy(Qt::NoFocus);
    b->setFont(buttonFont);
  }
  connect(rec_, &QAbstractButton::clicked, this, [this] { OnRec(); });
  connect(pause_, &QAbstractButton::clicked, this, [this] { OnPause(); });
  connect(play_, &QAbstractButton::clicked, this, [this] { OnPlay(); });
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  UpdateButtons();
}

// The three buttons sit in a row 72 px above the bottom edge; IndicatorRect uses the same row, and
// PositionBar sits just above it.
void CCaptoView::resizeEvent(QResizeEvent*) {
  const int y = height() - 72;
  rec_->setGeometry(16, y, 120, 56);
  pause_->setGeometry(148, y, 120, 56);
  play_->setGeometry(280, y, 120, 56);
}

void CCaptoView::SetBitmaps(const Bitmaps& bitmaps) {
  for (auto* b : {rec_, pause_, play_}) {
    b->SetStrip(bitmaps.buttonFaces);
    b->SetCaptionColor(bitmaps.caption);
  }
}

// Every state change refreshes the button captions and enabled flags and repaints the view.
void CCaptoView::SetState(int state) {
  state_ = state;
  UpdateButtons();
  update();
}

void CCaptoView::FollowFile() {
  SetState(recorder_.HasWorkingFile() ? kStopped : kNoFile);
}

void CCaptoView::OnPresence(bool present) {
  if (!present) {
    SetState(kNoModule);
    return;
  }
  // The module is back: follow the engine, which may still be recording
  // or playing.
  if (recorder_.IsRecording()) SetState(kRecording);
  else if (player_.IsPlaying()) SetState(player_.IsPaused() ? kPlayPaused : kPlaying);
  else if (recorder_.IsWriting()) SetState(kWriting);
  else FollowFile();
}

// From kStopped the state changes only if the engine really began recording. On the recording side
// Rec acts as Stop: the stop does not wait, so the view shows kWriting while the engine still has
// data to record or write.
void CCaptoView::OnRec() {
  if (state_ == kStopped) {
    recorder_.StartRecording(true);
    if (recorder_.IsRecording()) SetState(kRecording);
  } else if (state_ >= kRecording && state_ <= kPausedWriting) {
    recorder_.StopRecording(false);
    SetState(StillWriting() ? kWriting : kStopped);
  }
}

bool CCaptoView::StillWriting() const {
  // A stop that does not wait is taken by the capture thread with its next
  // block; until then the engine still records, and the file is not
  // finalised before the queue has drained.
  return recorder_.IsRecording() || recorder_.IsWriting() || recorder_.QueuedBytes() > 0;
}

// Pausing a recording is a stop that does not wait; kPausedWriting is chosen while buffers are
// still queued. Resuming passes false to StartRecording, where a fresh start from Rec passes true.
void CCaptoView::OnPause() {
  switch (state_) {
    case kRecording:
      recorder_.StopRecording(false);
      SetState(recorder_.QueuedBytes() > 0 ? kPausedWriting : kPausedEmpty);
      break;
    case kPausedEmpty:
    case kPausedWriting:
      recorder_.StartRecording(false);
      if (recorder_.IsRecording()) SetState(kRecording);
      break;
    case kPlayPaused:
      player_.ResumePlayback();
      SetState(kPlaying);
      break;
    case kPlaying:
      player_.PausePlayback();
      SetState(kPlayPaused);
      break;
    default:
      break;
  }
}

// Play starts only from kStopped, and a failed start leaves the state as it was; during playback
// the same button stops it.
void CCaptoView::OnPlay() {
  if (state_ == kStopped) {
    if (player_.StartPlayback()) SetState(kPlaying);
  } else if (state_ == kPlaying || state_ == kPlayPaused) {
    player_.StopPlayback();
    SetState(kStopped);
  }
}

void CCaptoView::Tick() {
  // Playback that ran to its end is stopped explicitly before the view returns to kStopped.
  if ((state_ == kPlaying) && !player_.IsPlaying()) {
    player_.StopPlayback();
    SetState(kStopped);
  } else if (state_ == kRecording && !recorder_.IsRecording()) {
    SetState(StillWriting() ? kWriting : kStopped);
  } else if (state_ == kWriting && !StillWriting()) {
    SetState(kStopped);
  } else if (state_ == kPausedWriting && recorder_.QueuedBytes() == 0) {
    SetState(kPausedEmpty);
  }
  // A report starts an indicator's countdown only when it is not already running, so repeated
  // reports do not lengthen the display.
  int under = 0, over = 0;
  recorder_.TakeIndicators(under, over);
  if (under > 0 && under_ == 0) under_ = 1;
  if (over > 0 && over_ == 0) over_ = 1;
  // Every fourth tick (about three times a second) the whole view with its
  // meters and position bar; between them the status panel, and the
  // indicator while it has something to show.
  if (ticks_ % 4 == 0) {
    update();
  } else {
    update(StatusRect());
    if (under_ > 0 || over_ > 0 || recorder_.StickyClip() != 0) update(IndicatorRect());
  }
  // ticks_ cycles 0..3, so the full repaint happens on every fourth tick.
  ticks_ = (ticks_ + 1) % 4;
  // Read before the countdowns advance, so the tick that clears both of them can be detected
  // below.
  const bool shown = under_ > 0 || over_ > 0;
  // The counter goes 1, 2, ... and is cleared when it passes kIndicatorTicks, so one report stays
  // shown for 12 ticks.
  if (under_ > 0 && ++under_ > kIndicatorTicks) under_ = 0;
  if (over_ > 0 && ++over_ > kIndicatorTicks) over_ = 0;
  // The indicator's last tick: take "UNDER" / "OVER" away now.
  if (shown && under_ == 0 && over_ == 0) update(IndicatorRect());
}

// Any id other than the Rec and Pause ids answers for the Play button.
QString CCaptoView::Text(int id) const {
  if (id == kRecButton) return rec_->text();
  if (id == kPauseButton) return pause_->text();
  return play_->text();
}

bool CCaptoView::ButtonEnabled(int id) const {
  if (id == kRecButton) return rec_->isEnabled();
  if (id == kPauseButton) return pause_->isEnabled();
  return play_->isEnabled();
}

void CCaptoView::UpdateButtons() {
  // The code relies on the numeric order of the state constants: kRecording..kPausedWriting is the
  // recording side, and kStopped..kPausedWriting is where Rec is usable.
  const bool recordingSide = state_ >= kRecording && state_ <= kPausedWriting;
  rec_->setText(recordingSide ? "Stop" : "Rec");
  play_->setText(state_ == kPlaying || state_ == kPlayPaused ? "Stop" : "Play");
  pause_->setText(state_ == kPausedEmpty || state_ == kPausedWriting || state_ == kPlayPaused ? "Resume"
                                                                                              : "Pause");
  // The file has samples only when it is longer than its 1076-byte header; without them Play stays
  // disabled in kStopped.
  const bool hasSamples = recorder_.HasWorkingFile() && recorder_.WritePosition() > kHeaderBytes;
  rec_->setEnabled(state_ >= kStopped && state_ <= kPausedWriting);
  pause_->setEnabled(state_ == kRecording || state_ == kPausedEmpty || state_ == kPausedWriting ||
                     state_ == kPlaying || state_ == kPlayPaused);
  play_->setEnabled((state_ == kStopped && hasSamples) || state_ == kPlaying || state_ == kPlayPaused);
}

QStringList CCaptoView::StatusLines() const {
  const bool hasSamples = recorder_.HasWorkingFile() && recorder_.WritePosition() > kHeaderBytes;
  QStringList lines{StateTitle(state_), StateHint(state_, hasSamples)};
  if (recorder_.HasWorkingFile()) {
    const QFileInfo info(QString::fromStdString(recorder_.WorkingPath()));
    lines << QString("%1%2").arg(info.absolutePath(), "/") << info.fileName();
  }
  lines << "Input:" + QString(" ") + StatusInputName(recorder_.Input());
  const int hz = recorder_.HighPassCorner();
  lines << "HP Filter: " + (hz == 0 ? QString("None") : QString("%1 Hz").arg(hz));
  // The space flag pads positive gains with a leading space, so 5 prints as "Gain:  5dB".
  lines << QString::asprintf("Gain: % 2idB", settings_.gain);
  const uint64_t queued = recorder_.QueuedBytes();
  if (recorder_.HasWorkingFile()) {
    // Queued buffers count as recorded and as taken from the budget.
    const uint64_t frameBytes = static_cast<uint64_t>(recorder_.Channels()) * 2 * kSampleRate;
    const uint64_t used = recorder_.WritePosition() - kHeaderBytes + queued;
    const uint64_t budget = recorder_.Budget();
    lines << "Length: " + Hms(used / frameBytes);
    // Queued bytes are taken off the budget, and the remaining time bottoms out at zero.
    lines << "Remaining: " + Hms((budget > queued ? budget - queued : 0) / frameBytes);
  }
  if (queued > 0)
    lines << "Buffer: " + (queued < 1024 ? QString::asprintf("%u B", static_cast<unsigned>(queued))
                                         : QString::asprintf("%.1f KB", queued / 1024.0));
  return lines;
}

QString CCaptoView::Indicator() const {
  // OVER wins when both indicators are running.
  if (over_ > 0) return "OVER";
  if (under_ > 0) return "UNDER";
  return QString();
}

QRect CCaptoView::PositionBar() const { return QRect(16, height() - 104, 384, 20); }
// The status area leaves out the 240 px meter column on the right and the bottom 110 px that hold
// the bar and buttons.
QRect CCaptoView::StatusRect() const { return QRect(0, 0, width() - 240, height() - 110); }
QRect CCaptoView::IndicatorRect() const { return QRect(420, height() - 72, 120, 56); }

void CCaptoView::DrawMeters(QPainter& p, const QRect& area) {
  const int scheme = settings_.colorScheme;
  const QColor c0 = SchemeColour(scheme, 0), c7 = SchemeColour(scheme, 7), c10 = SchemeColour(scheme, 10),
               c11 = SchemeColour(scheme, 11);
  const bool playing = state_ == kPlaying || state_ == kPlayPaused;
  // Playback draws the low part of each bar in role 3, recording in role 9.
  const QColor low = SchemeColour(scheme, playing ? 3 : 9);
  p.setPen(c0);
  p.drawText(QRect(area.left(), area.top(), area.width(), 20), Qt::AlignCenter, "Level (dB)");
  const QRect scale(area.left() + 40, area.top() + 28, area.width() - 50, area.height() - 40);
  // Maps -60..0 dB linearly onto the scale, clamping outside it: with a scale height of 200, -30
  // dB lands 100 px above the bottom.
  auto yOf = [&](double db) {
    db = std::clamp(db, -60.0, 0.0);
    return scale.bottom() - static_cast<int>(std::lround((db + 60.0) / 60.0 * scale.height()));
  };
  p.fillRect(QRect(scale.left(), scale.top(), scale.width(), scale.height()), c7);
  // Background bands: 0 to -6 dB in a softened colour 11, and -6 to -18 dB in a softened colour
  // 10.
  p.fillRect(QRect(QPoint(scale.left(), yOf(0)), QPoint(scale.right(), yOf(-6))), Mix(c7, c11));
  p.fillRect(QRect(QPoint(scale.left(), yOf(-6)), QPoint(scale.right(), yOf(-18))), Mix(c7, c10));
  // A tick every 3 dB, long and labelled every 6 dB, in the colour of the zone it falls in.
  for (int db = 0; db >= -60; db -= 3) {
    const QColor c = db >= -6 ? c11 : (db < -18 ? c0 : c10);
    const bool longLine = db % 6 == 0;
    p.setPen(c);
    const int y = yOf(db);
    p.drawLine(scale.left() - (longLine ? 10 : 5), y, scale.left() - 1, y);
    if (longLine) p.drawText(QRect(area.left(), y - 8, 28, 16), Qt::AlignRight | Qt::AlignVCenter, QString::number(db));
  }
  const Meter m = recorder_.GetMeter();
  const int channels = recorder_.Channels();
  // Each bar takes half the scale width, so a mono recording leaves the right half empty.
  const int barWidth = (scale.width() - 12) / 2;
  for (int ch = 0; ch < channels; ++ch) {
    const double level = ch == 0 ? m.levelDbA : m.levelDbB;
    const int x = scale.left() + 4 + ch * (barWidth + 4);
    const int top = std::min(yOf(level), scale.bottom() - 1);  // at least one pixel
    // Each piece fills from its lower bound up to the smaller of the level and its upper bound,
    // and is skipped when the level does not reach it. A level of -10 fills -60..-18 and -18..-10
    // and skips the top piece. At -60 or below, the lowest piece still draws a stub up to `top`.
    auto piece = [&](double from, double to, const QColor& c) {
      const double upper = std::min(level, to);
      if (upper <= from && !(from == -60.0 && level <= -60.0)) return;
      const int yTop = from == -60.0 && level <= -60.0 ? top : yOf(upper);
      p.fillRect(QRect(QPoint(x, yTop), QPoint(x + barWidth - 1, yOf(from))), c);
    };
    piece(-60.0, -18.0, low);
    piece(-18.0, -6.0, c10);
    piece(-6.0, 0.0, c11);
    p.setPen(c0);
    p.drawText(QRect(x, scale.bottom() + 2, barWidth, 14), Qt::AlignCenter, ch == 0 ? "A" : "B");
  }
}

// Painted in order: background, status lines, meters, position bar (only during playback), then
// the indicator on top.
void CCaptoView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int scheme = settings_.colorScheme;
  p.fillRect(rect(), SchemeColour(scheme, kBackgroundRole));
  const QStringList lines = StatusLines();
  p.setPen(SchemeColour(scheme, 0));
  QFont title = font();
  title.setPixelSize(26);
  title.setBold(true);
  p.setFont(title);
  p.drawText(QRect(16, 10, 520, 34), Qt::AlignLeft | Qt::AlignVCenter, lines.value(0));
  QFont body = font();
  body.setPixelSize(14);
  p.setFont(body);
  int y = 50;
  for (int i = 1; i < lines.size(); ++i) {
    p.drawText(QRect(16, y, 520, 20), Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    y += 22;
  }
  DrawMeters(p, QRect(width() - 230, 10, 220, height() - 20 - 110));
  if (state_ == kPlaying || state_ == kPlayPaused) {
    const QRect bar = PositionBar();
    p.fillRect(bar, SchemeColour(scheme, 7));
    // When End is not past the header, a span of 1 keeps the division defined. End at 1076 + 1000
    // and Position at 1076 + 250 fill 0.25 of the 384 px bar, which is 96 px.
    const uint64_t span = player_.End() > kHeaderBytes ? player_.End() - kHeaderBytes : 1;
    const double done = static_cast<double>(player_.Position() - kHeaderBytes) / span;
    p.fillRect(QRect(bar.left(), bar.top(), static_cast<int>(bar.width() * std::clamp(done, 0.0, 1.0)),
                     bar.height()),
               SchemeColour(scheme, 3));
    p.setPen(SchemeColour(scheme, 0));
    p.drawRect(bar.adjusted(0, 0, -1, -1));
  }
  const QString indicator = Indicator();
  // The sticky clip flag keeps the box up after the countdowns end; it shows "CLIP" in role 11
  // when no UNDER or OVER is running.
  if (!indicator.isEmpty() || recorder_.StickyClip() != 0) {
    const QRect r = IndicatorRect();
    p.fillRect(r, indicator == "OVER" || recorder_.StickyClip() ? SchemeColour(scheme, 11) : SchemeColour(scheme, 10));
    p.setPen(SchemeColour(scheme, 1));
    p.setFont(title);
    p.drawText(r, Qt::AlignCenter, indicator.isEmpty() ? "CLIP" : indicator);
  }
}

// The pointer's x is clamped into the bar and passed to the player together with the bar's left
// edge and width.
void CCaptoView::SeekTo(int x) {
  const QRect bar = PositionBar();
  player_.Seek(std::clamp(x, bar.left(), bar.left() + bar.width()), bar.left(), bar.width());
  update();
}

void CCaptoView::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (event->button() == Qt::LeftButton && (state_ == kPlaying || state_ == kPlayPaused) &&
      PositionBar().contains(pos)) {
    // Held on the bar: playback waits (the view shows Paused) while the
    // position follows the pointer.
    dragging_ = true;
    // Remembered so that the release resumes only a playback that was running when the drag began.
    stateBeforeDrag_ = state_;
    if (state_ == kPlaying) {
      player_.PausePlayback();
      SetState(kPlayPaused);
    }
    SeekTo(pos.x());
  } else if (IndicatorRect().contains(pos)) {
    // Tapping the indicator clears the sticky clip flags; the recording
    // goes on untouched.
    recorder_.ClearStickyClip();
    update();
  }
}

void CCaptoView::mouseMoveEvent(QMouseEvent* event) {
  // Moves are ignored once playback has left kPlayPaused during the drag.
  if (dragging_ && (event->buttons() & Qt::LeftButton) && state_ == kPlayPaused)
    SeekTo(event->position().toPoint().x());
}

void CCaptoView::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != Qt::LeftButton) return;
  dragging_ = false;
  // Playback may have been stopped meanwhile (Stop, or the end of the data
  // noticed by the timer): only a paused playback is resumed.
  if (state_ == kPlayPaused) {
    SeekTo(event->position().toPoint().x());
    if (stateBeforeDrag_ == kPlaying) {
      player_.ResumePlayback();
      SetState(kPlaying);
    }
  }
}

// ---- frame ------------------------------------------------------------------

CMainFrame::CMainFrame(client::jacket::CJacket& jacket, CRecorder& recorder, CPlayer& player,
                       Settings& settings, int tickMs, const QImage& artwork)
    : jacket_(jacket),
      recorder_(recorder),
      player_(player),
      settings_(settings),
      artwork_(artwork.isNull() ? ButtonArtwork() : artwork) {
  setWindowTitle("Capto");
  setMinimumSize(480, 400);
  resize(800, 480);
  auto add = [this](QMenu* menu, const QString& text, int id) {
    // The action's object name is its command id, which is how Action(id) finds it again.
    QAction* a = menu->addAction(text, this, [this, id] { Command(id); });
    a->setObjectName(QString::number(id));
    a->setData(id);
    return a;
  };
  QMenu* file = menuBar()->addMenu("&File");
  add(file, "&New...", kCmdNew);
  add(file, "&Open...", kCmdOpen);
  add(file, "&Save As...", kCmdSaveAs);
  add(file, "&Erase Recording...", kCmdErase);
  add(file, "Select &Input...", kCmdSelectInput);
  file->addSeparator();
  add(file, "E&xit", kCmdExit);
  // Enabled flags are recomputed each time the File menu opens.
  connect(file, &QMenu::aboutToShow, this, [this] { UpdateFileMenu(); });
  QMenu* options = menuBar()->addMenu("&Options");
  add(options, "&Preferences...", kCmdPreferences);
  QMenu* hp = options->addMenu("&High Pass Filter");
  // The group makes the four filter items mutually exclusive.
  auto* group = new QActionGroup(this);
  for (auto [text, id] : {std::pair{"&None", kCmdHpNone}, std::pair{"&40 Hz", kCmdHp40},
                          std::pair{"&80 Hz", kCmdHp80}, std::pair{"&120 Hz", kCmdHp120}}) {
    QAction* a = add(hp, text, id);
    a->setCheckable(true);
    group->addAction(a);
  }
  QMenu* info = menuBar()->addMenu("&Info");
  add(info, "&Help Topics...", kCmdHelp);
  add(info, "&About Capto...", kCmdAbout);
  view_ = new CCaptoView(recorder_, player_, settings_, this);
  setCentralWidget(view_);
  ApplyScheme();
  SetHighPass(recorder_.HighPassCorner());
  // Without the module the view starts in kNoModule; the presence relay moves it later.
  view_->SetState(jacket_.IsPresent() ? kNoFile : kNoModule);
  view_->setFocus();
  // With tickMs 0 or below no timer runs, so the view never catches up with the engine's own state
  // changes.
  if (tickMs > 0) view_->StartTicking(tickMs);
}

// Returns null when no action has that id.
QAction* CMainFrame::Action(int id) const { return findChild<QAction*>(QString::number(id)); }

void CMainFrame::UpdateFileMenu() {
  // The same rules as Command: an item that would do nothing looks so.
  const int state = view_->State();
  // Idle means any state up to kStopped in numeric order: no module, no file or stopped. Saving
  // and erasing need a stopped file.
  const bool idle = state <= kStopped;
  for (int id : {kCmdNew, kCmdOpen, kCmdSelectInput}) Action(id)->setEnabled(idle);
  for (int id : {kCmdSaveAs, kCmdErase}) Action(id)->setEnabled(state == kStopped);
}

// Repeats UpdateFileMenu's rules, so a command that arrives while its item would be disabled does
// nothing.
void CMainFrame::Command(int id) {
  const int state = view_->State();
  const bool idle = state <= kStopped;
  switch (id) {
    case kCmdNew:
      if (idle) NewFile();
      break;
    case kCmdOpen:
      if (idle) OpenFile();
      break;
    case kCmdSaveAs:
      if (state == kStopped) SaveAs();
      break;
    case kCmdErase:
      if (state == kStopped) {
        recorder_.EraseRecording();
        AfterFileOperation();
      }
      break;
    case kCmdSelectInput:
      if (idle) {
        CSelectInputDlg dialog(recorder_.Input(), this);
        if (dialog.exec() == QDialog::Accepted) SelectInput(dialog.Input());
      }
      break;
    case kCmdExit:
      close();
      break;
    case kCmdPreferences: {
      CPreferencesDlg dialog(settings_.colorScheme, this);
      // The faces are re-tinted only when a different scheme is chosen.
      if (dialog.exec() == QDialog::Accepted && dialog.Scheme() != settings_.colorScheme) {
        settings_.colorScheme = dialog.Scheme();
        ApplyScheme();
      }
      break;
    }
    case kCmdHpNone: SetHighPass(0); break;
    case kCmdHp40: SetHighPass(40); break;
    case kCmdHp80: SetHighPass(80); break;
    case kCmdHp120: SetHighPass(120); break;
    case kCmdHelp: {
      CHelpTopicsDlg dialog(this);
      dialog.exec();
      break;
    }
    case kCmdAbout: {
      CAboutDlg dialog(this, AboutJacketText(jacket_));
      dialog.exec();
      break;
    }
    default:
      break;
  }
}

// A non-empty `given` skips the dialog. ".wav" is appended unless the name already ends with it in
// any case. The view is refreshed even when opening fails.
bool CMainFrame::NewFile(const QString& given) {
  QString path = given;
  if (path.isEmpty())
    path = ui::platform::ChooseSaveFile(this, {"New", kWaveFilter, "wav", ui::platform::UserDataDir()});
  if (path.isEmpty()) return false;
  if (!path.endsWith(".wav", Qt::CaseInsensitive)) path += ".wav";
  const bool ok = recorder_.OpenWorkingFile(path.toStdString(), false);
  AfterFileOperation();
  return ok;
}

bool CMainFrame::OpenFile(const QString& given) {
  QString path = given;
  if (path.isEmpty())
    path = ui::platform::Prompts().OpenFileName(this, {"Open", kWaveFilter, "wav", ui::platform::UserDataDir()});
  if (path.isEmpty()) return false;
  // The same engine call as NewFile, but with true as the second argument; no extension is
  // appended here.
  const bool ok = recorder_.OpenWorkingFile(path.toStdString(), true);
  if (ok) {
    // The file names its input: the module follows it.
    settings_.input = recorder_.Input();
    jacket_.SetInput(SelectedJacketType(settings_.input), 1);
  }
  AfterFileOperation();
  return ok;
}

bool CMainFrame::SaveAs(const QString& given) {
  QString path = given;
  if (path.isEmpty())
    path = ui::platform::ChooseSaveFile(this, {"Save As", kWaveFilter, "wav", ui::platform::UserDataDir()});
  if (path.isEmpty()) return false;
  if (!path.endsWith(".wav", Qt::CaseInsensitive)) path += ".wav";
  const bool ok = recorder_.SaveWorkingFileAs(path.toStdString());
  AfterFileOperation();
  return ok;
}

void CMainFrame::SelectInput(int input) {
  // Yes is the default when the channel count does not change and no question is asked.
  CRecorder::Answer answer = CRecorder::Answer::Yes;
  if (recorder_.NeedsChannelQuestion(input)) {
    const auto button = ui::platform::Ask(
        this, kCaption,
        "The new input selection uses a different number of channels than the current recording.  The file "
        "will be closed.  Do you want to continue with a new file?",
        ui::platform::PromptButtons::YesNoCancel, ui::platform::PromptIcon::Question);
    answer = button == ui::platform::PromptAnswer::Yes  ? CRecorder::Answer::Yes
             : button == ui::platform::PromptAnswer::No ? CRecorder::Answer::No
                                                        : CRecorder::Answer::Cancel;
  }
  const int previous = recorder_.Input();
  const CRecorder::InputChange change = recorder_.ChangeInput(input, answer);
  bool changed = change != CRecorder::InputChange::Abandoned;
  QString path;
  // After NewFileWanted the recorder has already taken the new input, which is why cancelling sets
  // `previous` back.
  if (change == CRecorder::InputChange::NewFileWanted) {
    // The recording is closed; cancelling the new file's dialog abandons
    // the input change, so the module keeps the input it had.
    path = ui::platform::ChooseSaveFile(this, {"New", kWaveFilter, "wav", ui::platform::UserDataDir()});
    if (path.isEmpty()) {
      recorder_.SelectInput(previous);
      changed = false;
    }
  }
  // Settings and module follow the new input before the new file is created under the chosen path.
  if (changed) {
    settings_.input = input;
    jacket_.SetInput(SelectedJacketType(input), 1);
  }
  if (!path.isEmpty()) NewFile(path);
  AfterFileOperation();
}

void CMainFrame::SetHighPass(int hz) {
  recorder_.SetHighPassCorner(hz);
  // Any corner other than 40, 80 or 120 checks the None item, although the recorder is given the
  // value as it is.
  const int id = hz == 40 ? kCmdHp40 : hz == 80 ? kCmdHp80 : hz == 120 ? kCmdHp120 : kCmdHpNone;
  if (QAction* a = Action(id)) a->setChecked(true);
  view_->update();
}

void CMainFrame::SetGain(int gain) {
  // Clamped to -20..20, so with keys stepping by 20 the gain from 0 goes to 20, stays at 20 on a
  // second press, and returns to 0 on Down.
  settings_.gain = std::clamp(gain, -20, 20);
  jacket_.SetGain(settings_.gain, settings_.gain);
  view_->update();
}

void CMainFrame::ApplyScheme() {
  // The artwork was tinted once at start-up, so a rebuild for another
  // scheme does not fail; should it, the faces of the last scheme stay.
  Bitmaps bitmaps;
  if (BuildBitmaps(artwork_, settings_.colorScheme, bitmaps)) view_->SetBitmaps(bitmaps);
  view_->update();
}

void CMainFrame::AfterFileOperation() {
  // Without the module the view keeps kNoModule and only repaints.
  if (view_->State() != kNoModule) view_->FollowFile();
  else view_->update();
}

void CMainFrame::keyPressEvent(QKeyEvent* event) {
  // Keys are ignored while the window is disabled.
  if (!isEnabled()) return;
  switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_Up:
    case Qt::Key_Right:
      SetGain(settings_.gain + 20);
      return;
    case Qt::Key_PageDown:
    case Qt::Key_Left:
    case Qt::Key_Down:
      SetGain(settings_.gain - 20);
      return;
    default:
      break;
  }
  // Key code 197 re-applies the gain.
  if (event->nativeVirtualKey() == 197) {
    SetGain(settings_.gain);
    return;
  }
  QMainWindow::keyPressEvent(event);
}

// ---- dialogs ----------------------------------------------------------------

CSelectInputDlg::CSelectInputDlg(int input, QWidget* parent) : CceDlg(140, parent) {
  setWindowTitle("Select Input");
  auto* box = new QVBoxLayout(this);
  group_ = ui::dialogs::RadioGroup(this);
  for (int i = 0; i < kInputCount; ++i) ui::dialogs::AddRadio(group_, box, kSelectNames[i], kFirstRadio + i);
  // The stored input is clamped to 0..7 before its radio is checked.
  if (auto* radio = group_->button(kFirstRadio + std::clamp(input, 0, kInputCount - 1))) radio->setChecked(true);
  box->addWidget(ui::dialogs::OkCancelRow(this));
}

int CSelectInputDlg::Input() const { return ui::dialogs::CheckedId(group_, kFirstRadio) - kFirstRadio; }

CPreferencesDlg::CPreferencesDlg(int scheme, QWidget* parent) : CceDlg(142, parent) {
  setWindowTitle("Preferences");
  auto* box = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  combo_ = new QComboBox;
  combo_->setObjectName(ui::dialogs::ControlName(kSchemeCombo));
  // Sorted by name; each item carries its scheme's index.
  std::array<int, 3> order{0, 1, 2};
  std::sort(order.begin(), order.end(), [](int a, int b) {
    return QString(ColorSchemes()[a].name).compare(ColorSchemes()[b].name, Qt::CaseInsensitive) < 0;
  });
  for (int i : order) combo_->addItem(ColorSchemes()[i].name, i);
  combo_->setCurrentIndex(combo_->findData(scheme));
  ui::dialogs::AddLabelled(grid, 0, "Color Scheme:", combo_);
  box->addLayout(grid);
  box->addWidget(ui::dialogs::OkCancelRow(this));
}

int CPreferencesDlg::Scheme() const { return combo_->currentData().toInt(); }

CHelpTopicsDlg::CHelpTopicsDlg(QWidget* parent) : CceDlg(150, parent) {
  setWindowTitle("Help Topics");
  auto* box = new QVBoxLayout(this);
  auto* topics = new QComboBox;
  topics->setObjectName(ui::dialogs::ControlName(1090));
  auto* text = new QPlainTextEdit;
  text->setObjectName(ui::dialogs::ControlName(1091));
  text->setReadOnly(true);
  box->addWidget(topics);
  box->addWidget(text);
  box->addWidget(ui::dialogs::OkRow(this));
  // Topics: "NN_Name.txt" in the Help folder beside the program.
  const QDir dir(QCoreApplication::applicationDirPath() + "/Help");
  QStringList files;
  for (const QString& name : dir.entryList({"*.txt"}, QDir::Files))
    if (name.size() > 7 && name[0].isDigit() && name[1].isDigit() && name[2] == '_') files << name;
  // A case-insensitive sort, so the two-digit prefix sets the order of the topics.
  std::sort(files.begin(), files.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  for (const QString& name : files) topics->addItem(QFileInfo(name.mid(3)).completeBaseName(), dir.filePath(name));
  auto show = [topics, text](int index) {
    QFile file(topics->itemData(index).toString());
    // The file is read as UTF-8 when selected; a file that cannot be opened shows empty text.
    text->setPlainText(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
  };
  connect(topics, &QComboBox::currentIndexChanged, this, show);
  if (!files.isEmpty()) show(0);
  resize(480, 360);
}

QString AboutJacketText(client::jacket::CJacket& jacket) {
  if (!jacket.IsPresent()) return "RM-61 not present";
  std::string revision, tag;
  // A failed read leaves the revision empty.
  if (!jacket.GetVersionString(revision)) revision.clear();
  QString text = QString::asprintf("RM-61 Revision: %s\r\n", revision.c_str());
  client::jacket::DriverInfo record{};
  if (jacket.GetDriverInfo(record)) {
    // Reads a little-endian 32-bit word at byte offset `at` of the driver record.
    auto word = [&record](size_t at) {
      return static_cast<uint32_t>(record[at]) | static_cast<uint32_t>(record[at + 1]) << 8 |
             static_cast<uint32_t>(record[at + 2]) << 16 | static_cast<uint32_t>(record[at + 3]) << 24;
    };
    // Printed as the high and low halves of the word at offset 8, then the high half of the word
    // at offset 12: 0x00020005 at offset 8 begins "2.5.".
    text += QString::asprintf("Driver Version: %hu.%hu.%hu", static_cast<unsigned short>(word(8) >> 16),
                              static_cast<unsigned short>(word(8) & 0xFFFF),
                              static_cast<unsigned short>(word(12) >> 16));
  } else {
    text += "Driver Version: Unknown";
  }
  // The build tag is appended in parentheses only when it can be read and is not empty.
  if (jacket.GetBuildTag(tag) && !tag.empty()) text += QString(" (%1)").arg(QString::fromStdString(tag));
  return text;
}

CAboutDlg::CAboutDlg(QWidget* parent, const QString& moduleText) : CceDlg(100, parent) {
  setWindowTitle("About Capto");
  auto* box = new QVBoxLayout(this);
  box->addWidget(new ui::dialogs::CExStatic(1001, QString::asprintf("Capto Version %s", RM61_VERSION_TEXT)));
  // A label breaks lines at the line feed; the carriage return would show.
  auto* module = new ui::dialogs::CExStatic(1023, QString(moduleText).remove('\r'));
  module->setWordWrap(true);
  box->addWidget(module);
  box->addWidget(ui::dialogs::OkRow(this));
}

// ---- program ----------------------------------------------------------------

CCaptoApp::CCaptoApp(client::jacket::CJacket& jacket, QSettings& store, client::Prompts& prompts,
                     AppOptions options)
    : jacket_(jacket), store_(store), prompts_(prompts), options_(std::move(options)) {}

// ExitInstance guards itself with exited_, so the explicit call in RunWindow and this destructor
// tear down only once.
CCaptoApp::~CCaptoApp() { ExitInstance(); }

bool CCaptoApp::InitInstance() {
  settings_ = LoadSettings(store_);
  // Set straight after loading, so the settings are written back on exit even when opening the
  // module fails.
  loaded_ = true;
  if (!OpenJacket(jacket_, settings_, prompts_)) return false;
  // Set only after a successful open, so ExitInstance closes only a module that was opened.
  jacketOpen_ = true;
  const QImage artwork = options_.artwork.isNull() ? ButtonArtwork() : options_.artwork;
  Bitmaps bitmaps;
  // The faces are tinted once here to reject unusable artwork before any engine object exists; the
  // frame tints them again for itself.
  if (!BuildBitmaps(artwork, settings_.colorScheme, bitmaps)) {
    std::fprintf(stderr, "capto: %s\n", kInitFailureText);
    prompts_.Message(kInitFailureText, kCaption);
    return false;
  }
  recorder_ = std::make_unique<CRecorder>(jacket_, prompts_, options_.recorder);
  // The recorder gets the stored input before the player and frame are built on top of it.
  recorder_->SelectInput(settings_.input);
  player_ = std::make_unique<CPlayer>(*recorder_, prompts_, options_.sound);
  frame_ = std::make_unique<CMainFrame>(jacket_, *recorder_, *player_, settings_, options_.tickMs, artwork);
  CCaptoView* view = frame_->View();
  // Created after the frame, with the frame as its parent, and forwards presence changes to the
  // view.
  relay_ = std::make_unique<ui::platform::PresenceRelay>(jacket_, frame_.get(),
                                                         [view](bool present) { view->OnPresence(present); });
  frame_->show();
  // The frame is already shown when Start runs; after a failure ExitInstance removes it.
  if (!recorder_->Start()) {
    std::fprintf(stderr, "capto: %s\n", client::jacket::kInitFailedText);
    prompts_.Message(client::jacket::kInitFailedText, kCaption);
    return false;
  }
  view->SetState(jacket_.IsPresent() ? kNoFile : kNoModule);
  return true;
}

void CCaptoApp::ExitInstance() {
  if (exited_) return;
  exited_ = true;
  // The relay goes first, so no presence callback reaches a view that is being torn down.
  relay_.reset();
  if (player_) player_->StopPlayback();
  if (recorder_) {
    // The recording is finalised before the file closes; the capture
    // thread ends before the writer, so every block it queued is written.
    recorder_->StopRecording(true);
    recorder_->CloseWorkingFile();
    recorder_->Shutdown();
  }
  // The frame goes before the player and recorder, because the view holds references to both; the
  // module closes only after the recorder is gone.
  frame_.reset();
  player_.reset();
  recorder_.reset();
  if (jacketOpen_) jacket_.Close();
  jacketOpen_ = false;
  // Settings never loaded are not written over the stored ones.
  if (loaded_) SaveSettings(store_, settings_);
}

int RunWindow(int argc, char** argv) {
  ui::platform::CProgram program(argc, argv, {.command = "capto", .name = "Capto", .icon = CaptoIcon});
  // When the program is not ready, its exit status is returned without building anything.
  if (!program.Ready()) return program.ExitStatus();
  QApplication& application = program.Application();
  ui::platform::EnginePrompts prompts(&application);
  auto store = ui::platform::OpenSettings("Capto");
  client::jacket::CJacket61 jacket(client::jacket::JacketProgram::Capto);
  // Stays 1 when InitInstance fails.
  int status = 1;
  {
    CCaptoApp app(jacket, *store, prompts);
    if (app.InitInstance()) {
      prompts.SetParent(app.Frame());
      program.SetMainWindow(app.Frame());
      status = QApplication::exec();
    }
    // The prompts lose their parent before the app destroys the frame; the inner scope ends the
    // app before the module, store and prompts declared above it.
    prompts.SetParent(nullptr);
    app.ExitInstance();
  }
  return status;
}

}  // namespace capto::window
