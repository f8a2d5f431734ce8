// Microphone calibration files and their correction filters.
#include "sim/mic_calibration.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

#include "sim/source.h"

namespace sim {

namespace {

// 94 dB SPL as an RMS pressure, 20 µPa times 10^(94/20). A sensitivity in V/Pa times this gives
// the calibrator's RMS voltage at the card.
constexpr double kCalibratorPa = 1.0023745;  // 94 dB SPL, RMS
// Bound on each point's response in dB, checked as points are read.
constexpr double kMaxResponseDb = 30.0;
// 4 MiB. ReadMicCalibration reads one byte more than this, so a longer file is told apart from one
// of exactly this size.
constexpr size_t kMaxFileBytes = 4 << 20;

// ASCII case folding for the keyword searches. The cast to unsigned char keeps std::tolower
// defined for bytes above 127.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// True only when the whole token is one finite number. errno is cleared first so that an
// overflow's ERANGE shows, and end must reach the terminator, so "12abc", "1e400" and "nan" all
// fail.
bool ParseNumber(const std::string& token, double& value) {
  if (token.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(token.c_str(), &end);
  return errno == 0 && *end == '\0' && std::isfinite(value);
}

// The number that ends just before position `at` of text (blanks between).
bool NumberBefore(const std::string& text, size_t at, double& value) {
  // Walks back over blanks, then over digits, points and signs. For "sensitivity 12.5 mv/pa" with
  // at on "mv/pa" it collects "12.5"; a word before the unit leaves an empty run and gives false.
  size_t end = at;
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  size_t start = end;
  while (start > 0 && (std::isdigit(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '.' ||
                       text[start - 1] == '-' || text[start - 1] == '+')) {
    --start;
  }
  return start < end && ParseNumber(text.substr(start, end - start), value);
}

// The first number after position `from`.
bool NumberAfter(const std::string& text, size_t from, double& value) {
  // A sign or point counts only when a digit follows it, so the '-' of "-1.2" starts a number but
  // a dash between words does not. strtod then reads as far as it can, exponent included.
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isdigit(static_cast<unsigned char>(c)) || ((c == '-' || c == '+' || c == '.') && i + 1 < text.size() &&
                                                         std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
      char* end = nullptr;
      value = std::strtod(text.c_str() + i, &end);
      return end != text.c_str() + i && std::isfinite(value);
    }
  }
  return false;
}

// Callers pass only trimmed, non-empty lines, so line[0] exists.
bool IsCommentStart(const std::string& line) {
  return line[0] == '#' || line[0] == '*' || line[0] == ';' || line[0] == '"' || line.rfind("//", 0) == 0;
}

// The sensitivity forms of a header line; sets what the line gives.
struct Sensitivity {
  // Each form stays empty until a header line gives it; a later line of the same form overwrites
  // an earlier one.
  std::optional<double> calibratorDbfs;
  std::optional<double> factorDb;
  std::optional<double> voltsPerPa;
  std::optional<double> fullScaleVolts;
  // Line of the V/Pa sensitivity, so that a missing full scale is reported against that line.
  int voltsLine = 0;
};

// Returns false only for a line that has a form's keywords but no usable number; any other line is
// accepted and sets nothing. The forms are tried in order, so a line holding both "dbfs" and "94"
// is always read as a calibrator reading.
bool ReadHeader(const std::string& line, Sensitivity& s, int number, std::string& why) {
  const std::string text = Lower(line);
  double value;
  if (const size_t at = text.find("dbfs"); at != std::string::npos && text.find("94") != std::string::npos) {
    // The reading is the line's number that is not the 94 of the calibrator.
    bool found = false;
    // Each turn NumberAfter takes the next number, the scan below finds where that same number
    // starts, and strtod finds where it ends, so from moves past it. For "94 db spl = -20.3 dbfs"
    // the first turn reads 94 and goes on; the second stops at -20.3.
    for (size_t from = 0; !found && NumberAfter(text, from, value);) {
      size_t at94 = from;
      while (at94 < text.size() && !(std::isdigit(static_cast<unsigned char>(text[at94])) ||
                                     ((text[at94] == '-' || text[at94] == '+' || text[at94] == '.') &&
                                      at94 + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at94 + 1]))))) {
        ++at94;
      }
      char* end = nullptr;
      std::strtod(text.c_str() + at94, &end);
      from = static_cast<size_t>(end - text.c_str());
      found = value != 94.0;
    }
    if (!found || at == std::string::npos) {
      why = "no dBFS reading in \"" + line + "\"";
      return false;
    }
    s.calibratorDbfs = value;
    return true;
  }
  // "Sens Factor = -1.2 dB" gives -1.2 from the first number after "factor". The line must also
  // say dB somewhere.
  if (text.find("sens") != std::string::npos && text.find("factor") != std::string::npos) {
    if (!NumberAfter(text, text.find("factor"), value) || text.find("db") == std::string::npos) {
      why = "no sensitivity factor in dB in \"" + line + "\"";
      return false;
    }
    s.factorDb = value;
    return true;
  }
  if (text.find("full scale") != std::string::npos || text.find("fullscale") != std::string::npos) {
    // The first number after "scale" must be above 0, because the V/Pa conversion divides by it.
    if (!NumberAfter(text, text.find("scale"), value) || !(value > 0.0)) {
      why = "no full-scale voltage in \"" + line + "\"";
      return false;
    }
    s.fullScaleVolts = value;
    return true;
  }
  struct Unit {
    const char* name;
    double factor;
    bool db;
  };
  // "mv/pa" is tried before "v/pa" because the latter lies inside the former; the other order
  // would read "12.5 mV/Pa" as 12.5 V/Pa. A dBV value d gives 10^(d/20), so -38 dBV is 0.0126
  // V/Pa.
  for (const Unit& unit : {Unit{"mv/pa", 1e-3, false}, Unit{"v/pa", 1.0, false}, Unit{"dbv", 0.0, true}}) {
    const size_t at = text.find(unit.name);
    // The line must also contain "sens", so a unit that stands alone in a column heading is passed
    // over.
    if (at == std::string::npos || text.find("sens") == std::string::npos) continue;
    // The number just before the unit is preferred; otherwise the first number after "sens" is
    // used.
    if (!NumberBefore(text, at, value) && !NumberAfter(text, text.find("sens"), value)) {
      why = std::string("no sensitivity in ") + unit.name + " in \"" + line + "\"";
      return false;
    }
    const double voltsPerPa = unit.db ? std::pow(10.0, value / 20.0) : value * unit.factor;
    if (!(voltsPerPa > 0.0)) {
      why = "a sensitivity must be above 0";
      return false;
    }
    s.voltsPerPa = voltsPerPa;
    s.voltsLine = number;
    return true;
  }
  return true;  // any other header line: a title, column names, a serial number
}

}  // namespace

