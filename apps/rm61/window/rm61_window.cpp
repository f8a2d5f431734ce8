// The analyser's frame, panel, spectrum screen, mode slots and commands.
#include "apps/rm61/window/rm61_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "apps/rm61/gain_ranging.h"
#include "apps/rm61/readouts/readouts.h"
#include "ui/platform/bmp.h"
#include "ui/platform/prompts.h"
#include "ui/platform/settings.h"

namespace apps::rm61::window {

namespace {

// The screen's palette: a black ground, grey grid lines, light grey labels, green live bars, a
// blue average curve, a red maximum curve and an amber cursor. The level readout also turns blue
// when it shows the averaged level, and the cursor readout is amber like the cursor line.
const QColor kBackground(0, 0, 0);
const QColor kGrid(70, 70, 70);
const QColor kLabel(200, 200, 200);
const QColor kBar(40, 200, 60);
const QColor kAverageColour(80, 140, 255);
const QColor kMaxColour(255, 80, 80);
const QColor kCursorColour(255, 200, 0);

// Asked when 1/12 is chosen while 12th-octave calculation is off. Any answer but Yes leaves the
// resolution unchanged.
constexpr const char* kTwelfthText =
    "12th Octave calculation is currently disabled for performance reasons.\nTurn on 12th Octave "
    "calculation ?";
constexpr const char* kTwelfthCaption = "12th Octave";

// Converts a layout Rect to a QRect with the same corner and size, so layout geometry can go
// straight to Qt calls.
QRect Q(const Rect& r) { return QRect(r.x, r.y, r.w, r.h); }

}  // namespace

// ---- button ---------------------------------------------------------------

CRm61Button::CRm61Button(int id, QWidget* parent) : QAbstractButton(parent), id_(id) {
  // The object name is the command id as text, so a button can be looked up by its id. NoFocus
  // stops a click from taking keyboard focus from the frame, whose key handlers drive the cursor
  // and scale.
  setObjectName(QString::number(id));
  setFocusPolicy(Qt::NoFocus);
}

void CRm61Button::SetCaption(const char* caption) {
  // Compares only as many characters as the buffer can keep, and returns early on a match, so an
  // unchanged caption causes no repaint.
  if (std::strncmp(caption_, caption, sizeof caption_ - 1) == 0) return;
  // snprintf truncates an overlong caption to the buffer and always terminates it.
  std::snprintf(caption_, sizeof caption_, "%s", caption);
  update();
}

// A lit button is drawn with the same face as a held-down one without being down. It repaints only
// when the state really changes.
void CRm61Button::SetLit(bool lit) {
  if (lit_ == lit) return;
  lit_ = lit;
  update();
}

void CRm61Button::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A disabled button is drawn dark grey whether or not it is lit or held down; otherwise lit and
  // down share the blue face.
  const bool down = isDown() || lit_;
  QColor face = !isEnabled() ? QColor(45, 45, 45) : down ? QColor(40, 90, 160) : QColor(60, 60, 70);
  p.setPen(QColor(120, 120, 130));
  p.setBrush(face);
  // The half-pixel inset keeps the antialiased one-pixel outline inside the widget's rectangle.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  p.setPen(isEnabled() ? QColor(235, 235, 235) : QColor(110, 110, 110));
  p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, QString::fromLatin1(caption_));
}

// ---- mode slot ------------------------------------------------------------

CModeSlot::CModeSlot(Mode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
  // Each slot is named from its mode's command id; for example, a mode whose command is 12 gives
  // "slot12".
  setObjectName(QStringLiteral("slot%1").arg(EntryOf(mode).command));
}

// The slot owns at most one content widget: the previous one is deleted before the new one is
// taken. Passing nullptr removes the content and brings back the placeholder text.
void CModeSlot::SetContent(QWidget* content) {
  delete content_;
  content_ = content;
  if (content_ != nullptr) {
    content_->setParent(this);
    // Content always fills the whole slot, and resizeEvent keeps it that way when the slot's size
    // changes.
    content_->setGeometry(rect());
    content_->show();
  }
  update();
}

// The placeholder is the mode's menu text, a colon, then what the mode shows. It is painted only
// while the slot has no content.
QString CModeSlot::Placeholder() const {
  const ModeEntry& e = EntryOf(mode_);
  return QString::fromLatin1(e.menuText) + ": " + QString::fromLatin1(e.shows);
}

void CModeSlot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBackground);
  // With content present only the black ground is painted here; the child widget draws everything
  // else.
  if (content_ != nullptr) return;
  p.setPen(kLabel);
  QFont f = font();
  f.setPixelSize(22);
  p.setFont(f);
  p.drawText(rect().adjusted(30, 30, -30, -30), Qt::AlignCenter | Qt::TextWordWrap, Placeholder());
}

void CModeSlot::resizeEvent(QResizeEvent*) {
  // Only the content follows the resize; without content the placeholder is laid out from rect()
  // on the next paint.
  if (content_ != nullptr) content_->setGeometry(rect());
}

// ---- spectrum screen ------------------------------------------------------

CSpectrumScreen::CSpectrumScreen(CRm61Frame& frame, QWidget* parent) : QWidget(parent), frame_(frame) {
  // curve_ is sized once for the largest band count, so DrawCurve can write any displayed band
  // without reallocating.
  setObjectName("spectrum");
  curve_.resize(SpectrumDisplay::kMaxBands);
  // Render fills its whole rectangle itself, so Qt need not clear the background before each
  // paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CSpectrumScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Render(p);
}

