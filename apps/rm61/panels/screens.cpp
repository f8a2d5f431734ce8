// Drawing and state of the SPL, seat-to-seat, voltmeter and chart screens.
#include "apps/rm61/panels/screens.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "apps/rm61/panels/panel_dialogs.h"
#include "apps/rm61/panels/panel_geometry.h"
#include "ui/platform/prompts.h"
#include "ui/skin/skin.h"

namespace apps::rm61 {

namespace {

// Palette shared by the four screens. kBand carries an alpha of 50, so the warning band tints the
// black background instead of covering it with solid yellow.
const QColor kBackground(0, 0, 0);
const QColor kGreen(0, 220, 0);
const QColor kYellow(255, 220, 0);
const QColor kRed(255, 40, 40);
const QColor kText(230, 230, 230);
const QColor kDim(110, 110, 110);
const QColor kGrid(70, 70, 70);
const QColor kTrace(0, 230, 255);
const QColor kBand(255, 220, 0, 50);
const QColor kNixieGlow(255, 140, 30);

// Maps a warning colour to its pen colour. The return after the switch handles a value outside the
// three enumerators, which is then drawn green.
QColor ColourOf(WarningColour c) {
  switch (c) {
    case WarningColour::Green: return kGreen;
    case WarningColour::Yellow: return kYellow;
    case WarningColour::Red: return kRed;
  }
  return kGreen;
}

// Every screen font goes through the skin's cell font. Cell heights below 6 pixels are raised to
// 6, so a very small widget still gets a readable size.
QFont Font(int cellPx, bool bold = false) {
  return ui::skin::CellFont("DejaVu Sans", std::max(6, cellPx), bold ? QFont::Bold : QFont::Normal);
}

// A text at the largest cell height that fits rect (at most maxPx).
void DrawFitted(QPainter& p, const QRect& rect, const QString& text, int maxPx, int flags, bool bold = true) {
  // The search starts at the smaller of maxPx and the rect's height. It steps down 4 pixels at a
  // time until the text's advance fits the width. At 6 pixels the loop ends without a test, so the
  // text is drawn at 6 even if it overflows. Example: maxPx 40 and a rect 30 high try 30, 26, 22
  // and so on, and stop at the first size that fits.
  int px = std::max(6, std::min(maxPx, rect.height()));
  for (; px > 6; px -= 4) {
    const QFont f = Font(px, bold);
    if (QFontMetrics(f).horizontalAdvance(text) <= rect.width()) break;
  }
  p.setFont(Font(px, bold));
  p.drawText(rect, flags, text);
}

// Draws seven dotted level lines, six equal steps from minDb to maxDb, and puts each rounded value
// in the 21-pixel label column at the left. Then it frames the plot. Example: a scale of 30 to 120
// dB gives a step of 15, so lines sit at 30, 45 and so on up to 120.
void DrawLevelGrid(QPainter& p, const QRect& graph, double minDb, double maxDb) {
  p.setFont(ui::skin::ChartLabelFont());
  const double span = maxDb - minDb;
  // A span that is not positive fails this test, and so does a NaN span, because the comparison is
  // false. In either case nothing is drawn, not even the frame.
  if (!(span > 0)) return;
  const double step = span / 6.0;
  for (int i = 0; i <= 6; ++i) {
    const double level = minDb + step * i;
    const int y = static_cast<int>(std::lround(ChartLevelY(graph, level, minDb, maxDb)));
    p.setPen(QPen(kGrid, 0, Qt::DotLine));
    p.drawLine(graph.left() + 21, y, graph.right(), y);
    p.setPen(kDim);
    // The label box is 14 pixels high and centred on the line's y, so each value sits level with
    // its line.
    p.drawText(QRect(graph.left(), y - 7, 21, 14), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(static_cast<int>(std::lround(level))));
  }
  p.setPen(kDim);
  // The frame starts at the same 21-pixel offset as the lines, which leaves the label column
  // outside it.
  p.drawRect(graph.adjusted(21, 0, -1, -1));
}

}  // namespace

// ---- ReadoutScreen -------------------------------------------------------------

ReadoutScreen::ReadoutScreen(QWidget* parent) : QWidget(parent) {
  // Every paintEvent here starts by filling the whole rect with kBackground. Because of that, Qt
  // does not need to erase the widget before painting.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(200, 150);
}

// Copies the context so that later menu commands and repaints use it. It also mirrors the gain and
// half-range flag into range_, which the gain steps change. The float gain is truncated to an int.
// The returned level, from DisplayedLevel, is what subclasses format and draw.
double ReadoutScreen::TakeLevel(const ResultRecord& record, const ReadoutContext& context) {
  context_ = context;
  range_.gainDb = static_cast<int>(context.gainDb);
  range_.halfRange = context.halfRange;
  levelDb_ = DisplayedLevel(record, context);
  return levelDb_;
}

// The enabled states are read from range_ at the moment the menu is built. So after a gain step
// the next menu reflects the new range, even before another Show.
void ReadoutScreen::AddGainItems(QMenu& menu) {
  QAction* up = menu.addAction("Gain UP", this, [this] { RunCommand(kCmdGainUp); });
  up->setEnabled(GainUpEnabled(range_));
  QAction* down = menu.addAction("Gain DOWN", this, [this] { RunCommand(kCmdGainDown); });
  down->setEnabled(GainDownEnabled(range_));
}

// The base menu holds only the maxima toggle, which is checked from the context's flag.
void ReadoutScreen::FillContextMenu(QMenu& menu) {
  QAction* max = menu.addAction("Display Max Values", this, [this] { RunCommand(kCmdDisplayMax); });
  max->setCheckable(true);
  max->setChecked(context_.displayMax);
}

// Steps range_ and writes the result back into context_, so a repaint shows the new range before
// the next Show. The signal fires even when nothing changed. In that case changed is false, which
// tells the frame not to resend the gain.
bool ReadoutScreen::StepGain(bool up) {
  const bool changed = up ? GainUp(range_) : GainDown(range_);
  context_.gainDb = static_cast<float>(range_.gainDb);
  context_.halfRange = range_.halfRange;
  emit InputRangeRequested(range_.gainDb, range_.halfRange, changed);
  update();
  return changed;
}

// Base dispatcher: subclasses try their own commands first and fall back here. Display Max flips
// the local flag at once and reports it, but the next Show replaces context_ with the frame's
// context. Set dB Scale has no local handling here and is only passed to the frame.
bool ReadoutScreen::RunCommand(int command) {
  switch (command) {
    case kCmdGainUp: StepGain(true); return true;
    case kCmdGainDown: StepGain(false); return true;
    case kCmdDisplayMax:
      context_.displayMax = !context_.displayMax;
      emit DisplayMaxToggled(context_.displayMax);
      return true;
    case kCmdSetDbScale: emit DbScaleRequested(); return true;
    default: return false;
  }
}

// The menu is built fresh for each right click through the virtual FillContextMenu and runs
// modally. Its actions' lambdas then call RunCommand.
void ReadoutScreen::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  FillContextMenu(menu);
  menu.exec(event->globalPos());
}