// With calibratorDbfs -20.3 the factor is 10^((-32.0206 + 20.3) / 20) = 0.26, which brings 94 dB
// SPL down to the module's -32.02 dBFS. Without a reading the stream keeps its level.
double MicCalibration::Scale() const {
  if (!calibratorDbfs) return 1.0;
  return std::pow(10.0, (kModuleCalibratorDbfs - *calibratorDbfs) / 20.0);
}

// Fills a local value and moves it into calibration only on success, so a failed parse leaves the
// caller's calibration unchanged. number counts every line, blank ones too, so messages point at
// the file's own lines.
bool ParseMicCalibration(const std::string& text, const std::string& name, MicCalibration& calibration,
                         std::string& error) {
  MicCalibration c;
  c.file = name;
  Sensitivity s;
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  auto fail = [&](int line, const std::string& why) {
    error = line > 0 ? name + ":" + std::to_string(line) + ": " + why : name + ": " + why;
    return false;
  };
  while (std::getline(in, raw)) {
    ++number;
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line = line.substr(first);
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line = line.substr(3);  // a byte-order mark
    std::string why;
    // Comment lines still go through ReadHeader, so "# Sens Factor = -1.2 dB" counts.
    if (IsCommentStart(line)) {
      if (!ReadHeader(line, s, number, why)) return fail(number, why);
      continue;
    }
    // Allows digits, signs, points, exponent letters, separators and commas only. The comma is let
    // in here so that a decimal comma is named as such below rather than the line being taken as
    // text.
    const bool numeric = std::all_of(line.begin(), line.end(), [](char ch) {
      return std::isdigit(static_cast<unsigned char>(ch)) || std::strchr("+-.eE \t;,", ch) != nullptr;
    });
    if (!numeric) {
      // Text: a sensitivity, or a header of no interest. A line that
      // starts with a number and goes on in words is neither.
      if (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-' || line[0] == '+' || line[0] == '.') {
        const std::string lower = Lower(line);
        if (lower.find("dbfs") == std::string::npos) return fail(number, "not a point (frequency dB [phase]): \"" + line + "\"");
      }
      if (!ReadHeader(line, s, number, why)) return fail(number, why);
      continue;
    }
    if (line.find(',') != std::string::npos) {
      return fail(number, "decimal comma in \"" + line + "\": write numbers with a point (1000.5, not 1000,5)");
    }
    std::vector<std::string> tokens;
    std::string token;
    // Blanks, tabs and semicolons split fields. The appended blank flushes the last token, and
    // runs of separators give no empty tokens.
    for (char ch : line + " ") {
      if (ch == ' ' || ch == '\t' || ch == ';') {
        if (!token.empty()) tokens.push_back(token);
        token.clear();
      } else {
        token += ch;
      }
    }
    // The optional third value is parsed below and then dropped.
    if (tokens.size() < 2 || tokens.size() > 3) {
      return fail(number, "a point is \"frequency dB [phase]\", not " + std::to_string(tokens.size()) + " numbers");
    }
    double values[3] = {0, 0, 0};
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (!ParseNumber(tokens[i], values[i])) return fail(number, "not a number: \"" + tokens[i] + "\"");
    }
    if (!(values[0] > 0.0)) return fail(number, "a frequency must be above 0 Hz");
    // Frequencies must rise strictly, so a repeated frequency such as 1000 after 1000 fails too.
    if (!c.frequencyHz.empty() && !(values[0] > c.frequencyHz.back())) {
      std::ostringstream why;
      why << "frequencies must rise: " << tokens[0] << " Hz after " << c.frequencyHz.back() << " Hz";
      return fail(number, why.str());
    }
    if (std::fabs(values[1]) > kMaxResponseDb) {
      return fail(number, "a response of " + tokens[1] + " dB lies outside +-30 dB");
    }
    c.frequencyHz.push_back(values[0]);
    c.responseDb.push_back(values[1]);
  }
  if (c.frequencyHz.size() < 2) return fail(0, "fewer than two points (frequency dB)");
  // A direct reading wins over a sensitivity factor, which wins over V/Pa. A factor of -1.2 dB
  // gives -33.22 dBFS, so Scale() gives 10^(1.2/20) = 1.148, the 1.2 dB rise.
  if (s.calibratorDbfs) {
    c.calibratorDbfs = s.calibratorDbfs;
  } else if (s.factorDb) {
    c.calibratorDbfs = kModuleCalibratorDbfs + *s.factorDb;
  } else if (s.voltsPerPa) {
    if (!s.fullScaleVolts) {
      return fail(s.voltsLine, "a sensitivity in volts per pascal needs the card's full scale as well "
                               "(a line \"Full scale = 1.5 V\": the peak input voltage at sample value 1.0)");
    }
    // The calibrator's RMS volts over the peak full-scale volts is its RMS reading relative to
    // sample value 1.0. The module's own 50 mV/Pa at 2 V gives 20 log10(0.05 * 1.0024 / 2) =
    // -32.02, which is kModuleCalibratorDbfs; 12.5 mV/Pa at 1.5 V gives -41.56.
    c.calibratorDbfs = 20.0 * std::log10(*s.voltsPerPa * kCalibratorPa / *s.fullScaleVolts);
  }
  calibration = std::move(c);
  return true;
}

