// Drawing of the RT60 results and capture screens.
#include "apps/rm61/window/rt60_screens.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QPainter>
#include <QPlainTextEdit>

#include <algorithm>
#include <cmath>

#include "apps/rm61/window/rm61_window.h"
#include "apps/rm61/window/rt60_wiring.h"

namespace apps::rm61::window {

namespace {

// The palette both RT60 screens share: kDecay traces the band energy, kSchroeder the Schroeder
// curve, kRegression the fitted segment and kCursor the user-range cursors.
const QColor kBack(12, 14, 20);
const QColor kGrid(60, 64, 76);
const QColor kText(225, 225, 225);
const QColor kBar(70, 150, 230);
const QColor kDecay(90, 210, 120);
const QColor kSchroeder(240, 200, 70);
const QColor kRegression(240, 90, 90);
const QColor kCursor(200, 120, 240);

// Reads a value as a power quantity (10·log10), so 0.01 gives -20 dB; zero or negative input gives
// -200 dB instead of a log of zero.
double LevelDb(double value) { return value > 0.0 ? 10.0 * std::log10(value) : -200.0; }

}  // namespace

// One header row plus one row per band share the rect's height, each at least 8 px, with a font of
// row height minus 3 kept within 7..14 px. For example, 300 px and 11 bands give 12 rows of 25 px
// and a 14 px font.
void DrawRt60Table(QPainter& p, const QRect& rect, const Rt60Wiring& wiring) {
  const Rt60Table& table = wiring.Table();
  const auto& bands = Rt60Bands(table.resolution);
  const int rows = static_cast<int>(bands.size()) + 1;
  const int rowH = std::max(8, rect.height() / rows);
  QFont font = p.font();
  font.setPixelSize(std::clamp(rowH - 3, 7, 14));
  p.setFont(font);
  // Nearly opaque, so the table reads over the plot or graph it is drawn on.
  p.fillRect(rect, QColor(0, 0, 0, 240));
  p.setPen(kGrid);
  p.drawRect(rect.adjusted(0, 0, -1, -1));
  const char* heads[] = {"Freq", "ISO-20", "ISO-30", "Early", "User"};
  const int colW = rect.width() / 5;
  p.setPen(kText);
  for (int c = 0; c < 5; ++c) {
    p.drawText(QRect(rect.x() + c * colW, rect.y(), colW, rowH), Qt::AlignCenter, heads[c]);
  }
  for (size_t b = 0; b < bands.size(); ++b) {
    const int y = rect.y() + static_cast<int>(b + 1) * rowH;
    // A band not yet evaluated shows only its label; its four time cells stay empty.
    const bool has = table.evaluated[b];
    const Rt60Result& r = table.rows[b];
    const std::string cells[] = {bands[b].label, has ? Rt60Cell(r.iso20S) : "", has ? Rt60Iso30Cell(r.iso30S) : "",
                                 has ? Rt60Cell(r.earlyS) : "", has ? Rt60Cell(r.userS) : ""};
    for (int c = 0; c < 5; ++c) {
      p.drawText(QRect(rect.x() + c * colW, y, colW, rowH), Qt::AlignCenter, QString::fromStdString(cells[c]));
    }
  }
}

// ---------------------------------------------------------------- results

CRt60ResultsScreen::CRt60ResultsScreen(Rt60Wiring& wiring, CRm61Frame& frame)
    : wiring_(wiring), frame_(frame), box_(new QPlainTextEdit(this)) {
  // Stays hidden until ShowFile hands it lines, so the bar chart shows through.
  box_->setReadOnly(true);
  box_->setObjectName("rt60file");
  box_->hide();
}

// Replaces the whole text; an empty list hides the box and brings the chart back. Lines are read
// as Latin-1.
void CRt60ResultsScreen::ShowFile(const std::vector<std::string>& lines) {
  box_->clear();
  if (lines.empty()) {
    box_->hide();
    return;
  }
  for (const std::string& line : lines) box_->appendPlainText(QString::fromLatin1(line.c_str()));
  box_->setGeometry(rect().adjusted(8, 8, -8, -8));
  box_->show();
}

// Keeps the 8 px inset even while hidden, so a later ShowFile finds it already fitted.
void CRt60ResultsScreen::resizeEvent(QResizeEvent*) { box_->setGeometry(rect().adjusted(8, 8, -8, -8)); }

void CRt60ResultsScreen::contextMenuEvent(QContextMenuEvent* event) { frame_.ShowContextMenu(event->globalPos()); }

void CRt60ResultsScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBack);
  const Rt60Table& table = wiring_.Table();
  const auto& bands = Rt60Bands(table.resolution);
  // The left margin holds the seconds labels (drawn in 0..42), the top the title, the bottom the
  // band labels.
  const QRect plot = rect().adjusted(46, 28, -10, -26);
  // The time axis: whole seconds, at least 2 s, up to the longest reading.
  double longest = 0.0;
  for (size_t b = 0; b < bands.size(); ++b) {
    if (table.evaluated[b]) longest = std::max({longest, table.rows[b].iso20S, table.rows[b].iso30S});
  }
  // Rounds the longest evaluated ISO-20 or ISO-30 time up to whole seconds, at least 2: 2.3 s
  // gives 3, no results give 2.
  const int topS = std::max(2, static_cast<int>(std::ceil(longest)));
  QFont font = p.font();
  font.setPixelSize(12);
  p.setFont(font);
  p.setPen(kText);
  p.drawText(QRect(0, 4, width(), 20), Qt::AlignCenter,
             QString("RT60 %1 (s): ISO-30, or ISO-20 where ISO-30 is missing")
                 .arg(table.resolution == Rt60Resolution::Octave ? "1/1 Octave" : "1/3 Octave"));
  // Half-second lines up to 4 s, whole seconds above: topS 3 gives 6 divisions labelled 0.0, 0.5
  // .. 3.0; topS 7 gives 7.
  const int divisions = topS * (topS <= 4 ? 2 : 1);
  for (int d = 0; d <= divisions; ++d) {
    const int y = plot.bottom() - d * plot.height() / divisions;
    p.setPen(kGrid);
    p.drawLine(plot.left(), y, plot.right(), y);
    p.setPen(kText);
    p.drawText(QRect(0, y - 8, 42, 16), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(static_cast<double>(topS) * d / divisions, 'f', 1));
  }
  const int n = static_cast<int>(bands.size());
  const int slot = std::max(1, plot.width() / n);
  // With more than 12 bands only every third gets a label, so they do not overlap; each label box
  // spans three slots centred on its bar.
  const int stride = n > 12 ? 3 : 1;
  for (int b = 0; b < n; ++b) {
    const int x = plot.left() + b * slot;
    if (table.evaluated[static_cast<size_t>(b)]) {
      const Rt60Result& r = table.rows[static_cast<size_t>(b)];
      // ISO-30 when it is positive, otherwise ISO-20, as the title says.
      const double t = r.iso30S > 0.0 ? r.iso30S : r.iso20S;
      // Height is the share of topS, capped at the plot: 1.5 s on a 2 s axis fills three quarters.
      const int h = static_cast<int>(std::min(1.0, t / topS) * plot.height());
      // The band the wiring has selected is drawn lighter.
      p.fillRect(QRect(x + slot / 6, plot.bottom() - h, std::max(1, slot * 2 / 3), h),
                 b == wiring_.Band() ? kBar.lighter(130) : kBar);
    }
    if (b % stride == 0) {
      p.setPen(kText);
      p.drawText(QRect(x - slot, plot.bottom() + 4, 3 * slot, 18), Qt::AlignHCenter | Qt::AlignTop, bands[static_cast<size_t>(b)].label);
    }
  }
  if (wiring_.TableShown()) DrawRt60Table(p, plot.adjusted(plot.width() / 5, 0, -plot.width() / 5, 0), wiring_);
}