// ---- SPL -------------------------------------------------------------------------

SplScreen::SplScreen(QWidget* parent) : ReadoutScreen(parent) {
  setObjectName("SplScreen");
  // Formats 0.0 into text_, so LevelText and the first paint show "  0.0" before any Show. The
  // format "%5.1f" pads the number to five characters.
  std::snprintf(text_.data(), text_.size(), "%5.1f", 0.0);
}

void SplScreen::Show(const ResultRecord& record, const ReadoutContext& context) {
  // snprintf truncates to the 32-character buffer, so Show never allocates or overruns, whatever
  // the level.
  std::snprintf(text_.data(), text_.size(), "%5.1f", TakeLevel(record, context));
  update();
}

// Orders the pair, so lowerDb_ never exceeds upperDb_ whichever order the caller gives.
void SplScreen::SetWarningLevels(int lowerDb, int upperDb) {
  lowerDb_ = std::min(lowerDb, upperDb);
  upperDb_ = std::max(lowerDb, upperDb);
  update();
}

void SplScreen::EditWarningLevels() {
  // The dialog opens on the current levels. Cancelling keeps them and emits nothing. On accept,
  // SetWarningLevels orders the pair before the signal carries it.
  CDbLevelsDlg dlg(lowerDb_, upperDb_, this);
  if (dlg.exec() != QDialog::Accepted) return;
  SetWarningLevels(dlg.LowerDb(), dlg.UpperDb());
  emit WarningLevelsChanged(lowerDb_, upperDb_);
}

void SplScreen::FillContextMenu(QMenu& menu) {
  // The menu order is the maxima toggle, then Set dB Levels, then the two gain items.
  ReadoutScreen::FillContextMenu(menu);
  menu.addAction("Set dB Levels", this, [this] { RunCommand(kCmdSetDbScale); });
  AddGainItems(menu);
}

bool SplScreen::RunCommand(int command) {
  // In the SPL monitor "Set dB Levels" takes the place of the scale dialog.
  if (command == kCmdSetDbScale) {
    EditWarningLevels();
    return true;
  }
  return ReadoutScreen::RunCommand(command);
}

void SplScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBackground);
  const QRect number = SplNumberRect(width(), height());
  // The number takes the upper two thirds of the area, at most half its height, and its colour
  // follows the level against the warning levels. The weighting label takes the lower third, at
  // most a sixth of the height.
  p.setPen(ColourOf(Colour()));
  // trimmed drops the leading spaces that "%5.1f" pads in, so centring uses only the digits.
  DrawFitted(p, number.adjusted(0, 0, 0, -number.height() / 3), QString::fromLatin1(text_.data()).trimmed(),
             number.height() / 2, Qt::AlignCenter);
  p.setPen(kText);
  DrawFitted(p, number.adjusted(0, number.height() * 2 / 3, 0, 0), WeightingLabel(context_.weighting),
             number.height() / 6, Qt::AlignHCenter | Qt::AlignTop, false);
  p.setPen(kDim);
  p.setFont(ui::skin::ChartLabelFont());
  char warn[48];
  // The fixed text is 17 characters and each int has at most 11, so the 48-byte buffer always
  // holds the line.
  std::snprintf(warn, sizeof warn, "Max %d dB   Min %d dB", upperDb_, lowerDb_);
  p.drawText(number.adjusted(0, 0, 0, -4), Qt::AlignLeft | Qt::AlignBottom, warn);

  const QRect bar = SplBarRect(width(), height());
  // The segment count and the lit count both come from the bar's height. Each segment takes the
  // warning colour of its own level, so the colour bands stay fixed and only the lit count moves.
  // Unlit segments use the same colour at a fifth of the brightness (darker(500)).
  const int segments = SplSegmentCount(bar.height());
  const int lit = SplLitSegments(levelDb_, bar.height());
  for (int i = 0; i < segments; ++i) {
    const double level = SplSegmentLevelDb(i, bar.height());
    const QColor c = ColourOf(SplColour(level, lowerDb_, upperDb_));
    // Segments are lit from index 0, the bottom, upwards.
    p.fillRect(SplSegmentRect(bar, i), i < lit ? c : c.darker(500));
  }
}

// ---- seat-to-seat ------------------------------------------------------------------

SeatScreen::SeatScreen(QWidget* parent) : ReadoutScreen(parent) {
  setObjectName("SeatScreen");
  // Format fills the three text buffers from the fresh SeatToSeat, so the first paint has texts.
  Format();
}

void SeatScreen::Show(const ResultRecord& record, const ReadoutContext& context) {
  TakeLevel(record, context);
  // Enter runs once, on the first Show. It comes after TakeLevel, so it sees this record's level,
  // and before Update.
  if (!entered_) Enter();
  seat_.Update(levelDb_);
  Format();
  update();
}

void SeatScreen::Enter() {
  // entered_ is set here as well, so an explicit Enter from the frame stops Show from calling
  // Enter again.
  entered_ = true;
  seat_.Enter(levelDb_);
}

void SeatScreen::Reset() {
  // Uses the level of the last Show. The texts are reformatted at once instead of waiting for the
  // next Show.
  seat_.Reset(levelDb_);
  Format();
  update();
}

void SeatScreen::Format() {
  // "%+5.1f" always prints a sign, so zero shows as "+0.0". The extremes read as dashes until
  // SeatToSeat reports some.
  std::snprintf(difference_.data(), difference_.size(), "%+5.1f", seat_.DisplayedDifferenceDb());
  std::snprintf(reference_.data(), reference_.size(), "Reference %5.1f dB", seat_.ReferenceDb());
  if (seat_.HasExtremes()) {
    std::snprintf(extremes_.data(), extremes_.size(), "Largest %+5.1f  Smallest %+5.1f", seat_.LargestDb(),
                  seat_.SmallestDb());
  } else {
    std::snprintf(extremes_.data(), extremes_.size(), "Largest  --  Smallest  --");
  }
}

void SeatScreen::FillContextMenu(QMenu& menu) {
  // Seat-to-seat offers only the input ranges.
  AddGainItems(menu);
}

void SeatScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBackground);
  const int h = height();
  const int w = width();
  p.setPen(kText);
  // The layout is in fractions of the height: the reference line at the top, the difference from
  // h/8 down over two fifths, the extremes from 9h/16, and then the bar.
  DrawFitted(p, QRect(10, 8, w - 20, h / 10), reference_.data(), h / 10, Qt::AlignLeft | Qt::AlignVCenter, false);
  // The difference turns yellow once its magnitude passes kDisplayLimitDb.
  p.setPen(std::fabs(seat_.DifferenceDb()) > SeatToSeat::kDisplayLimitDb ? kYellow : kGreen);
  DrawFitted(p, QRect(10, h / 8, w - 20, h * 2 / 5), difference_.data(), h * 2 / 5, Qt::AlignCenter);
  p.setPen(kText);
  DrawFitted(p, QRect(10, h * 9 / 16, w - 20, h / 10), extremes_.data(), h / 12, Qt::AlignCenter, false);
  // The difference bar, -12 .. +12 dB.
  const QRect bar = SeatBarRect(w, h);
  p.setPen(kDim);
  p.drawRect(bar);
  const int zero = SeatBarX(bar, 0.0);
  const int x = SeatBarX(bar, seat_.DifferenceDb());
  // The fill runs from the zero line to the value's x on whichever side it lies, inset 3 pixels
  // top and bottom.
  p.fillRect(QRect(QPoint(std::min(zero, x), bar.top() + 3), QPoint(std::max(zero, x), bar.bottom() - 3)), kGreen);
  p.setFont(ui::skin::ChartLabelFont());
  // A tick and a label every 3 dB, which gives nine from -12 to +12.
  for (int d = -12; d <= 12; d += 3) {
    const int tx = SeatBarX(bar, d);
    p.setPen(kDim);
    p.drawLine(tx, bar.bottom() + 1, tx, bar.bottom() + 5);
    p.drawText(QRect(tx - 15, bar.bottom() + 5, 30, 14), Qt::AlignCenter, QString::number(d));
  }
  p.setPen(kText);
  // The zero line is drawn last, so it stays visible over the fill.
  p.drawLine(zero, bar.top() - 4, zero, bar.bottom() + 4);
}

// ---- voltmeter ---------------------------------------------------------------------

VoltmeterScreen::VoltmeterScreen(QWidget* parent) : ReadoutScreen(parent) {
  setObjectName("VoltmeterScreen");
  // The starting text uses the default unit, VoltsRms.
  FormatVoltmeter(unit_, 0.0, number_.data(), number_.size());
}

void VoltmeterScreen::Show(const ResultRecord& record, const ReadoutContext& context) {
  TakeLevel(record, context);
  const int gain = static_cast<int>(context.gainDb);
  // The value, the meter scale and the text are all recomputed from the new level, the input type
  // and the truncated gain on every Show.
  value_ = ReadoutValue(unit_, levelDb_, context.inputType, gain);
  scale_ = VoltmeterScale(unit_, context.inputType, gain, context.halfRange);
  FormatVoltmeter(unit_, value_, number_.data(), number_.size());
  update();
}

void VoltmeterScreen::SetUnit(ReadoutUnit unit) {
  // Db is refused as a voltmeter unit and selects VoltsRms. The values are recomputed from the
  // stored level and context, so the change shows without waiting for Show.
  unit_ = unit == ReadoutUnit::Db ? ReadoutUnit::VoltsRms : unit;
  const int gain = static_cast<int>(context_.gainDb);
  value_ = ReadoutValue(unit_, levelDb_, context_.inputType, gain);
  scale_ = VoltmeterScale(unit_, context_.inputType, gain, context_.halfRange);
  FormatVoltmeter(unit_, value_, number_.data(), number_.size());
  update();
}

// Passes true as NextUnit's second argument, where the chart passes false. SetUnit still maps a Db
// result to VoltsRms.
void VoltmeterScreen::TapReadout() { SetUnit(NextUnit(unit_, true)); }

void VoltmeterScreen::SetNixie(bool on) {
  nixie_ = on;
  update();
}

void VoltmeterScreen::FillContextMenu(QMenu& menu) {
  // The Nixie toggle comes first, then the base's maxima toggle. The voltmeter menu has no gain
  // items.
  QAction* nixie = menu.addAction("Nixie Tubes", this, [this] { RunCommand(kCmdNixieTubes); });
  nixie->setCheckable(true);
  nixie->setChecked(nixie_);
  ReadoutScreen::FillContextMenu(menu);
}

bool VoltmeterScreen::RunCommand(int command) {
  if (command == kCmdNixieTubes) {
    SetNixie(!nixie_);
    return true;
  }
  return ReadoutScreen::RunCommand(command);
}

void VoltmeterScreen::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left-button release inside the number area steps the unit. The position is in widget
  // coordinates, like the rect.
  if (event->button() == Qt::LeftButton && VoltmeterNumberRect(width(), height()).contains(event->position().toPoint()))
    TapReadout();
}