void CSpectrumScreen::Render(QPainter& p) {
  const ScreenLayout& l = frame_.Layout();
  const DisplaySettings& s = frame_.Settings();
  const SpectrumDisplay& d = frame_.Display();
  // The screen's own coordinates start at the graph's corner.
  const QPoint origin(l.graph.x, l.graph.y);
  p.fillRect(rect(), kBackground);
  p.save();
  // The layout's rectangles are in view coordinates while this widget sits at layout.graph.
  // Translating by minus the graph corner lets every draw below use layout coordinates; for
  // example, a plot at x 60 with the graph at x 10 lands at widget x 50. The save before and the
  // restore at the end keep the translation to this call.
  p.translate(-origin);
  const Rect& plot = l.plot;

  // Scale: six divisions with their dB labels.
  QFont small = font();
  small.setPixelSize(12);
  p.setFont(small);
  char text[32];
  // Seven lines, i from 0 to 6, bound six divisions starting at scaleMinDb and going up by stepDb.
  // For example, a minimum of 30 with a step of 10 gives the labels 30 through 90. Each label is
  // right-aligned in the margin left of the plot, 16 pixels tall and centred on its line.
  for (int i = 0; i <= 6; ++i) {
    const double db = s.scaleMinDb + i * s.stepDb;
    const int y = LevelY(plot, db, s.scaleMinDb, s.scaleMaxDb);
    p.setPen(kGrid);
    p.drawLine(plot.x, y, plot.Right(), y);
    std::snprintf(text, sizeof text, "%.0f", db);
    p.setPen(kLabel);
    // The label box runs from the graph's left edge to 4 pixels short of the plot, so labels never
    // overlap the bars.
    p.drawText(QRect(l.graph.x, y - 8, plot.x - l.graph.x - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
               QString::fromLatin1(text));
  }
  const int bands = d.BandCount();
  // A frequency label goes on every stride-th band, with 38 passed to LabelStride. Each label box
  // is stride slots wide and centred on its band's slot centre.
  const int stride = LabelStride(plot, bands, 38);
  for (int n = 0; n < bands; n += stride) {
    const int x = SlotLeft(plot, bands, n);
    const int w = SlotWidth(plot, bands) * stride;
    const double f = NominalFrequencyHz(s.resolution, n);
    // Frequencies from 1 kHz up are shown in kHz to one decimal. For example, 1250 Hz rounds as
    // 12.5 to 13, giving 1.3 and "1.3k", while %g drops a trailing zero, so 2000 Hz gives "2k".
    // Below 100 Hz one decimal is kept ("31.5"); from 100 to 999 Hz whole hertz are shown.
    if (f >= 1000.0) {
      std::snprintf(text, sizeof text, "%gk", std::round(f / 100.0) / 10.0);
    } else {
      std::snprintf(text, sizeof text, "%g", f < 100 ? std::round(f * 10) / 10 : std::round(f));
    }
    p.drawText(QRect(x - w / 2 + SlotWidth(plot, bands) / 2, plot.Bottom() + 4, w, 16), Qt::AlignCenter,
               QString::fromLatin1(text));
  }

  // The multichannel view counts only on the plain RTA screen, not on the LED one.
  const bool multi = s.multichannel && s.mode == Mode::Rta;
  const std::vector<FrameExtension*>& extensions = frame_.Extensions();
  bool painted = false;
  // Extensions are asked in order and the first that returns true takes the graph. Then no bars,
  // LEDs, curves or overlays are drawn, though the cursor and the readout strip still are.
  for (size_t i = 0; i < extensions.size() && !painted; ++i) painted = extensions[i]->PaintGraph(p, plot);
  if (painted) {
    // Another view of data on the same grid took the graph.
  } else if (s.mode == Mode::RtaLeds) {
    DrawLeds(p, plot);
  } else if (!(multi && frame_.Viewing())) {
    DrawBars(p, plot);
  }
  if (multi && !painted) {
    // One colour per channel, indexed by the channel number k.
    static const QColor kChannelColours[9] = {
        QColor(255, 255, 255), QColor(255, 120, 0), QColor(0, 200, 255), QColor(255, 0, 200), QColor(200, 255, 0),
        QColor(120, 120, 255), QColor(255, 255, 0), QColor(0, 255, 160), QColor(255, 140, 140)};
    for (int k = 0; k < MultichannelSequence::kChannels; ++k) {
      // A channel's curve is drawn only when its button is lit and the sequence has a stored
      // result for it.
      if (frame_.ChannelShown(k) && frame_.Sequence().Stored(k)) DrawCurve(p, plot, 3, k, kChannelColours[k]);
    }
  }
  // The average curve needs averaging under way with at least one measurement counted, and is left
  // out in multichannel, where averaging serves the channel tests.
  if (d.Averaging() && d.Count() > 0 && s.showAverage && !multi && !painted) DrawCurve(p, plot, 1, 0, kAverageColour);
  if (s.maxHold && !painted) DrawCurve(p, plot, 2, 0, kMaxColour);
  // Extension curves are skipped in multichannel. Overlays (PaintOver, such as the rating marks)
  // run in every mode unless an extension took the graph.
  if (!multi && !painted) {
    for (size_t i = 0; i < extensions.size(); ++i) extensions[i]->PaintCurves(p, plot);
  }
  if (!painted) {
    for (size_t i = 0; i < extensions.size(); ++i) extensions[i]->PaintOver(p, plot);
  }

  // Cursor.
  if (s.cursor != CursorKind::None && bands > 0) {
    // The band is clamped again here because the band count may have shrunk since the cursor was
    // set. The dashed line sits at the centre of the band's slot.
    const int n = std::clamp(s.cursorBand, 0, bands - 1);
    const int x = SlotLeft(plot, bands, n) + SlotWidth(plot, bands) / 2;
    p.setPen(QPen(kCursorColour, 1, Qt::DashLine));
    p.drawLine(x, plot.y, x, plot.Bottom());
  }

  // Readout strip: level, cursor, range.
  const Rect& r = l.readout;
  QFont big = font();
  big.setPixelSize(22);
  p.setFont(big);
  // The readout strip is split into quarters. The level takes the left half, blue when it is the
  // averaged broadband level (see RefreshTexts). The cursor frequency and level share the third
  // quarter on two lines, and the range warning takes the last quarter in red.
  p.setPen(frame_.LevelIsAverage() ? kAverageColour : QColor(255, 255, 255));
  p.drawText(QRect(r.x + 8, r.y, r.w / 2, r.h), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromLatin1(frame_.LevelText()));
  p.setFont(small);
  p.setPen(kCursorColour);
  p.drawText(QRect(r.x + r.w / 2, r.y + 2, r.w / 4, r.h - 4), Qt::AlignLeft | Qt::AlignVCenter,
             QString::fromLatin1(frame_.CursorHz()) + "\n" + QString::fromLatin1(frame_.CursorDb()));
  p.setPen(QColor(255, 60, 60));
  p.drawText(QRect(r.x + r.w * 3 / 4, r.y, r.w / 4 - 6, r.h), Qt::AlignRight | Qt::AlignVCenter,
             QString::fromLatin1(frame_.RangeText()));
  p.restore();
}

void CSpectrumScreen::DrawBars(QPainter& p, const Rect& plot) {
  const DisplaySettings& s = frame_.Settings();
  const SpectrumDisplay& d = frame_.Display();
  // With real time hidden no bars are drawn at all, unlike the LED screen, which still draws every
  // segment unlit.
  if (!s.showRealTime) return;
  const int bands = d.BandCount();
  p.setPen(Qt::NoPen);
  p.setBrush(kBar);
  for (int n = 0; n < bands; ++n) {
    // BarRect maps the live level of band n onto the current scale. A bar with no height is
    // skipped rather than drawn as an empty rectangle.
    const Rect b = BarRect(plot, bands, n, d.Live(n), s.scaleMinDb, s.scaleMaxDb);
    if (b.h > 0) p.drawRect(Q(b));
  }
}

void CSpectrumScreen::DrawLeds(QPainter& p, const Rect& plot) {
  const DisplaySettings& s = frame_.Settings();
  const SpectrumDisplay& d = frame_.Display();
  const int bands = d.BandCount();
  // Three colour grades, each with a lit and a dark shade. SegmentColour picks the grade for each
  // segment's height, and segments below the lit count take the bright shade.
  static const QColor kOn[3] = {QColor(30, 220, 60), QColor(240, 220, 0), QColor(250, 40, 40)};
  static const QColor kOff[3] = {QColor(10, 45, 15), QColor(50, 45, 0), QColor(55, 10, 10)};
  p.setPen(Qt::NoPen);
  for (int n = 0; n < bands; ++n) {
    // With real time hidden, the lit count is 0, so every column shows only dark segments.
    const int lit = s.showRealTime ? LitSegments(d.Live(n), s.scaleMinDb, s.scaleMaxDb) : 0;
    for (int j = 0; j < kLedSegments; ++j) {
      const int c = static_cast<int>(SegmentColour(j));
      p.setBrush(j < lit ? kOn[c] : kOff[c]);
      p.drawRect(Q(LedRect(plot, bands, n, j)));
    }
  }
}

// which: 1 average, 2 maximum, 3 multichannel result of channel.
void CSpectrumScreen::DrawCurve(QPainter& p, const Rect& plot, int which, int channel, const QColor& colour) {
  const DisplaySettings& s = frame_.Settings();
  const SpectrumDisplay& d = frame_.Display();
  const int bands = d.BandCount();
  // Each curve point sits at the centre of its band's slot, half a slot width from the slot's left
  // edge.
  const int half = SlotWidth(plot, bands) / 2;
  for (int n = 0; n < bands; ++n) {
    double level = 0;
    if (which == 1) {
      level = d.Average(n);
    } else if (which == 2) {
      level = d.Maximum(n);
    } else {
      // Multichannel results are read by the band index the sequence uses, so displayed band n is
      // mapped through DisplayedBandIndex first. The display weighting for that band is then added
      // to the level.
      level = frame_.Sequence().Level(channel, DisplayedBandIndex(s.resolution, n)) +
              DisplayWeightingDb(SpectrumWeighting(s), s.resolution, n);
    }
    curve_[n] = QPoint(SlotLeft(plot, bands, n) + half, LevelY(plot, level, s.scaleMinDb, s.scaleMaxDb));
  }
  p.setPen(QPen(colour, 2));
  p.setBrush(Qt::NoBrush);
  // curve_ holds kMaxBands points, but only the first `bands` of them are drawn.
  p.drawPolyline(curve_.data(), bands);
}

void CSpectrumScreen::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const ScreenLayout& l = frame_.Layout();
  // Event positions are widget-local; adding the graph corner returns them to layout coordinates,
  // matching Render's translation.
  const QPoint at = event->position().toPoint() + QPoint(l.graph.x, l.graph.y);
  const int band = BandAt(l.plot, frame_.Display().BandCount(), at.x());
  // Only a click inside the plot and on a band moves the cursor. TakeResult then re-reads the
  // latest acquisition result, refreshing the readout texts if 230 ms have passed.
  if (band >= 0 && l.plot.Contains(at.x(), at.y())) {
    frame_.MutableSettings().cursorBand = band;
    frame_.TakeResult();
    update();
  }
}