// ---------------------------------------------------------------- capture

CRt60CaptureScreen::CRt60CaptureScreen(Rt60Wiring& wiring, CRm61Frame& frame)
    : wiring_(wiring), frame_(frame), bands_(new QComboBox(this)) {
  bands_->setObjectName("rt60band");
  bands_->setGeometry(8, 4, 110, 26);
  // Clearing, refilling and setting the index in SetBands all emit this signal; filling_ keeps
  // those from reaching SelectBand, and -1 (an empty box) is ignored too.
  QObject::connect(bands_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!filling_ && index >= 0) wiring_.SelectBand(index);
  });
  // Reserved once so trace's emplace_back does not reallocate for graphs up to 2048 px wide.
  points_.reserve(2048);
}

void CRt60CaptureScreen::SetBands(Rt60Resolution resolution, int band) {
  filling_ = true;
  bands_->clear();
  for (const Rt60Band& b : Rt60Bands(resolution)) bands_->addItem(QString::fromLatin1(b.label));
  bands_->setCurrentIndex(band);
  filling_ = false;
}

// repaint() paints at once rather than queuing like update(). A null text falls back to the
// wiring's own measuring message.
void CRt60CaptureScreen::SetBusyText(const char* text) {
  busy_ = text;
  repaint();
}

// The top margin leaves room for the drop-down and the two text lines. Paint and resize both use
// this rect, so the geometry the wiring keeps matches what is drawn.
QRect CRt60CaptureScreen::GraphRect() const { return rect().adjusted(44, 56, -12, -24); }