void VoltmeterScreen::PaintNixie(QPainter& p, const QRect& area) {
  // Each character in a tube of its own: a dark glass with a glowing digit.
  const char* text = number_.data();
  const int n = static_cast<int>(std::strlen(text));
  // An empty text would divide the width by zero, so nothing is drawn.
  if (n == 0) return;
  // Each tube is the smaller of an equal share of the width and two thirds of the height, and the
  // row is centred. Example: a 300×60 area and 6 characters give min(50, 40) = 40, which leaves
  // (300 − 240) / 2 = 30 pixels at the left.
  const int tubeW = std::min(area.width() / n, area.height() * 2 / 3);
  const int left = area.left() + (area.width() - tubeW * n) / 2;
  p.setFont(Font(area.height() * 3 / 4));
  for (int i = 0; i < n; ++i) {
    const QRect tube(left + i * tubeW + 3, area.top(), tubeW - 6, area.height());
    p.setPen(QColor(90, 70, 50));
    p.setBrush(QColor(30, 20, 12));
    p.drawRoundedRect(tube, tubeW / 3.0, tubeW / 3.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QColor(80, 45, 15));  // the unlit cathodes' grid
    for (int k = 1; k < 4; ++k) p.drawLine(tube.left() + 4, tube.top() + tube.height() * k / 4, tube.right() - 4,
                                           tube.top() + tube.height() * k / 4);
    // A space leaves its tube unlit, so blank characters still take a tube.
    if (text[i] != ' ') {
      p.setPen(kNixieGlow);
      p.drawText(tube, Qt::AlignCenter, QString(QChar::fromLatin1(text[i])));
    }
  }
}

void VoltmeterScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), kBackground);
  const MeterGeometry meter = VoltmeterMeter(width(), height());
  // The scale: arc, 51 ticks, end labels.
  p.setPen(QPen(kText, 2));
  const QRectF arcBox(meter.centre.x() - meter.radius, meter.centre.y() - meter.radius, 2 * meter.radius,
                      2 * meter.radius);
  // Qt measures arcs in sixteenths of a degree, counter-clockwise from 3 o'clock. That matches
  // MeterPoint, where 90 points straight up, so the arc spans kMeterRightDeg to kMeterLeftDeg.
  p.drawArc(arcBox, static_cast<int>(kMeterRightDeg * 16), static_cast<int>((kMeterLeftDeg - kMeterRightDeg) * 16));
  for (int i = 0; i < kMeterPoints; ++i) {
    p.setPen(QPen(kText, IsLongTick(i) ? 2 : 1));
    p.drawLine(MeterTick(meter, i));
  }
  p.setFont(ui::skin::ChartLabelFont());
  p.setPen(kDim);
  for (int i = 0; i < kMeterPoints; i += 10) {
    // A label on every tenth tick, with its value spaced linearly between scale_.low and
    // scale_.high. The labels sit at 80 % of the radius, inside the ticks. The text has two
    // decimals when the span is under 2, and no decimals otherwise.
    const double v = scale_.low + (scale_.high - scale_.low) * i / (kMeterPoints - 1);
    const QPointF at = MeterPoint(meter, TickAngleDeg(i), meter.radius * 0.8);
    char label[16];
    std::snprintf(label, sizeof label, std::fabs(scale_.high - scale_.low) < 2 ? "%.2f" : "%.0f", v);
    p.drawText(QRectF(at.x() - 25, at.y() - 8, 50, 16), Qt::AlignCenter, label);
  }
  // The needle and its 6-pixel pivot disc are drawn after the scale, so they lie on top.
  p.setPen(QPen(kRed, 3));
  p.drawLine(MeterNeedle(meter, NeedleDeg()));
  p.setBrush(kRed);
  p.drawEllipse(meter.centre, 6, 6);
  p.setBrush(Qt::NoBrush);

  const QRect number = VoltmeterNumberRect(width(), height());
  // The digits take the left three quarters of the number area and the unit the right quarter. The
  // unit label goes in the upper half, and "RMS" goes in the lower half only for VoltsRms.
  const QRect digits = number.adjusted(0, 0, -number.width() / 4, 0);
  const QRect unit = number.adjusted(number.width() * 3 / 4, 0, 0, 0);
  if (nixie_) {
    PaintNixie(p, digits);
  } else {
    p.setPen(kGreen);
    DrawFitted(p, digits, QString::fromLatin1(number_.data()), digits.height(), Qt::AlignRight | Qt::AlignVCenter);
  }
  p.setPen(kText);
  DrawFitted(p, unit.adjusted(8, 0, 0, -unit.height() / 2), VoltmeterUnitLabel(unit_), unit.height() / 3,
             Qt::AlignLeft | Qt::AlignBottom, false);
  if (unit_ == ReadoutUnit::VoltsRms) {
    DrawFitted(p, unit.adjusted(8, unit.height() / 2, 0, 0), "RMS", unit.height() / 4, Qt::AlignLeft | Qt::AlignTop,
               false);
  }
  char range[48];
  // The gain comes from range_, so a gain or zoom step shows before the next Show.
  std::snprintf(range, sizeof range, "Gain %d dB%s", range_.gainDb, range_.halfRange ? " (half range)" : "");
  p.setFont(ui::skin::ChartLabelFont());
  p.setPen(kDim);
  p.drawText(QRect(10, 4, width() - 20, 16), Qt::AlignLeft, range);
}