void CSpectrumScreen::contextMenuEvent(QContextMenuEvent* event) { frame_.ShowContextMenu(event->globalPos()); }

// ---- dB scale dialog ------------------------------------------------------

CDbScaleDlg::CDbScaleDlg(QWidget* parent, double centreDb, double stepDb) : QDialog(parent) {
  setObjectName("107");
  setWindowTitle("Set dB Scale");
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Centre (dB)"));
  centre_ = new QSpinBox;
  centre_->setObjectName("centre");
  row->addWidget(centre_);
  layout->addLayout(row);
  auto* box = new QGroupBox("dB/Division");
  auto* radios = new QHBoxLayout(box);
  steps_ = new QButtonGroup(this);
  // Six steps are offered, and the radio matching the rounded current step is checked. If none
  // matches, none is checked and StepDb falls back to 15.
  for (int step : {1, 3, 5, 10, 12, 15}) {
    auto* radio = new QRadioButton(QString::number(step));
    radio->setObjectName(QStringLiteral("step%1").arg(step));
    steps_->addButton(radio, step);
    radios->addWidget(radio);
    if (std::lround(stepDb) == step) radio->setChecked(true);
  }
  layout->addWidget(box);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // StepChanged runs before the centre is set, so the spin box already has the range for the step.
  // setValue then clamps the centre into it; for example, step 10 gives 30..130, and a centre of
  // 145 becomes 130.
  connect(steps_, &QButtonGroup::idClicked, this, [this](int) { StepChanged(); });
  StepChanged();
  centre_->setValue(static_cast<int>(std::lround(centreDb)));
}

void CDbScaleDlg::StepChanged() {
  const int step = static_cast<int>(StepDb());
  // Keeps three divisions on each side of the centre within 0..160 dB; for example, a 15 dB step
  // allows centres from 45 to 115.
  centre_->setRange(3 * step, 160 - 3 * step);
}

double CDbScaleDlg::CentreDb() const { return centre_->value(); }

// checkedId is -1 when no radio is checked, which gives the 15 dB fallback.
double CDbScaleDlg::StepDb() const { return steps_->checkedId() > 0 ? steps_->checkedId() : 15; }

// ---- frame ----------------------------------------------------------------

CRm61Frame::CRm61Frame(AnalyzerApp& app, WindowSize size, int tickMs) : app_(app) {
  setWindowTitle("RM61 System");
  setObjectName("VORN");
  setStyleSheet("QMainWindow { background: black; }");
  // raw_ is sized to two of the ring's blocks. TakeResult copies recent samples into it and scans
  // it for the largest one.
  raw_.resize(2 * BlockRing::kBlockFrames);
  // The menu is built before sizing, so the menu bar's size hint includes its menus when the
  // view's height is worked out below.
  BuildMenu();
  view_ = new QWidget(this);
  view_->setObjectName("view");
  view_->setAutoFillBackground(true);
  QPalette palette = view_->palette();
  palette.setColor(QPalette::Window, Qt::black);
  view_->setPalette(palette);
  setCentralWidget(view_);
  setFixedSize(size.w, size.h);
  // The window has a fixed size and the view gets what the menu bar leaves. For example, 800x600
  // with a 24-pixel menu gives a 800x576 view, and the layout is computed for that area.
  const int menuH = menuBar()->sizeHint().height();
  view_->setFixedSize(size.w, size.h - menuH);
  layout_ = LayoutFor(size.w, size.h - menuH);

  spectrum_ = new CSpectrumScreen(*this, view_);
  spectrum_->setGeometry(Q(layout_.graph));
  // Each mode outside the RTA family gets its own slot over the graph's area, hidden until that
  // mode is chosen. RTA-family modes share the spectrum screen instead.
  for (const ModeEntry& e : Modes()) {
    if (IsRtaFamily(e.mode)) continue;
    auto* slot = new CModeSlot(e.mode, view_);
    slot->setGeometry(Q(layout_.graph));
    slot->hide();
    slots_[static_cast<size_t>(e.mode)] = slot;
  }
  // The display and the acquisition take the starting resolution, weighting, decay and 12th-octave
  // setting before the first layout.
  display_.Configure(settings_.resolution, SpectrumWeighting(settings_));
  app_.Acq().SetDecay(settings_.decay);
  app_.Acq().SetTwelfthOctave(settings_.twelfthOctave);
  LayOut();
  clock_.start();
  // With tickMs of zero or less no timer runs, so Tick is never called by the frame itself.
  if (tickMs > 0) timer_.start(tickMs, this);
}

CRm61Frame::~CRm61Frame() { timer_.stop(); }

// Buttons survive after LayOut hides them. A hidden button is reported as absent, so callers only
// change the ones on screen.
CRm61Button* CRm61Frame::Button(int id) const {
  auto it = buttons_.find(id);
  return it == buttons_.end() || !it->second->isVisible() ? nullptr : it->second;
}

QAction* CRm61Frame::Action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

// A handler registered for the current mode wins over one registered for every mode (-1).
const std::function<void()>* CRm61Frame::Extra(int id) const {
  auto it = commands_.find({id, static_cast<int>(settings_.mode)});
  if (it == commands_.end()) it = commands_.find({id, -1});
  return it == commands_.end() ? nullptr : &it->second;
}

void CRm61Frame::AddExtension(FrameExtension* extension) {
  extensions_.push_back(extension);
  LayOut();
}

void CRm61Frame::RemoveExtension(FrameExtension* extension) {
  // std::erase removes every entry equal to the pointer; the frame does not own the extension.
  std::erase(extensions_, extension);
}

void CRm61Frame::SetCommand(int id, std::function<void()> handler, int onlyIn) {
  // An empty handler removes the (id, mode) pair. Either way LayOut runs, so the buttons' enabled
  // state follows the new set of handlers.
  if (handler) {
    commands_[{id, onlyIn}] = std::move(handler);
  } else {
    commands_.erase({id, onlyIn});
  }
  LayOut();
}

