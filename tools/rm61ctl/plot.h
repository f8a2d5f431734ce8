// What rm61ctl's commands share for --plot FILE.png: the help line, the
// figure's title and the writing of the picture after the printed result.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/rm61ctl/command.h"
#include "ui/plot/plot.h"

namespace rm61ctl {

// The option's line in each command's help, aligned with the others there.
constexpr const char* kPlotHelp = "draw the result into FILE.png (1200 x 700)";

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
  std::string error;
  if (!ui::plot::WritePng(figure, path, error)) {
    std::fprintf(stderr, "%s: %s\n", command, error.c_str());
    return tools::kExitFailure;
  }
  return status;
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

}  // namespace rm61ctl