// ---- strip chart --------------------------------------------------------------------

ChartScreen::ChartScreen(ChartClock* clock, QWidget* parent) : ReadoutScreen(parent) {
  setObjectName("ChartScreen");
  // With a null clock, the screen makes a SystemChartClock and owns it through ownClock_ for its
  // own lifetime. A caller's clock is only pointed to.
  if (clock == nullptr) {
    ownClock_ = std::make_unique<SystemChartClock>();
    clock = ownClock_.get();
  }
  clock_ = clock;
  pages_ = new QScrollBar(Qt::Horizontal, this);
  pages_->setObjectName("ChartPages");
  pages_->hide();
  // The bar stays hidden until a chart loads. SetPage writes back to the bar only when the values
  // differ, which keeps this connection from looping.
  connect(pages_, &QScrollBar::valueChanged, this, [this](int v) { SetPage(v); });
  std::snprintf(readout_.data(), readout_.size(), "  0.0 dB");
  // The width here is the size at construction, before any layout. resizeEvent and Enter configure
  // the recorder again with the real width.
  recorder_.Configure(1, ChartGraphRect(width(), height()).width());
}

ChartScreen::~ChartScreen() = default;

void ChartScreen::Enter(int chartMinutes) {
  recorder_.Configure(chartMinutes, ChartGraphRect(width(), height()).width());
  // With a loaded chart on show, the recorder keeps its stored points.
  if (!loaded_) recorder_.ClearPoints();
  update();
}

void ChartScreen::resizeEvent(QResizeEvent*) {
  const QRect graph = ChartGraphRect(width(), height());
  // The page bar runs 18 pixels high along the bottom of the plot, to the right of the label
  // column.
  pages_->setGeometry(graph.left() + 21, graph.bottom() - 18, graph.width() - 21, 18);
  // The pixel interval follows the graph's width; a recording keeps its points.
  if (!recorder_.Recording()) recorder_.Configure(recorder_.ChartMinutes(), graph.width());
}

void ChartScreen::Show(const ResultRecord& record, const ReadoutContext& context) {
  TakeLevel(record, context);
  // The readout shows the recorder's ChartLevelDb, converted to unit_. The readout's colour in
  // paintEvent uses the raw levelDb_ instead.
  recorder_.Tick(levelDb_, clock_->TickMs());
  const double level = recorder_.ChartLevelDb();
  const double value = ReadoutValue(unit_, level, context.inputType, static_cast<int>(context.gainDb));
  char number[24];
  FormatReadout(unit_, value, number, sizeof number);
  std::snprintf(readout_.data(), readout_.size(), "%s %s", number, UnitLabel(unit_));
  update();
}

void ChartScreen::StartStop() {
  if (recorder_.Recording()) {
    recorder_.Stop();
  } else {
    // Starting first unloads any chart and configures again with the current width, so a recording
    // always follows the live geometry.
    if (loaded_) UnloadChart();
    recorder_.Configure(recorder_.ChartMinutes(), ChartGraphRect(width(), height()).width());
    recorder_.Start(*clock_);
  }
  update();
}

void ChartScreen::Clear() {
  // Only the recorder is cleared. A loaded chart stays on show.
  recorder_.ClearPoints();
  recorder_.Configure(recorder_.ChartMinutes(), ChartGraphRect(width(), height()).width());
  update();
}

bool ChartScreen::SaveChart(const QString& path) {
  // An empty recorder is refused with a message. Otherwise the data is stamped with the clock's
  // Unix time and the current weighting.
  if (recorder_.StoredPoints() == 0) {
    ui::platform::Tell(this, "Error", "No Chart Data are available");
    return false;
  }
  const ChartData data = ChartDataFrom(recorder_, context_.weighting, clock_->UnixMs());
  std::string error;
  if (!WriteChartFile(path.toStdString(), data, error)) {
    ui::platform::Tell(this, "Error", QString::fromStdString(error), ui::platform::PromptIcon::Error);
    return false;
  }
  return true;
}

bool ChartScreen::LoadChart(const QString& path) {
  // Reads into a fresh ChartData, so a failed read leaves any loaded chart and the recording
  // untouched. On success it stops recording and resets the page, the view and the bar's range.
  auto data = std::make_unique<ChartData>();
  std::string error;
  if (!ReadChartFile(path.toStdString(), *data, error)) {
    ui::platform::Tell(this, "Error", QString::fromStdString(error), ui::platform::PromptIcon::Error);
    return false;
  }
  recorder_.Stop();
  loaded_ = std::move(data);
  loadedPath_ = path;
  page_ = 0;
  firstPoint_ = 0;
  pages_->setRange(0, std::max(0, PageCount() - 1));
  pages_->setValue(0);
  pages_->show();
  update();
  return true;
}