// Handles is checked in this order: registered handlers, the refusal of the scale dialog on SPL,
// the built-in commands, mode commands, extensions, and then the commands that exist only in
// multichannel RTA.
bool CRm61Frame::Handles(int id) const {
  if (Extra(id) != nullptr) return true;
  // The SPL screen's "Set dB Levels" is its own dialog, not the scale's.
  if (id == cmd::kSetDbScale && settings_.mode == Mode::Spl) return false;
  switch (id) {
    case cmd::kExit: case cmd::kAbout: case cmd::kStartStop: case cmd::kDiagnostics:
    case cmd::kPowerAverage: case cmd::kArithmeticAverage: case cmd::kTwelfthOctave:
    case cmd::kLimitRefresh: case cmd::kOnScreenKeyboard: case cmd::kSetDbScale: case cmd::kRtaWeighting:
    case cmd::kDecayCursor: case cmd::kAverageCursor: case cmd::kMaxCursor: case cmd::kAutoScale:
    case cmd::kDisplayMax: case cmd::kPeakHold: case cmd::kShowAverageSpl: case kMultichannel:
    case cmd::kOctave: case cmd::kThird: case cmd::kSixth: case cmd::kTwelfth: case cmd::kWeighting:
    case cmd::kResponse: case cmd::kDecay: case cmd::kReset: case cmd::kAverage: case cmd::kContinuous:
    case cmd::kPause: case cmd::kRealTime: case cmd::kAverageCurve: case cmd::kClear: case cmd::kZoomIn:
    case cmd::kZoomOut: case cmd::kLeft: case cmd::kRight: case cmd::kTestChannel: case cmd::kClearAll:
    case kSaveScreen:
      return true;
    default: break;
  }
  Mode mode;
  if (ModeOfCommand(id, mode)) return true;
  for (const FrameExtension* extension : extensions_) {
    if (extension->Handles(id)) return true;
  }
  // View and Measure only mean something in multichannel RTA.
  if ((id == cmd::kView || id == cmd::kMeasure) && settings_.multichannel && settings_.mode == Mode::Rta) return true;
  // The multichannel results show on their buttons.
  return settings_.multichannel && settings_.mode == Mode::Rta && id >= cmd::kMemoryFirst &&
         id < cmd::kMemoryFirst + MultichannelSequence::kChannels;
}

void CRm61Frame::BuildMenu() {
  // Each menu action carries its command id as both name and data, and routes to OnCommand, the
  // same path as the panel buttons. actions_ keeps each action so UpdateActions can enable and
  // check it by id.
  auto add = [this](QMenu* menu, int id, const char* text, bool checkable = false) {
    QAction* a = menu->addAction(QString::fromLatin1(text));
    a->setObjectName(QString::number(id));
    a->setData(id);
    a->setCheckable(checkable);
    connect(a, &QAction::triggered, this, [this, id]() { OnCommand(id); });
    actions_[id] = a;
    return a;
  };
  // Items the menu lists that do nothing.
  auto inert = [](QMenu* menu, const char* text) { menu->addAction(QString::fromLatin1(text)); };

  QMenu* file = menuBar()->addMenu("&File");
  add(file, cmd::kInputSelect, "Input Select");
  add(file, cmd::kOnScreenKeyboard, "On Screen Keyboard", true);
  file->addSeparator();
  add(file, cmd::kExit, "Exit");

  QMenu* mode = menuBar()->addMenu("&Mode");
  for (const ModeEntry& e : Modes()) {
    // The RT60 measuring mode has no menu item; every other mode is a checkable item.
    if (e.mode == Mode::Rt60Measure) continue;
    add(mode, e.command, e.menuText, true);
  }
  mode->addSeparator();
  add(mode, kMultichannel, "Multichannel", true);

  QMenu* display = menuBar()->addMenu("&Display");
  add(display, cmd::kSetDbScale, "Set dB Scale");
  add(display, cmd::kChartTime, "Chart Time");
  add(display, cmd::kRtaWeighting, "RTA Weighting", true);
  add(display, cmd::kFreqDetect, "Freq. Detect", true);
  display->addSeparator();
  add(display, cmd::kDecayCursor, "Decay Cursor", true);
  add(display, cmd::kAverageCursor, "Average Cursor", true);
  add(display, cmd::kMemoryCursor, "Memory Cursor", true);
  add(display, cmd::kMaxCursor, "Max Cursor", true);
  display->addSeparator();
  add(display, cmd::kAutoScale, "Auto Scale", true);
  add(display, cmd::kDisplayMax, "Display Max Values", true);
  add(display, cmd::kPeakHold, "Peak/Hold", true);
  add(display, cmd::kNcMeasure, "NC Measure", true);
  add(display, cmd::kNrMeasure, "NR Measure", true);
  add(display, cmd::kSetPreferred, "Set Preferred");
  display->addSeparator();
  inert(display, "dB Scale");
  inert(display, "Freq. Detect (Decay)");
  inert(display, "Decay Curve");

  QMenu* options = menuBar()->addMenu("&Options");
  add(options, cmd::kPowerAverage, "Power Average", true);
  add(options, cmd::kArithmeticAverage, "Arithmetic Average", true);
  add(options, cmd::kTwelfthOctave, "Calculate 12th Octave", true);
  add(options, cmd::kLimitRefresh, "Limit Refresh Rate", true);
  add(options, cmd::kDiagnostics, "Diagnostics", true);
  inert(options, "Show CPU");
  inert(options, "Landscape");
  QMenu* test = options->addMenu("test");
  inert(test, "test11");

  QMenu* help = menuBar()->addMenu("&Help");
  add(help, cmd::kAbout, "Info");
  // The menu takes its first enabled and checked states from the starting settings.
  UpdateActions();
}

void CRm61Frame::UpdateActions() {
  // An item is enabled exactly when some part of the frame would handle its command right now.
  for (auto& [id, action] : actions_) action->setEnabled(Handles(id));
  auto check = [this](int id, bool on) {
    if (QAction* a = Action(id)) a->setChecked(on);
  };
  // The mode items behave as a radio group: only the current mode's item is checked.
  for (const ModeEntry& e : Modes()) check(e.command, e.mode == settings_.mode);
  check(kMultichannel, settings_.multichannel);
  check(cmd::kRtaWeighting, settings_.rtaWeighting);
  check(cmd::kDecayCursor, settings_.cursor == CursorKind::Decay);
  check(cmd::kAverageCursor, settings_.cursor == CursorKind::Average);
  check(cmd::kMemoryCursor, settings_.cursor == CursorKind::Memory);
  check(cmd::kMaxCursor, settings_.cursor == CursorKind::Maximum);
  check(cmd::kDisplayMax, settings_.displayMax);
  check(cmd::kPeakHold, settings_.maxHold);
  check(cmd::kPowerAverage, settings_.averageKind == AverageKind::Power);
  check(cmd::kArithmeticAverage, settings_.averageKind == AverageKind::Arithmetic);
  check(cmd::kTwelfthOctave, settings_.twelfthOctave);
  check(cmd::kLimitRefresh, settings_.limitRefresh);
  check(cmd::kDiagnostics, settings_.diagnostics);
  check(cmd::kOnScreenKeyboard, settings_.onScreenKeyboard);
}