// Reads at most kMaxFileBytes + 1 bytes, and gcount is what arrived. A file of exactly 4 MiB is
// parsed; any longer one is refused.
bool ReadMicCalibration(const std::string& path, MicCalibration& calibration, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  std::string text;
  text.resize(kMaxFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxFileBytes) {
    error = path + ": larger than 4 MiB: no calibration file";
    return false;
  }
  // A NUL byte marks a binary file.
  if (text.find('\0') != std::string::npos) {
    error = path + ": not a text file";
    return false;
  }
  return ParseMicCalibration(text, path, calibration, error);
}

// Needs at least two points, which ParseMicCalibration guarantees. Outside the points the end
// values hold. Inside, upper_bound gives the first point above frequencyHz, so i lies in
// 1..size-1, and dB is interpolated on log frequency: between 1000 Hz 0 dB and 2000 Hz 6 dB, 1414
// Hz gives t = 0.5 and 3 dB.
double ResponseAt(const MicCalibration& c, double frequencyHz) {
  const auto& f = c.frequencyHz;
  const auto& r = c.responseDb;
  if (frequencyHz <= f.front()) return r.front();
  if (frequencyHz >= f.back()) return r.back();
  const size_t i = static_cast<size_t>(std::upper_bound(f.begin(), f.end(), frequencyHz) - f.begin());
  const double t = std::log(frequencyHz / f[i - 1]) / std::log(f[i] / f[i - 1]);
  return r[i - 1] + t * (r[i] - r[i - 1]);
}