void ChartScreen::UnloadChart() {
  loaded_.reset();
  loadedPath_.clear();
  pages_->hide();
  update();
}

// One point for each pixel column of the plot. PaintLoaded advances x by one pixel per point, so a
// page fills the plot.
int ChartScreen::PointsPerPage() const { return ChartTraceLength(ChartGraphRect(width(), height()).width()); }

int ChartScreen::PageCount() const {
  // Zero without a loaded chart, so SetPage clamps to page 0.
  return loaded_ ? ChartPageCount(static_cast<int>(loaded_->points.size()), PointsPerPage()) : 0;
}

void ChartScreen::SetPage(int page) {
  // Clamps to the valid pages and moves the view to the start of the page. Example: 500 points per
  // page and page 2 give a first point of 1000.
  page_ = std::clamp(page, 0, std::max(0, PageCount() - 1));
  firstPoint_ = page_ * PointsPerPage();
  if (pages_->value() != page_) pages_->setValue(page_);
  update();
}

void ChartScreen::StepColumn(int columns) {
  if (!loaded_) return;
  const int last = std::max(0, static_cast<int>(loaded_->points.size()) - 1);
  // The clamp is to the last point, not the last full page, so the view can run down to a single
  // point. Example: 500 per page, with the first point moving from 499 to 500, gives page 1.
  firstPoint_ = std::clamp(firstPoint_ + columns, 0, last);
  // The page follows the view: it turns when the view crosses its end.
  page_ = firstPoint_ / std::max(1, PointsPerPage());
  if (pages_->value() != page_) {
    // Blocked, because SetPage would snap firstPoint_ back to the start of the page.
    const QSignalBlocker block(pages_);
    pages_->setValue(page_);
  }
  update();
}

void ChartScreen::SetAbsoluteTimes(bool on) {
  absoluteTimes_ = on;
  update();
}

void ChartScreen::TapReadout() {
  // readout_ is formatted only in Show, so the new unit appears from the next Show on.
  unit_ = NextUnit(unit_, false);
  update();
}

void ChartScreen::SetScale(double minDb, double maxDb) {
  // Not ordered. If maxDb is not above minDb, DrawLevelGrid draws nothing.
  minDb_ = minDb;
  maxDb_ = maxDb;
  update();
}

void ChartScreen::SetWarningLevels(int lowerDb, int upperDb) {
  lowerDb_ = std::min(lowerDb, upperDb);
  upperDb_ = std::max(lowerDb, upperDb);
  update();
}

void ChartScreen::FillContextMenu(QMenu& menu) {
  menu.addAction("Set dB Scale", this, [this] { RunCommand(kCmdSetDbScale); });
  menu.addAction("Set dB Levels", this, [this] { RunCommand(kCmdSetDbLevelsChart); });
  // Absolute Times appears only with a loaded chart, and Set Chart Speed only without one. There
  // is no maxima toggle and there are no gain items. Set dB Scale reaches the base, which emits
  // DbScaleRequested.
  if (loaded_) {
    QAction* abs = menu.addAction("Absolute Times", this, [this] { RunCommand(kCmdAbsoluteTimes); });
    abs->setCheckable(true);
    abs->setChecked(absoluteTimes_);
  } else {
    menu.addAction("Set Chart Speed", this, [this] { RunCommand(kCmdChartSpeed); });
  }
}

bool ChartScreen::RunCommand(int command) {
  switch (command) {
    case kCmdSetDbLevelsChart: {
      CDbLevelsDlg dlg(lowerDb_, upperDb_, this);
      if (dlg.exec() == QDialog::Accepted) {
        SetWarningLevels(dlg.LowerDb(), dlg.UpperDb());
        emit WarningLevelsChanged(lowerDb_, upperDb_);
      }
      return true;
    }
    case kCmdAbsoluteTimes: SetAbsoluteTimes(!absoluteTimes_); return true;
    case kCmdChartSpeed: {
      CChartTimeDlg dlg(recorder_.ChartMinutes(), this);
      if (dlg.exec() == QDialog::Accepted) {
        // Enter clears the stored points unless a chart is loaded. The signal carries the minutes
        // as the recorder holds them afterwards.
        Enter(dlg.ChartMinutes());
        emit ChartMinutesChanged(recorder_.ChartMinutes());
      }
      return true;
    }
    default: return ReadoutScreen::RunCommand(command);
  }
}

