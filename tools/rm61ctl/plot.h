// What rm61ctl's commands share for --plot FILE.png: the help line, the
// figure's title and the writing of the picture after the printed result.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/rm61ctl/analysis_options.h"
#include "tools/rm61ctl/command.h"
#include "ui/plot/plot.h"

namespace rm61ctl {

// "room.wav: third-octave spectrum"
inline QString PlotTitle(const std::string& path, const QString& what) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return QString::fromStdString(name) + QStringLiteral(": ") + what;
}

// Writes the figure once the result has been printed. A plot that cannot be
// written turns the command's status into a failure with a message; the
// printed result stays as it is.
inline int FinishPlot(const ui::plot::Figure& figure, const std::string& path, const char* command,
                      int status) {
  std::fflush(stdout);
  // A slip of the command line (--plot room.wav) must not cost a recording:
  // only a PNG picture, or nothing, is replaced.
  if (FILE* old = std::fopen(path.c_str(), "rb")) {
    unsigned char head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, old);
    std::fclose(old);
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got > 0 && std::memcmp(head, kPng, got < 8 ? got : 8) != 0) {
      std::fprintf(stderr, "%s: cannot write %s: the file is there and is no PNG picture; it is left as it is\n",
                   command, path.c_str());
      return tools::kExitFailure;
    }
  }
  std::string error;
  if (!ui::plot::WritePng(figure, path, error)) {
    std::fprintf(stderr, "%s: %s\n", command, error.c_str());
    return tools::kExitFailure;
  }
  return status;
}

// Ends an analysis whose result went to standard output: a result that could
// not be written turns the status into a failure with a message; then the
// plot asked for is drawn (figure is called only then) and written.
inline int FinishResults(const char* command, int status, const std::string& plotPath,
                         const std::function<ui::plot::Figure()>& figure) {
  status = FinishOutput(command, status);
  if (plotPath.empty()) return status;
  return FinishPlot(figure(), plotPath, command, status);
}

// Level axis limits around the finite values given: whole steps of 10 dB
// with some room above and below.
inline void LevelRange(const std::vector<double>& values, double& low, double& high) {
  double lo = INFINITY, hi = -INFINITY;
  for (double v : values) {
    if (std::isfinite(v) && v > -200.0) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (!std::isfinite(lo)) {
    lo = 0.0;
    hi = 100.0;
  }
  low = std::floor((lo - 5.0) / 10.0) * 10.0;
  high = std::ceil((hi + 5.0) / 10.0) * 10.0;
  if (high - low < 20.0) low = high - 20.0;
}

// A time axis in seconds, minutes or hours as the length asks; values are
// divided by the returned scale.
inline double TimeAxis(double spanS, ui::plot::Axis& axis) {
  double scale = 1.0;
  axis.label = QStringLiteral("Time (s)");
  if (spanS > 2 * 3600.0) {
    scale = 3600.0;
    axis.label = QStringLiteral("Time (h)");
  } else if (spanS > 600.0) {
    scale = 60.0;
    axis.label = QStringLiteral("Time (min)");
  }
  axis.min = 0.0;
  axis.max = std::max(spanS, 0.1) / scale;
  return scale;
}

// The energy mean of levels in dB, summed as they come so that a day of
// 100 ms records needs no list (NaN while there are none).
class EnergyMean {
 public:
  void Add(double levelDb) {
    if (!std::isfinite(levelDb)) return;
    sum_ += std::pow(10.0, levelDb / 10.0);
    ++count_;
  }
  double Db() const { return count_ > 0 && sum_ > 0 ? 10.0 * std::log10(sum_ / static_cast<double>(count_)) : NAN; }

 private:
  double sum_ = 0.0;
  long long count_ = 0;
};

// A sound level against time beside the octave Leqs: what analyze slm and
// leq draw.
struct LevelPlot {
  QString title;
  std::vector<double> timeS, fast, leq;  // LAF and a running LAeq per row
  QString leqLabel;
  double totalDb = NAN;                    // the Leq line
  std::array<double, 9> octaves{};         // octave Leqs, 31.5 Hz first
  std::vector<ui::plot::Marker> events;    // at seconds
};

inline ui::plot::Figure LevelFigure(const LevelPlot& plot) {
  using namespace ui::plot;
  Figure figure;
  figure.title = plot.title;
  Panel time;
  time.caption = QStringLiteral("A-weighted level");
  const double scale = TimeAxis(plot.timeS.empty() ? 0.0 : plot.timeS.back(), time.x);
  time.y.label = QStringLiteral("Level (dB)");
  Series fast{Series::Kind::Line, QStringLiteral("LAF"), kData};
  fast.lineWidth = 1.5;
  Series leq{Series::Kind::Line, plot.leqLabel, kSecond};
  for (size_t i = 0; i < plot.timeS.size(); ++i) {
    fast.x.push_back(plot.timeS[i] / scale);
    leq.x.push_back(plot.timeS[i] / scale);
  }
  fast.y = plot.fast;
  leq.y = plot.leq;
  std::vector<double> all = plot.fast;
  all.insert(all.end(), plot.leq.begin(), plot.leq.end());
  LevelRange(all, time.y.min, time.y.max);
  time.horizontal.push_back({plot.totalDb, QStringLiteral("LAeq %1 dB").arg(plot.totalDb, 0, 'f', 1), kMarker});
  for (Marker m : plot.events) {
    m.at /= scale;
    time.vertical.push_back(m);
  }
  time.series = {fast, leq};
  time.weight = 3.0;

  Panel bands;
  bands.caption = QStringLiteral("Octave Leq (unweighted)");
  bands.x.label = QStringLiteral("Octave band (Hz)");
  bands.y.label = QStringLiteral("Level (dB)");
  Series bars{Series::Kind::Bars, QString(), kData};
  static const char* kNames[9] = {"31.5", "63", "125", "250", "500", "1k", "2k", "4k", "8k"};
  for (int k = 0; k < 9; ++k) {
    bands.x.categories.push_back(QString::fromLatin1(kNames[k]));
    bars.x.push_back(k);
    bars.y.push_back(plot.octaves[static_cast<size_t>(k)]);
  }
  bands.x.min = -0.5;
  bands.x.max = 8.5;
  LevelRange(bars.y, bands.y.min, bands.y.max);
  bands.series.push_back(bars);
  bands.weight = 1.7;
  figure.panels = {time, bands};
  return figure;
}

}  // namespace rm61ctl