void CRm61Frame::LayOut() {
  // ScreenButtons fills up to 64 specs for the current settings. One more place holds the Save
  // Screen box, which always comes last, so the arrays below are 65 long.
  std::array<ButtonSpec, 64> specs{};
  const int count = ScreenButtons(settings_, specs);
  std::array<ButtonSpec, 65> all{};
  std::copy(specs.begin(), specs.begin() + count, all.begin());
  int total = count;
  // The "Save Screen" box (or the diagnostics readout) closes the panel.
  all[total++] = {kSaveScreen, "Save Screen"};
  std::array<Rect, 65> rects{};
  PlaceButtons(layout_, std::span<const ButtonSpec>(all.data(), total), rects);
  // Every button is hidden first; only those in this layout are shown again. Buttons from an
  // earlier layout stay created but hidden, and Button() treats them as absent.
  for (auto& [id, button] : buttons_) button->hide();
  for (int i = 0; i < total; ++i) {
    const int id = all[i].id;
    // Buttons are created once per id and reused. The click connection is made only on creation,
    // so a reused button still fires OnCommand once per click.
    CRm61Button*& button = buttons_[id];
    if (button == nullptr) {
      button = new CRm61Button(id, view_);
      connect(button, &QAbstractButton::clicked, this, [this, id]() { OnCommand(id); });
    }
    button->SetCaption(all[i].caption);
    button->setGeometry(Q(rects[i]));
    button->setEnabled(Handles(id));
    button->show();
  }
  // The spectrum screen shows for the RTA family; otherwise only the slot of the current mode is
  // visible.
  const bool spectrum = IsRtaFamily(settings_.mode);
  spectrum_->setVisible(spectrum);
  for (CModeSlot* slot : slots_) {
    if (slot != nullptr) slot->setVisible(slot->GetMode() == settings_.mode);
  }
  RefreshCaptions();
  UpdateActions();
}

void CRm61Frame::RefreshCaptions() {
  auto set = [this](int id, const char* caption) {
    auto it = buttons_.find(id);
    if (it != buttons_.end()) it->second->SetCaption(caption);
  };
  auto lit = [this](int id, bool on) {
    auto it = buttons_.find(id);
    if (it != buttons_.end()) it->second->SetLit(on);
  };
  set(cmd::kStartStop, measuring_ ? "Stop" : "Start");
  set(cmd::kWeighting, WeightingCaption(settings_.weighting));
  set(cmd::kResponse, ResponseCaption(settings_.response));
  set(cmd::kDecay, DecayCaption(settings_.decay));
  set(cmd::kContinuous, settings_.triggered ? "Trigger" : "Cont.");
  set(cmd::kPause, settings_.triggered ? "Add" : display_.Paused() ? "Resume" : "Pause");
  // While averaging, the Average button shows the count, for example "Count=42", instead of the
  // averaging kind.
  if (display_.Averaging()) {
    std::snprintf(countCaption_, sizeof countCaption_, "Count=%lld", static_cast<long long>(display_.Count()));
    set(cmd::kAverage, countCaption_);
  } else {
    set(cmd::kAverage, AverageCaption(settings_.averageKind));
  }
  set(cmd::kTestChannel, sequence_.Caption());
  set(kSaveScreen, settings_.diagnostics ? diagText_ : "Save Screen");
  lit(cmd::kRealTime, settings_.showRealTime);
  lit(cmd::kAverageCurve, settings_.showAverage && !settings_.multichannel);
  lit(cmd::kAverage, display_.Averaging());
  lit(cmd::kOctave, settings_.resolution == Resolution::Octave);
  lit(cmd::kThird, settings_.resolution == Resolution::Third);
  lit(cmd::kSixth, settings_.resolution == Resolution::Sixth);
  lit(cmd::kTwelfth, settings_.resolution == Resolution::Twelfth);
  // Outside MULTICHANNEL the buttons "1".."9" may be an extension's (the
  // memories), which then lights them itself.
  if (settings_.multichannel || !Handles(cmd::kMemoryFirst)) {
    // When the channel buttons belong to the frame, they light for the channels whose curves are
    // shown.
    for (int k = 0; k < MultichannelSequence::kChannels; ++k) lit(cmd::kMemoryFirst + k, channelShown_[k]);
  }
  // Extension captions override every caption set above, and for each id the first extension that
  // returns one wins.
  for (auto& [id, button] : buttons_) {
    for (size_t i = 0; i < extensions_.size(); ++i) {
      if (const char* caption = extensions_[i]->Caption(id)) {
        button->SetCaption(caption);
        break;
      }
    }
  }
}

void CRm61Frame::RefreshTexts() {
  const double cal = app_.CalibrationDb();
  const int gain = app_.GainDb();
  // The broadband level uses the current weighting, response, display-max choice, calibration and
  // gain.
  const double level = BroadbandLevelDb(record_, settings_.weighting, settings_.response, settings_.displayMax,
                                        cal, gain);
  // The readout shows the averaged broadband level only when that option is on and averaging is
  // under way.
  levelIsAverage_ = settings_.showAverageSpl && display_.Averaging();
  const double shown = levelIsAverage_ ? display_.AverageBroadbandDb() : level;
  bool written = false;
  // The first extension that writes the level text owns it, for example with the detected
  // frequency. Otherwise the level is written at width 5 with one decimal, so 72.43 becomes "
  // 72.4", followed by the weighting label and the response caption.
  for (size_t i = 0; i < extensions_.size() && !written; ++i) {
    written = extensions_[i]->LevelText(shown, levelText_, sizeof levelText_);
  }
  if (!written) {
    std::snprintf(levelText_, sizeof levelText_, "%5.1f %s %s", shown, WeightingLabel(settings_.weighting),
                  ResponseCaption(settings_.response));
  }
  if (settings_.cursor != CursorKind::None) {
    display_.CursorText(settings_.cursorBand, settings_.cursor, cursorHz_, cursorDb_);
  } else {
    cursorHz_[0] = cursorDb_[0] = '\0';
  }
  // Over range wins over under range; when neither applies the text is empty.
  const char* range = flags_.overRange ? "OVER RANGE" : flags_.underRange ? "UNDER RANGE" : "";
  std::snprintf(rangeText_, sizeof rangeText_, "%s", range);
  int diagValue = 0;
  // The first extension giving a non-zero value supplies the second diagnostics number. The box
  // then reads as the largest sample, a slash, and that value.
  for (size_t i = 0; i < extensions_.size() && diagValue == 0; ++i) diagValue = extensions_[i]->DiagnosticsValue();
  std::snprintf(diagText_, sizeof diagText_, "%d/%d", largestSample_, diagValue);
  // Every extension may then rewrite the texts, after the frame has written its own.
  for (size_t i = 0; i < extensions_.size(); ++i) extensions_[i]->Texts(levelText_, cursorHz_, cursorDb_);
}

void CRm61Frame::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_.timerId()) {
    Tick();
    return;
  }
  QMainWindow::timerEvent(event);
}

void CRm61Frame::Tick() {
  const int64_t now = clock_.elapsed();
  // With refresh limiting on, a tick within 100 ms of the last one is dropped. lastTickMs_ moves
  // even when not measuring.
  if (settings_.limitRefresh && now - lastTickMs_ < 100) return;
  lastTickMs_ = now;
  // While stopped nothing is taken, so the screens keep showing the last result.
  if (!measuring_) return;
  // A tick takes a result only when the acquisition published a new one,
  // so averages count measurements, not timer ticks.
  const int64_t published = app_.Acq().Published();
  if (published == lastPublished_) return;
  lastPublished_ = published;
  // For the blocks that follow a gain change the samples and detectors
  // still carry the old gain while the level is taken with the new one:
  // the screens keep what they showed until the acquisition has settled.
  if (app_.Acq().Ring().Settle() > 0) return;
  TakeResult();
}