// The wiring gets the graph's pixel size; DrawDecay reads the resulting geometry back through
// Geometry().
void CRt60CaptureScreen::resizeEvent(QResizeEvent*) {
  const QRect g = GraphRect();
  wiring_.GraphResized(g.width(), g.height());
}

void CRt60CaptureScreen::contextMenuEvent(QContextMenuEvent* event) { frame_.ShowContextMenu(event->globalPos()); }

void CRt60CaptureScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBack);
  const QRect graph = GraphRect();
  const Rt60DisplayGeometry& geo = wiring_.Geometry();
  QFont font = p.font();
  font.setPixelSize(12);
  p.setFont(font);
  // Ten divisions of time, the dB axis in 10 dB steps from 0 to the top.
  for (int d = 0; d <= 10; ++d) {
    const int x = graph.left() + d * graph.width() / 10;
    p.setPen(kGrid);
    p.drawLine(x, graph.top(), x, graph.bottom());
    if (d % 2 == 0) {
      p.setPen(kText);
      // Every second time line is labelled with 3 significant digits: spanS 2 gives 0s, 0.4s ..
      // 2s.
      p.drawText(QRect(x - 30, graph.bottom() + 4, 60, 16), Qt::AlignHCenter | Qt::AlignTop,
                 QString::number(geo.spanS * d / 10.0, 'g', 3) + "s");
    }
  }
  // The 0.1 dB allowance keeps the top line when topDb is an exact multiple of 10: topDb 60 gives
  // lines at 0, 10 .. 60.
  for (double db = 0.0; db <= geo.topDb + 0.1; db += 10.0) {
    const int y = graph.bottom() - static_cast<int>(db / geo.topDb * graph.height());
    p.setPen(kGrid);
    p.drawLine(graph.left(), y, graph.right(), y);
    p.setPen(kText);
    p.drawText(QRect(0, y - 8, 40, 16), Qt::AlignRight | Qt::AlignVCenter, QString::number(static_cast<int>(db)));
  }
  DrawDecay(p, graph);

  // The band's results beside the drop-down.
  const Rt60Result& r = wiring_.Current();
  char user[32];
  std::snprintf(user, sizeof user, "%s", Rt60GraphText("User", wiring_.UserSeconds(), false).c_str());
  // Early, ISO-20, ISO-30 and User sit in 120 px columns starting right of the drop-down.
  const std::string texts[] = {Rt60GraphText("Early", r.earlyS, false), Rt60GraphText("ISO-20", r.iso20S, false),
                               Rt60GraphText("ISO-30", r.iso30S, true), user};
  p.setPen(kText);
  for (int i = 0; i < 4; ++i) {
    p.drawText(QRect(130 + i * 120, 6, 118, 20), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(texts[i]));
  }
  p.drawText(QRect(130, 28, 400, 20), Qt::AlignLeft | Qt::AlignVCenter,
             QString("%1   %2").arg(wiring_.Excitation() == Rt60Excitation::Impulse ? "Impulse Mode" : "Pink Noise Mode",
                                      QString::fromStdString(Rt60CaptureLengthCaption(wiring_.LengthSixteenths()))));
  // Precedence: an explicit busy text, else the measuring message while the wiring measures, else
  // nothing.
  const char* busy = busy_ != nullptr ? busy_ : wiring_.Measuring() ? "Measuring / Processing - Please Wait" : nullptr;
  if (busy != nullptr) {
    QFont big = font;
    big.setPixelSize(20);
    p.setFont(big);
    p.setPen(QColor(255, 230, 120));
    p.drawText(graph, Qt::AlignCenter, busy);
    p.setFont(font);
  }
  // The table covers the middle half of the graph.
  if (wiring_.TableShown()) DrawRt60Table(p, graph.adjusted(graph.width() / 4, 0, -graph.width() / 4, 0), wiring_);
}