// Builds the inverse magnitude as a natural log on n = 8 * taps points over 0..64000 Hz; a +6 dB
// point gives -6/20 ln 10 = -0.69. It is mirrored so the spectrum is that of a real signal, then
// turned into a minimum-phase impulse response through the cepstrum.
std::vector<float> DesignCorrection(const MicCalibration& calibration, size_t taps) {
  // Minimum phase from the real cepstrum of the wanted log magnitude, on a
  // grid eight times the filter's length so that the cepstrum barely aliases.
  const size_t n = taps * 8;
  std::vector<double> data(2 * n, 0.0);
  for (size_t k = 0; k <= n / 2; ++k) {
    const double f = static_cast<double>(k) * 64000.0 / static_cast<double>(n);
    const double logMagnitude = -ResponseAt(calibration, std::max(f, 1.0)) / 20.0 * std::numbers::ln10;
    data[2 * k] = logMagnitude;
    if (k > 0 && k < n / 2) data[2 * (n - k)] = logMagnitude;
  }
  Fft(data, true);
  // Fold the cepstrum onto positive quefrencies.
  for (size_t i = 0; i < n; ++i) {
    // Keeping c[0] and c[n/2], doubling 1..n/2-1 and zeroing the rest makes a causal cepstrum. Its
    // transform has the log magnitude as real part and the minimum phase as imaginary part.
    double factor = 0.0;
    if (i == 0 || i == n / 2) {
      factor = 1.0;
    } else if (i < n / 2) {
      factor = 2.0;
    }
    data[2 * i] *= factor / static_cast<double>(n);
    data[2 * i + 1] = 0.0;
  }
  Fft(data, false);
  // Exponentiates the complex log spectrum: magnitude exp(real part), phase the imaginary part in
  // radians.
  for (size_t k = 0; k < n; ++k) {
    const double magnitude = std::exp(data[2 * k]);
    const double phase = data[2 * k + 1];
    data[2 * k] = magnitude * std::cos(phase);
    data[2 * k + 1] = magnitude * std::sin(phase);
  }
  Fft(data, true);
  std::vector<float> h(taps);
  // The last eighth of the taps fades by a half cosine from 1 towards 0, so the cut does not end
  // on a step. With 4096 taps this covers taps 3584..4095; fewer than 8 taps get no fade.
  const size_t fade = taps / 8;
  for (size_t i = 0; i < taps; ++i) {
    double v = data[2 * i] / static_cast<double>(n);
    if (i >= taps - fade) {
      const double x = static_cast<double>(i - (taps - fade)) / static_cast<double>(fade);
      v *= 0.5 * (1.0 + std::cos(std::numbers::pi * x));
    }
    h[i] = static_cast<float>(v);
  }
  return h;
}

}  // namespace sim