void CRm61Frame::TakeResult() {
  Acquisition& acq = app_.Acq();
  acq.CopyResult(record_, flags_);
  // Input types 7 and 9 take their raw samples from channel 2; every other input type takes them
  // from channel 1.
  const int channel = (app_.InputType() == 7 || app_.InputType() == 9) ? 2 : 1;
  // When CopyRecent fails, the largest-sample figure keeps its old value and the extensions
  // receive no raw data (nullptr and 0).
  const bool rawCopied = acq.Ring().CopyRecent(channel, raw_.data(), nullptr, 1, 0);
  if (rawCopied) {
    float largest = 0.0F;
    for (float v : raw_) largest = std::max(largest, std::fabs(v));
    // The largest absolute sample is scaled so that 1.0 reads 8388608 (2^23).
    largestSample_ = static_cast<int>(largest * 8388608.0F);
  }
  const double cal = app_.CalibrationDb();
  const int gain = app_.GainDb();
  const double level = BroadbandLevelDb(record_, settings_.weighting, settings_.response, settings_.displayMax,
                                        cal, gain);
  display_.Update(record_, cal, gain, level);
  ++ticksTaken_;
  const int64_t now = clock_.elapsed();
  // Texts refresh at most every 230 ms, while the graph repaints on every result taken.
  if (now - lastTextMs_ >= 230) {
    lastTextMs_ = now;
    RefreshTexts();
  }
  // The count caption follows every result, not only the 230 ms text refresh.
  if (display_.Averaging()) {
    std::snprintf(countCaption_, sizeof countCaption_, "Count=%lld", static_cast<long long>(display_.Count()));
    if (CRm61Button* b = Button(cmd::kAverage)) b->SetCaption(countCaption_);
  }
  // Spectrum ticks go to the extensions only on RTA-family screens. Other modes pass the record to
  // their own slot with the current readout context.
  if (IsRtaFamily(settings_.mode)) {
    for (size_t i = 0; i < extensions_.size(); ++i) {
      extensions_[i]->SpectrumTick(rawCopied ? raw_.data() : nullptr, rawCopied ? raw_.size() : 0);
    }
    spectrum_->update();
  } else if (CModeSlot* slot = Slot(settings_.mode)) {
    slot->Tick(record_, MakeReadoutContext());
  }
}

ReadoutContext CRm61Frame::MakeReadoutContext() const {
  ReadoutContext c;
  c.weighting = settings_.weighting;
  // The frame's response is mapped onto the readout's own enum, one case per response.
  switch (settings_.response) {
    case Response::Fast: c.response = ReadoutContext::Response::Fast; break;
    case Response::Slow: c.response = ReadoutContext::Response::Slow; break;
    case Response::Impulse: c.response = ReadoutContext::Response::Impulse; break;
    case Response::Peak: c.response = ReadoutContext::Response::Peak; break;
  }
  c.displayMax = settings_.displayMax;
  c.calibrationDb = app_.CalibrationDb();
  c.gainDb = static_cast<float>(app_.GainDb());
  c.inputType = app_.InputType();
  c.halfRange = halfRange_;
  return c;
}

// Chart and the RT60 screens are left to start their own way. Elsewhere the start happens only if
// measuring is off, since kStartStop toggles.
void CRm61Frame::StartMeasuring() {
  if (settings_.mode == Mode::Chart || settings_.mode == Mode::Rt60Results ||
      settings_.mode == Mode::Rt60Measure) {
    return;
  }
  if (!measuring_) OnCommand(cmd::kStartStop);
}

void CRm61Frame::ApplyScale(double minDb, double maxDb, double stepDb) {
  settings_.stepDb = stepDb;
  settings_.scaleMinDb = minDb;
  settings_.scaleMaxDb = maxDb;
  // A new scale also sets the acquisition gain from the range and asks for a reset.
  app_.Acq().SetGainFromScale(minDb, maxDb);
  app_.Acq().RequestReset();
  spectrum_->update();
}

void CRm61Frame::ApplySettings() {
  display_.Configure(settings_.resolution, SpectrumWeighting(settings_));
  ClampCursor(settings_);
  app_.Acq().SetDecay(settings_.decay);
  app_.Acq().SetTwelfthOctave(settings_.twelfthOctave);
  ApplyScale(settings_.scaleMinDb, settings_.scaleMaxDb, settings_.stepDb);
  LayOut();
  RefreshTexts();
}

void CRm61Frame::SwitchTo(Mode mode) {
  int gain = app_.GainDb();
  const Resolution before = settings_.resolution;
  // SwitchMode may refuse the switch, which changes nothing, or may change the gain it is given.
  // Only a changed gain is sent to the acquisition.
  if (!SwitchMode(settings_, mode, app_.InputType(), gain)) return;
  if (gain != app_.GainDb()) app_.Acq().SetGainDb(gain);
  // A changed resolution goes through SetResolution, so the cursor is clamped and any average
  // restarts.
  if (settings_.resolution != before) SetResolution(settings_.resolution);
  display_.Configure(settings_.resolution, SpectrumWeighting(settings_));
  // Entering Chart starts measuring if it is off.
  if (mode == Mode::Chart && !measuring_) OnCommand(cmd::kStartStop);
  LayOut();
  for (size_t i = 0; i < extensions_.size(); ++i) extensions_[i]->ModeEntered(mode);
  update();
}

void CRm61Frame::SetResolution(Resolution resolution) {
  settings_.resolution = resolution;
  display_.Configure(resolution, SpectrumWeighting(settings_));
  // The cursor is clamped to the new band count, since 1/1 has far fewer bands than 1/12.
  ClampCursor(settings_);
  // A new resolution starts the average again.
  if (display_.Averaging()) RestartAverage();
}

void CRm61Frame::RestartAverage() {
  display_.StartAveraging(settings_.averageKind, settings_.triggered);
  RefreshCaptions();
}

void CRm61Frame::SetCursor(CursorKind cursor) {
  // Choosing the cursor already shown returns to the Decay cursor. For example, Max then Max gives
  // Decay, and Decay then Decay stays Decay.
  settings_.cursor = settings_.cursor == cursor ? CursorKind::Decay : cursor;
  RefreshTexts();
  UpdateActions();
  spectrum_->update();
}

// Stopping drops the Average cursor, which has nothing left to show.
void CRm61Frame::ToggleAveraging() {
  if (display_.Averaging()) {
    display_.StopAveraging();
    if (settings_.cursor == CursorKind::Average) settings_.cursor = CursorKind::Decay;
  } else {
    display_.StartAveraging(settings_.averageKind, settings_.triggered);
  }
  RefreshCaptions();
}

void CRm61Frame::MoveCursor(int delta) {
  settings_.cursorBand += delta;
  ClampCursor(settings_);
  RefreshTexts();
  spectrum_->update();
}