// Draws nothing without a process, while measuring, before anything is captured, or when curve and
// energy differ in length. Each pixel column shows the mean of its SamplesPerPixel samples, and
// columns past the data are left out.
void CRt60CaptureScreen::DrawDecay(QPainter& p, const QRect& graph) {
  const Rt60Process* process = wiring_.Process();
  if (process == nullptr || wiring_.Measuring() || process->Captured() == 0) return;
  const Rt60DisplayGeometry& geo = wiring_.Geometry();
  const long spp = geo.SamplesPerPixel();
  const std::vector<float>& curve = process->Curve();
  const std::vector<float>& energy = process->Energy();
  const size_t n = curve.size();
  if (n == 0 || energy.size() != n) return;
  const Rt60Result& r = wiring_.Current();
  // Clamping the scale fraction to -0.02..1.02 keeps points off the scale just beyond the graph's
  // edge, where the clip hides them.
  auto yOf = [&](double db) {
    return graph.bottom() - std::clamp(db / geo.topDb, -0.02, 1.02) * graph.height();
  };
  // The band energy shifted so that its loudest pixel meets the decay's
  // reference level at the energy maximum, so both read on one axis.
  const int pixels = graph.width();
  double loudest = -200.0;
  // The loudest column of the band energy, in dB of the column mean.
  for (int x = 0; x < pixels; ++x) {
    const size_t from = static_cast<size_t>(x) * spp;
    if (from >= n) break;
    const size_t to = std::min(n, from + static_cast<size_t>(spp));
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += energy[i];
    loudest = std::max(loudest, LevelDb(sum / static_cast<double>(to - from)));
  }
  // When t[0] lies inside the curve the reference is the curve's level there; otherwise the
  // loudest column, which makes the shift zero. For example, -5 dB at t[0] and a loudest column of
  // -20 dB lift the energy trace by 15 dB.
  const double reference = r.t[0] < n ? LevelDb(curve[r.t[0]]) : loudest;
  const double shift = reference - loudest;
  // Reuses points_, so a repaint does not allocate.
  auto trace = [&](const std::vector<float>& values, double offset, const QColor& colour) {
    points_.clear();
    for (int x = 0; x < pixels; ++x) {
      const size_t from = static_cast<size_t>(x) * spp;
      if (from >= n) break;
      const size_t to = std::min(n, from + static_cast<size_t>(spp));
      double sum = 0.0;
      for (size_t i = from; i < to; ++i) sum += values[i];
      points_.emplace_back(graph.left() + x, yOf(LevelDb(sum / static_cast<double>(to - from)) + offset));
    }
    p.setPen(QPen(colour, 1));
    if (points_.size() > 1) p.drawPolyline(points_.data(), static_cast<int>(points_.size()));
  };
  p.save();
  p.setClipRect(graph);
  trace(energy, shift, kDecay);
  // The Schroeder curve is drawn unshifted, and only when the wiring asks for it.
  if (wiring_.Schroeder()) trace(curve, 0.0, kSchroeder);
  // The regression segment t5 .. t25 on the decay curve.
  if (r.regressionEnd > r.regressionStart && r.regressionEnd < n) {
    const QPointF a(graph.left() + static_cast<double>(r.regressionStart) / spp, yOf(LevelDb(curve[r.regressionStart])));
    const QPointF b(graph.left() + static_cast<double>(r.regressionEnd) / spp, yOf(LevelDb(curve[r.regressionEnd])));
    p.setPen(QPen(kRegression, 2));
    p.drawLine(a, b);
  }
  // The user range's cursors: vertical lines at their samples, a mark at
  // the band's level of each.
  Rt60Wiring& wiring = wiring_;
  const Rt60Cursors& cursors = wiring.Cursors();
  const int band = wiring_.Band();
  const long samples[] = {cursors.LeftSample(), cursors.RightSample()};
  // The y values are offsets from the graph top, taken for the current band.
  const int ys[] = {cursors.LeftY(band), cursors.RightY(band)};
  for (int c = 0; c < 2; ++c) {
    // A cursor at sample 48000 with 100 samples per pixel sits 480 px right of the graph's left
    // edge.
    const int x = graph.left() + static_cast<int>(samples[c] / spp);
    // True for the left cursor when it is selected and for the right one when the left is not;
    // that cursor gets a solid 2 px pen, the other a dashed 1 px one.
    const bool selected = (c == 0) == cursors.LeftSelected();
    p.setPen(QPen(kCursor, selected ? 2 : 1, selected ? Qt::SolidLine : Qt::DashLine));
    p.drawLine(x, graph.top(), x, graph.bottom());
    const int y = graph.top() + ys[c];
    p.drawLine(x - 8, y, x + 8, y);
  }
  // Lifts the clip and pen, so the busy text and table drawn afterwards are not clipped to the
  // graph.
  p.restore();
}

}  // namespace apps::rm61::window
