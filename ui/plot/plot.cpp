// Offscreen figures: axes, grid, lines, bars, markers and legend drawn with
// QPainter on a QImage, written to PNG through a temporary file.
#include "ui/plot/plot.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ui::plot {

namespace {

// Pixel sizes chosen for a figure of about 1200 x 700.
constexpr int kTitlePx = 20;
constexpr int kTextPx = 14;
constexpr int kLeftPx = 78;    // y tick texts and the rotated axis label
constexpr int kBottomPx = 52;  // x tick texts and the axis label
constexpr int kRightPx = 18;
constexpr int kCaptionPx = 24;
constexpr int kGapPx = 16;

QFont TextFont(int pixels, bool bold = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

bool Finite(double v) { return std::isfinite(v); }

// Qt's notes while the offscreen platform starts ("XDG_RUNTIME_DIR not
// set") would land among a command's messages; the library reports through
// its result instead.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

class QuietQt {
 public:
  QuietQt() : previous_(qInstallMessageHandler(Quiet)) {}
  ~QuietQt() { qInstallMessageHandler(previous_); }
  QuietQt(const QuietQt&) = delete;
  QuietQt& operator=(const QuietQt&) = delete;

 private:
  QtMessageHandler previous_;
};

// Maps data values of one axis onto pixels.
struct Scale {
  double lo, hi;  // in axis units (log10 of the value on a log axis)
  double p0, p1;  // pixels of lo and hi
  bool log;
  Scale(const Axis& axis, double from, double to)
      : lo(axis.log ? std::log10(axis.min) : axis.min),
        hi(axis.log ? std::log10(axis.max) : axis.max),
        p0(from),
        p1(to),
        log(axis.log) {
    if (!(hi > lo)) hi = lo + 1.0;
  }
  double Unit(double v) const { return log ? (v > 0 ? std::log10(v) : -1e300) : v; }
  double operator()(double v) const { return p0 + (Unit(v) - lo) / (hi - lo) * (p1 - p0); }
  // Clamped to a few widths beyond the panel, so huge values draw as lines
  // leaving the frame rather than overflowing QPainter's coordinates.
  double Clamped(double v) const {
    const double span = std::fabs(p1 - p0);
    return std::clamp((*this)(v), std::min(p0, p1) - 4 * span, std::max(p0, p1) + 4 * span);
  }
};

std::vector<double> TicksOf(const Axis& axis, int maxTicks) {
  std::vector<double> ticks;
  if (!axis.categories.empty()) {
    for (size_t i = 0; i < axis.categories.size(); ++i) ticks.push_back(static_cast<double>(i));
  } else if (!axis.ticks.empty()) {
    ticks = axis.ticks;
  } else {
    ticks = axis.log ? LogTicks(axis.min, axis.max) : LinearTicks(axis.min, axis.max, maxTicks);
  }
  std::vector<double> inside;
  const double lo = std::min(axis.min, axis.max), hi = std::max(axis.min, axis.max);
  const double slack = (hi - lo) * 1e-9;
  for (double t : ticks) {
    if (t >= lo - slack && t <= hi + slack) inside.push_back(t);
  }
  return inside;
}

QString TickText(const Axis& axis, const std::vector<double>& ticks, size_t i) {
  if (!axis.categories.empty()) return axis.categories[static_cast<size_t>(std::lround(ticks[i]))];
  for (size_t j = 0; j < axis.ticks.size() && j < axis.tickTexts.size(); ++j) {
    if (axis.ticks[j] == ticks[i]) return axis.tickTexts[j];
  }
  if (axis.log) return FrequencyText(ticks[i]);
  const double step = ticks.size() > 1 ? std::fabs(ticks[1] - ticks[0]) : std::fabs(ticks[0]);
  return NumberText(ticks[i], step > 0 ? step : 1.0);
}

// A line of many points drawn at most a few per pixel column: the first,
// lowest, highest and last point of each column, in their order.
QPolygonF Thinned(const QPolygonF& points) {
  if (points.size() < 4000) return points;
  QPolygonF out;
  int i = 0;
  while (i < points.size()) {
    const int column = static_cast<int>(std::floor(points[i].x()));
    int lowest = i, highest = i, last = i;
    int j = i;
    for (; j < points.size() && static_cast<int>(std::floor(points[j].x())) == column; ++j) {
      if (points[j].y() < points[lowest].y()) lowest = j;
      if (points[j].y() > points[highest].y()) highest = j;
      last = j;
    }
    std::vector<int> keep = {i, lowest, highest, last};
    std::sort(keep.begin(), keep.end());
    keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
    for (int k : keep) out << points[k];
    i = j;
  }
  return out;
}

void DrawLine(QPainter& painter, const Series& s, const Scale& sx, const Scale& sy) {
  QPen pen(s.color, s.lineWidth, s.style, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  QPolygonF run;
  auto flush = [&] {
    if (run.size() == 1) painter.drawPoint(run[0]);
    if (run.size() > 1) painter.drawPolyline(Thinned(run));
    run.clear();
  };
  const size_t n = std::min(s.x.size(), s.y.size());
  for (size_t i = 0; i < n; ++i) {
    if (!Finite(s.x[i]) || !Finite(s.y[i]) || (sx.log && s.x[i] <= 0) || (sy.log && s.y[i] <= 0)) {
      flush();
      continue;
    }
    run << QPointF(sx.Clamped(s.x[i]), sy.Clamped(s.y[i]));
  }
  flush();
}

void DrawBars(QPainter& painter, const Series& s, const Scale& sx, const Scale& sy, const Axis& yAxis) {
  const size_t n = std::min(s.x.size(), s.y.size());
  // The spacing of neighbouring bars, in axis units.
  double spacing = 1.0;
  for (size_t i = 1; i < n; ++i) {
    const double d = std::fabs(sx.Unit(s.x[i]) - sx.Unit(s.x[i - 1]));
    if (d > 0 && (i == 1 || d < spacing)) spacing = d;
  }
  const double base = sy(std::max(yAxis.min, std::min(yAxis.min, yAxis.max)));
  for (size_t i = 0; i < n; ++i) {
    if (!Finite(s.y[i]) || !Finite(s.x[i])) continue;
    const double centre = sx.Unit(s.x[i]) + s.barOffset * spacing;
    const double half = 0.5 * s.barWidth * spacing;
    auto px = [&](double unit) { return sx.p0 + (unit - sx.lo) / (sx.hi - sx.lo) * (sx.p1 - sx.p0); };
    const double left = px(centre - half), right = px(centre + half);
    const double top = sy.Clamped(s.y[i]);
    if (top >= base) continue;
    painter.fillRect(QRectF(QPointF(left, top), QPointF(std::max(right, left + 1.0), base)), s.color);
  }
}

// A text on a black plate so it stays readable over grid and data.
void PlateText(QPainter& painter, const QPointF& at, const QString& text, const QColor& color,
               Qt::Alignment align) {
  const QFontMetrics metrics(painter.font());
  QRectF box(0, 0, metrics.horizontalAdvance(text) + 8, metrics.height() + 2);
  if (align & Qt::AlignRight) box.moveRight(at.x());
  else box.moveLeft(at.x());
  if (align & Qt::AlignBottom) box.moveBottom(at.y());
  else box.moveTop(at.y());
  painter.fillRect(box, QColor(0, 0, 0, 200));
  painter.setPen(color);
  painter.drawText(box, Qt::AlignCenter, text);
}

void DrawPanel(QPainter& painter, const Panel& panel, const QRect& area) {
  painter.setFont(TextFont(kTextPx));
  const QFontMetrics metrics(painter.font());
  int top = area.top();
  if (!panel.caption.isEmpty()) {
    painter.setFont(TextFont(kTextPx + 2, true));
    painter.setPen(kFrame);
    painter.drawText(QRect(area.left() + kLeftPx, top, area.width() - kLeftPx - kRightPx, kCaptionPx),
                     Qt::AlignLeft | Qt::AlignVCenter, panel.caption);
    painter.setFont(TextFont(kTextPx));
    top += kCaptionPx;
  }
  const QRect plot(QPoint(area.left() + kLeftPx, top + 6),
                   QPoint(area.right() - kRightPx, area.bottom() - kBottomPx));
  if (plot.width() < 20 || plot.height() < 20) return;
  const Scale sx(panel.x, plot.left(), plot.right());
  const Scale sy(panel.y, plot.bottom(), plot.top());

  // Grid and tick texts.
  const std::vector<double> xTicks = TicksOf(panel.x, std::max(2, plot.width() / 90));
  const std::vector<double> yTicks = TicksOf(panel.y, std::max(2, plot.height() / 50));
  QPen gridPen(kGrid, 1.0, Qt::DotLine);
  int lastRight = -1000;
  for (size_t i = 0; i < xTicks.size(); ++i) {
    const double x = sx(xTicks[i]);
    if (panel.x.categories.empty()) {
      painter.setPen(gridPen);
      painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    const QString text = TickText(panel.x, xTicks, i);
    const int w = metrics.horizontalAdvance(text);
    // Tick texts that would touch the one before are left out.
    if (x - w / 2.0 < lastRight + 6) continue;
    painter.setPen(kLabel);
    painter.drawText(QRectF(x - w / 2.0 - 2, plot.bottom() + 4, w + 4, metrics.height()), Qt::AlignCenter, text);
    lastRight = static_cast<int>(x + w / 2.0);
  }
  for (size_t i = 0; i < yTicks.size(); ++i) {
    const double y = sy(yTicks[i]);
    painter.setPen(gridPen);
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(kLabel);
    painter.drawText(QRectF(area.left(), y - metrics.height() / 2.0, kLeftPx - 26, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, TickText(panel.y, yTicks, i));
  }
  // Axis labels.
  painter.setPen(kFrame);
  painter.drawText(QRect(plot.left(), plot.bottom() + 4 + metrics.height(), plot.width(), metrics.height() + 6),
                   Qt::AlignCenter, panel.x.label);
  painter.save();
  painter.translate(area.left() + 4, plot.center().y());
  painter.rotate(-90);
  painter.drawText(QRect(-plot.height() / 2, 0, plot.height(), metrics.height() + 2), Qt::AlignCenter,
                   panel.y.label);
  painter.restore();

  // Data, clipped to the frame.
  painter.save();
  painter.setClipRect(plot.adjusted(0, 0, 1, 1));
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (const Series& s : panel.series) {
    if (s.kind == Series::Kind::Bars) DrawBars(painter, s, sx, sy, panel.y);
  }
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (const Series& s : panel.series) {
    if (s.kind == Series::Kind::Line) DrawLine(painter, s, sx, sy);
  }
  for (const Marker& m : panel.horizontal) {
    if (!Finite(m.at)) continue;
    painter.setPen(QPen(m.color, 1.5, m.style));
    const double y = sy(m.at);
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  for (const Marker& m : panel.vertical) {
    if (!Finite(m.at)) continue;
    painter.setPen(QPen(m.color, 1.5, m.style));
    const double x = sx(m.at);
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  }
  painter.restore();
  painter.setPen(kFrame);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.drawRect(plot);

  // Marker texts: horizontal ones at the right end above their line,
  // vertical ones near the bottom beside theirs (the legend has the top),
  // stepping up when several.
  int row = 0;
  for (const Marker& m : panel.horizontal) {
    if (!Finite(m.at) || m.label.isEmpty()) continue;
    const double y = std::clamp(sy(m.at), plot.top() + metrics.height() + 4.0, plot.bottom() - 2.0);
    PlateText(painter, QPointF(plot.right() - 4, y - 2), m.label, m.color, Qt::AlignRight | Qt::AlignBottom);
  }
  for (const Marker& m : panel.vertical) {
    if (!Finite(m.at) || m.label.isEmpty()) continue;
    const double x = sx(m.at);
    if (x < plot.left() || x > plot.right()) continue;
    const double y = plot.bottom() - 4 - row * (metrics.height() + 4);
    const bool leftSide = x > plot.left() + plot.width() * 0.7;
    PlateText(painter, QPointF(leftSide ? x - 4 : x + 4, y), m.label, m.color,
              (leftSide ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignBottom);
    ++row;
  }

  // Legend, top right.
  std::vector<const Series*> named;
  for (const Series& s : panel.series) {
    if (!s.label.isEmpty()) named.push_back(&s);
  }
  if (!named.empty()) {
    int textWidth = 0;
    for (const Series* s : named) textWidth = std::max(textWidth, metrics.horizontalAdvance(s->label));
    const int line = metrics.height() + 4;
    const int topY = plot.top() + 6;
    QRect box(plot.right() - textWidth - 50, topY, textWidth + 42, line * static_cast<int>(named.size()) + 8);
    painter.fillRect(box, QColor(0, 0, 0, 210));
    painter.setPen(kGrid);
    painter.drawRect(box);
    for (size_t i = 0; i < named.size(); ++i) {
      const int y = box.top() + 4 + static_cast<int>(i) * line;
      const Series& s = *named[i];
      if (s.kind == Series::Kind::Bars) {
        painter.fillRect(QRect(box.left() + 6, y + 3, 22, line - 8), s.color);
      } else {
        painter.setPen(QPen(s.color, std::max(2.0, s.lineWidth), s.style));
        painter.drawLine(box.left() + 6, y + line / 2, box.left() + 28, y + line / 2);
      }
      painter.setPen(kFrame);
      painter.drawText(QRect(box.left() + 34, y, textWidth + 4, line), Qt::AlignLeft | Qt::AlignVCenter, s.label);
    }
  }
}

}  // namespace

std::vector<double> LinearTicks(double min, double max, int maxTicks) {
  std::vector<double> ticks;
  if (!Finite(min) || !Finite(max) || max <= min || maxTicks < 1) return ticks;
  // The finest 1-2-5 step that puts at most maxTicks + 1 ticks in the range.
  const double raw = (max - min) / maxTicks;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double step = magnitude;
  for (double m : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 50.0}) {
    step = m * magnitude;
    const double count = std::floor(max / step + 1e-9) - std::ceil(min / step - 1e-9) + 1;
    if (count <= maxTicks + 1) break;
  }
  const double first = std::ceil(min / step - 1e-9) * step;
  for (int i = 0;; ++i) {
    double t = first + i * step;
    if (t > max + step * 1e-9) break;
    if (std::fabs(t) < step * 1e-9) t = 0.0;
    ticks.push_back(t);
  }
  return ticks;
}

std::vector<double> LogTicks(double min, double max) {
  std::vector<double> ticks;
  if (!(min > 0) || !(max > min) || !Finite(max)) return ticks;
  const int d0 = static_cast<int>(std::floor(std::log10(min)));
  const int d1 = static_cast<int>(std::ceil(std::log10(max)));
  const bool fine = d1 - d0 <= 4;
  for (int d = d0; d <= d1; ++d) {
    for (double m : {1.0, 2.0, 5.0}) {
      if (!fine && m != 1.0) continue;
      const double t = m * std::pow(10.0, d);
      if (t >= min * (1 - 1e-9) && t <= max * (1 + 1e-9)) ticks.push_back(t);
    }
  }
  return ticks;
}

QString FrequencyText(double hz) {
  auto trimmed = [](double v) {
    QString text = QString::number(v, 'f', 1);
    if (text.endsWith(QLatin1String(".0"))) text.chop(2);
    return text;
  };
  if (std::fabs(hz) >= 1000.0) return trimmed(hz / 1000.0) + QLatin1Char('k');
  return trimmed(hz);
}

QString NumberText(double value, double step) {
  int decimals = 0;
  if (step > 0 && step < 1) decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  return QString::number(value, 'f', std::clamp(decimals, 0, 6));
}

QImage Render(const Figure& figure) {
  QImage image(std::max(100, figure.widthPx), std::max(100, figure.heightPx), QImage::Format_RGB32);
  image.fill(kBackground);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  int top = 8;
  painter.setPen(kFrame);
  painter.setFont(TextFont(kTitlePx, true));
  const int titleHeight = QFontMetrics(painter.font()).height();
  painter.drawText(QRect(12, top, image.width() - 24, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   figure.title);
  top += titleHeight + 2;
  if (!figure.subtitle.isEmpty()) {
    painter.setFont(TextFont(kTextPx + 1));
    painter.setPen(kLabel);
    const int h = QFontMetrics(painter.font()).height();
    painter.drawText(QRect(12, top, image.width() - 24, h), Qt::AlignLeft | Qt::AlignVCenter, figure.subtitle);
    top += h + 2;
  }
  top += 6;
  double total = 0.0;
  for (const Panel& p : figure.panels) total += std::max(0.0, p.weight);
  if (total <= 0) return image;
  const QRect area(QPoint(0, top), QPoint(image.width() - 1, image.height() - 1));
  const int count = static_cast<int>(figure.panels.size());
  const int room = (figure.stacked ? area.height() : area.width()) - kGapPx * (count - 1);
  double at = figure.stacked ? area.top() : area.left();
  for (const Panel& p : figure.panels) {
    const double size = room * std::max(0.0, p.weight) / total;
    QRect r = figure.stacked ? QRect(area.left(), static_cast<int>(at), area.width(), static_cast<int>(size))
                             : QRect(static_cast<int>(at), area.top(), static_cast<int>(size), area.height());
    DrawPanel(painter, p, r);
    at += size + kGapPx;
  }
  return image;
}

bool WritePng(const Figure& figure, const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no file name for the plot";
    return false;
  }
  // A command-line program has no application object: make one for the
  // time of the drawing, offscreen so it needs no display.
  QuietQt quiet;
  std::unique_ptr<QGuiApplication> app;
  if (QGuiApplication::instance() == nullptr) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "rm61ctl";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QGuiApplication>(argc, argv);
  }
  const QImage image = Render(figure);

  // The temporary file lies beside the target so the rename stays on one
  // file system; O_EXCL keeps it from meeting another writer's.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) {
    error = "cannot write " + path + ": it names a folder, not a file";
    return false;
  }
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + "." + base + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  errno = 0;
  QFile file;
  bool ok = file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle) && image.save(&file, "PNG");
  file.close();
  if (ok && ::fsync(fd) != 0) ok = false;
  const int savedErrno = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(temp.c_str());
    error = "cannot write " + path + ": " + (savedErrno != 0 ? std::strerror(savedErrno) : "the PNG encoder failed");
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int renameErrno = errno;
    ::unlink(temp.c_str());
    error = "cannot write " + path + ": " + std::strerror(renameErrno);
    return false;
  }
  return true;
}

}  // namespace ui::plot