void ChartScreen::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && ChartReadoutRect(width(), height()).contains(event->position().toPoint()))
    TapReadout();
}

void ChartScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBackground);
  const QRect graph = ChartGraphRect(width(), height());
  const QRect plot = graph.adjusted(21, 0, 0, 0);
  // The band is clipped to the plot, right of the label column, and the grid is drawn over it. A
  // loaded chart returns early, so the live readout and status are not drawn.
  p.fillRect(ChartWarningBand(graph, lowerDb_, upperDb_, minDb_, maxDb_).intersected(plot), kBand);
  DrawLevelGrid(p, graph, minDb_, maxDb_);
  const QRect readout = ChartReadoutRect(width(), height());
  if (loaded_) {
    PaintLoaded(p, graph);
    return;
  }
  // The live trace, newest at the right.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kTrace, 1.5));
  const int n = recorder_.TraceLength();
  QPointF last;
  bool have = false;
  for (int i = 0; i < n; ++i) {
    const float v = recorder_.TraceValue(i);
    // Values at or below -99 dB are treated as no data. The line breaks there, and the next valid
    // point starts a new segment.
    if (v <= -99.0F) {
      have = false;
      continue;
    }
    const QPointF pt(ChartTraceX(graph, i, n), ChartLevelY(graph, v, minDb_, maxDb_));
    if (have) p.drawLine(last, pt);
    last = pt;
    have = true;
  }
  // Only red is shown in red. A yellow level is drawn green here.
  p.setPen(SplColour(levelDb_, lowerDb_, upperDb_) == WarningColour::Red ? kRed : kGreen);
  DrawFitted(p, readout.adjusted(0, 0, -readout.width() / 2, 0), QString::fromLatin1(readout_.data()),
             readout.height(), Qt::AlignLeft | Qt::AlignVCenter);
  p.setPen(kText);
  p.setFont(ui::skin::ChartLabelFont());
  char status[96];
  const int minutes = recorder_.ChartMinutes();
  if (recorder_.Recording()) {
    std::snprintf(status, sizeof status, "%s  Recording %lld points", WeightingLabel(context_.weighting),
                  static_cast<long long>(recorder_.PointCount()));
  } else {
    // A chart time of 0 reads "Continuous". Other times read as minutes.
    std::snprintf(status, sizeof status, "%s  %s  %lld points", WeightingLabel(context_.weighting),
                  minutes == 0 ? "Continuous" : (QString::number(minutes) + " min").toLatin1().constData(),
                  static_cast<long long>(recorder_.PointCount()));
  }
  p.drawText(readout, Qt::AlignRight | Qt::AlignVCenter, status);
}

void ChartScreen::PaintLoaded(QPainter& p, const QRect& graph) {
  const ChartData& data = *loaded_;
  const int perPage = PointsPerPage();
  const int first = firstPoint_;
  // firstPoint_ never passes the last index, so count is at least 1 when points exist. An empty
  // chart draws no lines and no time text.
  const int count = std::min<int>(perPage, static_cast<int>(data.points.size()) - first);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kTrace, 1.5));
  for (int i = 1; i < count; ++i) {
    const ChartPoint& a = data.points[static_cast<size_t>(first + i - 1)];
    const ChartPoint& b = data.points[static_cast<size_t>(first + i)];
    p.drawLine(QPointF(graph.left() + 21 + i - 1, ChartLevelY(graph, a.levelDb, minDb_, maxDb_)),
               QPointF(graph.left() + 21 + i, ChartLevelY(graph, b.levelDb, minDb_, maxDb_)));
  }
  const QRect readout = ChartReadoutRect(width(), height());
  p.setPen(kText);
  p.setFont(ui::skin::ChartLabelFont());
  // CRLF pairs become spaces, so the text wraps within the readout area.
  QString extremes = QString::fromStdString(ChartExtremesText(data, absoluteTimes_)).replace("\r\n", " ");
  p.drawText(readout, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, extremes);
  char page[48];
  std::snprintf(page, sizeof page, "Page %d of %d", page_ + 1, PageCount());
  p.drawText(readout, Qt::AlignRight | Qt::AlignBottom, page);
  // The time of the first shown point is printed at the top left of the plot.
  if (count > 0) {
    p.drawText(QRect(graph.left() + 24, graph.top() + 2, graph.width() - 30, 30), Qt::AlignLeft | Qt::AlignTop,
               QString::fromStdString(ChartTimeText(data, data.points[static_cast<size_t>(first)].timeMs,
                                                    absoluteTimes_))
                   .replace("\r\n", " "));
  }
}

}  // namespace apps::rm61