void CRm61Frame::OnCommand(int id) {
  // Extensions see every command first; the first to take one ends the dispatch after a full
  // refresh. Registered handlers come next, then modes, channel buttons and the built-in switch.
  for (size_t i = 0; i < extensions_.size(); ++i) {
    if (extensions_[i]->Command(id)) {
      RefreshTexts();
      RefreshCaptions();
      UpdateActions();
      spectrum_->update();
      return;
    }
  }
  if (const std::function<void()>* extra = Extra(id)) {
    (*extra)();
    RefreshTexts();
    RefreshCaptions();
    UpdateActions();
    spectrum_->update();
    return;
  }
  Mode mode;
  if (ModeOfCommand(id, mode)) {
    // The LED screen is refused while the RT60 results show.
    if (mode == Mode::RtaLeds && settings_.mode == Mode::Rt60Results) return;
    // Picking RTA from another mode while multichannel is on turns multichannel off. Picking RTA
    // while already in RTA leaves it on.
    if (mode == Mode::Rta && settings_.multichannel && settings_.mode != Mode::Rta) settings_.multichannel = false;
    SwitchTo(mode);
    UpdateActions();
    return;
  }
  // Memory-button ids not taken by an extension toggle the matching channel curve.
  if (id >= cmd::kMemoryFirst && id < cmd::kMemoryFirst + MultichannelSequence::kChannels) {
    const int k = id - cmd::kMemoryFirst;
    channelShown_[k] = !channelShown_[k];
    RefreshCaptions();
    spectrum_->update();
    return;
  }
  switch (id) {
    case cmd::kExit: close(); break;
    case cmd::kAbout: {
      std::string version;
      if (!app_.ModuleVersion(version)) version = "No module information";
      ui::platform::Tell(this, "About RM61", QString("RM61 System\n\nInput Module Information:\n") +
                                                 QString::fromStdString(version));
      break;
    }
    case cmd::kStartStop:
      // Starting restarts any average and resets the ring's filled state. lastPublished_ becomes
      // -1 so the next published result is taken whatever its number.
      measuring_ = !measuring_;
      if (measuring_) {
        if (display_.Averaging()) RestartAverage();
        app_.Acq().Ring().ResetFilled();
        lastPublished_ = -1;
      }
      RefreshCaptions();
      break;
    case kMultichannel:
      // Toggling multichannel leaves the viewing step. Outside RTA it switches there; inside RTA
      // it stops averaging and lays out the buttons again.
      settings_.multichannel = !settings_.multichannel;
      viewing_ = false;
      if (settings_.mode != Mode::Rta) {
        SwitchTo(Mode::Rta);
      } else {
        if (display_.Averaging()) display_.StopAveraging();
        LayOut();
      }
      break;
    case cmd::kOctave: SetResolution(Resolution::Octave); break;
    case cmd::kThird: SetResolution(Resolution::Third); break;
    case cmd::kSixth: SetResolution(Resolution::Sixth); break;
    case cmd::kTwelfth:
      if (settings_.mode == Mode::RtaLeds) break;  // the LED screen has 10, 30 or 60 columns
      // With 12th-octave calculation off the user is asked first. A Yes turns the calculation on
      // both in the settings and in the acquisition.
      if (!settings_.twelfthOctave) {
        if (ui::platform::Ask(this, kTwelfthCaption, kTwelfthText, ui::platform::PromptButtons::YesNo,
                              ui::platform::PromptIcon::Question) != ui::platform::PromptAnswer::Yes) {
          break;
        }
        settings_.twelfthOctave = true;
        app_.Acq().SetTwelfthOctave(true);
      }
      SetResolution(Resolution::Twelfth);
      break;
    case cmd::kWeighting:
      // The display is reconfigured because the spectrum weighting it applies depends on the
      // weighting.
      settings_.weighting = NextWeighting(settings_.mode, settings_.weighting);
      display_.Configure(settings_.resolution, SpectrumWeighting(settings_));
      break;
    case cmd::kResponse:
      settings_.response = NextResponse(settings_.mode, settings_.response);
      LayOut();  // "==> RESET" comes and goes with Peak
      break;
    case cmd::kDecay:
      settings_.decay = NextDecay(settings_.decay);
      app_.Acq().SetDecay(settings_.decay);
      break;
    case cmd::kReset:
      // Reset clears the acquisition's detectors and the held maximum together.
      app_.Acq().RequestReset();
      display_.ClearMaximum();
      break;
    case cmd::kAverage: ToggleAveraging(); break;
    case cmd::kContinuous:
      settings_.triggered = !settings_.triggered;
      if (display_.Averaging()) RestartAverage();
      break;
    case cmd::kPause:
      // In triggered mode the button is "Add" and adds one measurement. Otherwise it pauses or
      // resumes a running average, and does nothing without one.
      if (settings_.triggered) {
        display_.AddMeasurement();
      } else if (display_.Averaging()) {
        display_.SetPaused(!display_.Paused());
      }
      break;
    case cmd::kRealTime: settings_.showRealTime = !settings_.showRealTime; break;
    case cmd::kAverageCurve:
      // In multichannel the average curve stays hidden, and the button cannot change that.
      if (!settings_.multichannel) settings_.showAverage = !settings_.showAverage;
      break;
    case cmd::kClear:
      if (display_.Averaging()) RestartAverage();
      break;
    case cmd::kZoomIn:
    case cmd::kZoomOut: {
      // Zooming works on a copy, so ApplyScale sets all three values and the gain together.
      DisplaySettings s = settings_;
      SetScaleStep(s, ZoomStep(s.stepDb, id == cmd::kZoomIn));
      ApplyScale(s.scaleMinDb, s.scaleMaxDb, s.stepDb);
      break;
    }
    case cmd::kLeft: MoveCursor(-1); break;
    case cmd::kRight: MoveCursor(1); break;
    case cmd::kTestChannel:
      if (!(settings_.multichannel && settings_.mode == Mode::Rta)) break;
      viewing_ = false;  // a channel is measured on the live spectrum
      // Before the first averaged tick there is nothing to store: the press
      // is ignored rather than an empty channel replacing the memory.
      if (sequence_.Testing() && display_.Count() == 0) break;
      // Press returns true when it begins testing a channel; averaging then starts afresh and
      // untriggered. It returns false when it stores one.
      if (sequence_.Press(display_)) {
        display_.StartAveraging(settings_.averageKind, false);
      } else {
        // The stored channel is the one before the current one, wrapping around; for example,
        // current channel 3 means channel 2 was stored. Only that channel's curve then shows.
        const int stored = (sequence_.Channel() + MultichannelSequence::kChannels - 1) % MultichannelSequence::kChannels;
        channelShown_.fill(false);
        channelShown_[stored] = true;
        // Extensions are told the channel as a number counted from 1.
        for (size_t i = 0; i < extensions_.size(); ++i) extensions_[i]->ChannelStored(stored + 1);
        display_.StopAveraging();
      }
      break;
    case cmd::kClearAll:
      if (!(settings_.multichannel && settings_.mode == Mode::Rta)) break;
      // Clearing all channels also hides every curve and stops averaging.
      sequence_.ClearAll();
      channelShown_.fill(false);
      display_.StopAveraging();
      for (size_t i = 0; i < extensions_.size(); ++i) extensions_[i]->ChannelsCleared();
      break;
    // The measuring steps of MULTICHANNEL: "View" compares the channels
    // taken so far (all stored curves, the live bars hidden), "Measure"
    // returns to the live spectrum with the curves as they are.
    case cmd::kView:
      if (!(settings_.multichannel && settings_.mode == Mode::Rta)) break;
      viewing_ = true;
      // Viewing shows exactly the channels that have stored results.
      for (int k = 0; k < MultichannelSequence::kChannels; ++k) channelShown_[k] = sequence_.Stored(k);
      break;
    case cmd::kMeasure:
      if (!(settings_.multichannel && settings_.mode == Mode::Rta)) break;
      viewing_ = false;
      break;
    case cmd::kSetDbScale:
      // Handles refuses this on SPL, where the command belongs to that screen's own dialog.
      if (Handles(id)) OpenScaleDialog();
      break;
    case cmd::kRtaWeighting:
      settings_.rtaWeighting = !settings_.rtaWeighting;
      display_.Configure(settings_.resolution, SpectrumWeighting(settings_));
      break;
    case cmd::kDisplayMax: settings_.displayMax = !settings_.displayMax; break;
    case cmd::kPeakHold:
      settings_.maxHold = !settings_.maxHold;
      // Turning peak hold off drops the Max cursor, which would have no curve to read.
      if (!settings_.maxHold && settings_.cursor == CursorKind::Maximum) settings_.cursor = CursorKind::Decay;
      break;
    case cmd::kShowAverageSpl: settings_.showAverageSpl = !settings_.showAverageSpl; break;
    case cmd::kDecayCursor: SetCursor(CursorKind::Decay); break;
    case cmd::kAverageCursor: SetCursor(CursorKind::Average); break;
    case cmd::kMaxCursor: SetCursor(CursorKind::Maximum); break;
    case cmd::kPowerAverage:
    case cmd::kArithmeticAverage:
      // Both items set the averaging kind, and a running average restarts with the new one.
      settings_.averageKind = id == cmd::kPowerAverage ? AverageKind::Power : AverageKind::Arithmetic;
      if (display_.Averaging()) RestartAverage();
      break;
    case cmd::kTwelfthOctave:
      settings_.twelfthOctave = !settings_.twelfthOctave;
      app_.Acq().SetTwelfthOctave(settings_.twelfthOctave);
      break;
    case cmd::kLimitRefresh: settings_.limitRefresh = !settings_.limitRefresh; break;
    case cmd::kDiagnostics: settings_.diagnostics = !settings_.diagnostics; break;
    case cmd::kOnScreenKeyboard: settings_.onScreenKeyboard = !settings_.onScreenKeyboard; break;
    case cmd::kAutoScale: break;  // the scope's trace placement: kept by the scope screen
    case kSaveScreen:
      // While diagnostics show, the box is a readout and clicking it saves nothing.
      if (!settings_.diagnostics) SaveScreen();
      break;
    default: break;
  }
  // Every command handled here, known or not, ends with a full refresh of texts, captions, menu
  // state and graph.
  RefreshTexts();
  RefreshCaptions();
  UpdateActions();
  spectrum_->update();
}

void CRm61Frame::OpenScaleDialog() {
  // The dialog opens on the centre of the current scale and its step.
  CDbScaleDlg dialog(this, (settings_.scaleMinDb + settings_.scaleMaxDb) / 2.0, settings_.stepDb);
  if (dialog.exec() != QDialog::Accepted) return;
  DisplaySettings s = settings_;
  // The step is set first; SetScaleCentre then places the minimum and maximum around the chosen
  // centre with that step.
  s.stepDb = dialog.StepDb();
  SetScaleCentre(s, dialog.CentreDb());
  ApplyScale(s.scaleMinDb, s.scaleMaxDb, s.stepDb);
}

void CRm61Frame::SaveScreen() {
  const QString folder = ui::platform::UserDataDir();
  QDir().mkpath(folder);
  QString path;
  // The first unused number from 1 is picked. If every name up to 99999 exists, the path left is
  // the last one, which is overwritten.
  for (int i = 1; i < 100000; ++i) {
    path = QDir(folder).filePath(QStringLiteral("VornScreen%1.bmp").arg(i));
    if (!QFile::exists(path)) break;
  }
  // The view is grabbed without the menu bar and converted to 24-bit RGB for WriteBmp24.
  const QImage image = view_->grab().toImage().convertToFormat(QImage::Format_RGB888);
  if (ui::platform::WriteBmp24(path, image)) {
    ui::platform::Tell(this, "Success!", "The screen image was saved.");
  } else {
    ui::platform::Tell(this, "Error", "The screen image could not be saved to " + path,
                       ui::platform::PromptIcon::Warning);
  }
}

QMenu* CRm61Frame::BuildContextMenu() {
  MenuState state;
  state.averaging = display_.Averaging();
  state.gainDb = app_.GainDb();
  for (size_t i = 0; i < extensions_.size(); ++i) extensions_[i]->FillMenuState(state);
  // Extensions add their state before the item list is built, and may change the menu after it.
  std::array<MenuItem, 32> items{};
  const int n = ContextMenu(settings_, state, items);
  auto* menu = new QMenu(this);
  menu->setObjectName("context");
  for (int i = 0; i < n; ++i) {
    const int id = items[i].command;
    QAction* a = menu->addAction(QString::fromLatin1(items[i].text));
    a->setObjectName(QString::number(id));
    // Only items that are checked are made checkable.
    a->setCheckable(items[i].checked);
    a->setChecked(items[i].checked);
    // An item is enabled only when both the item list and Handles allow it.
    a->setEnabled(items[i].enabled && Handles(id));
    connect(a, &QAction::triggered, this, [this, id]() { OnCommand(id); });
  }
  for (size_t i = 0; i < extensions_.size(); ++i) extensions_[i]->AdjustMenu(*menu);
  return menu;
}

void CRm61Frame::ShowContextMenu(QPoint globalPos) {
  QMenu* menu = BuildContextMenu();
  // The menu deletes itself when it closes; popup returns at once without waiting.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(globalPos);
}

bool CRm61Frame::ExtensionKey(int key, bool press) {
  for (size_t i = 0; i < extensions_.size(); ++i) {
    if (extensions_[i]->Key(key, press)) return true;
  }
  return false;
}

// The tablet's application keys 0xC1..0xC5 arrive as F1..F5.
void CRm61Frame::keyReleaseEvent(QKeyEvent* event) {
  // Auto-repeated releases are ignored, so a held key acts once, when it is let go.
  if (event->isAutoRepeat()) return;
  // Extensions see releases first, such as the spectrograph's Left and Right.
  if (ExtensionKey(event->key(), false)) return;
  const bool rta = IsRtaFamily(settings_.mode);
  switch (event->key()) {
    case Qt::Key_F1:
      // On the polarity and chart screens F1 belongs to the screen, so it goes on to QMainWindow.
      if (settings_.mode == Mode::Polarity) break;  // the polarity screen's test signal
      if (settings_.mode == Mode::Chart) break;     // the chart's Start
      OnCommand(cmd::kStartStop);
      return;
    case Qt::Key_F3: OnCommand(cmd::kZoomIn); return;
    case Qt::Key_F4: OnCommand(cmd::kZoomOut); return;
    case Qt::Key_F5:
      // F5 pauses only a running average on the spectrum screens; elsewhere it is swallowed.
      if (rta && display_.Averaging()) OnCommand(cmd::kPause);
      return;
    default: break;
  }
  QMainWindow::keyReleaseEvent(event);
}

void CRm61Frame::keyPressEvent(QKeyEvent* event) {
  // Presses, auto-repeat included, go to the extensions first.
  if (ExtensionKey(event->key(), true)) return;
  const bool rta = IsRtaFamily(settings_.mode);
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (rta || settings_.mode == Mode::Chart) {
        // The scale moves down / up by one step.
        const double d = event->key() == Qt::Key_Up ? -settings_.stepDb : settings_.stepDb;
        // Up lowers the scale by one step and Down raises it. A move that would pass 0 or 160 dB
        // is refused whole; for example, with the minimum at 0, Up is ignored.
        if (settings_.scaleMinDb + d < 0.0 || settings_.scaleMaxDb + d > 160.0) return;
        ApplyScale(settings_.scaleMinDb + d, settings_.scaleMaxDb + d, settings_.stepDb);
        RefreshTexts();
        return;
      }
      break;
    case Qt::Key_Left:
    case Qt::Key_Right:
      // The arrows move the cursor only while stopped. While measuring they fall through to
      // QMainWindow.
      if (rta && !measuring_) {
        MoveCursor(event->key() == Qt::Key_Left ? -1 : 1);
        return;
      }
      break;
    default: break;
  }
  QMainWindow::keyPressEvent(event);
}

void CRm61Frame::closeEvent(QCloseEvent* event) {
  // Stopping the timer ends the Ticks, and the close is always accepted.
  timer_.stop();
  event->accept();
}

}  // namespace apps::rm61::window
