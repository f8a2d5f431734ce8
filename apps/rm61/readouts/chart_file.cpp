// Writing and reading the strip chart's text file.
#include "apps/rm61/readouts/chart_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "ui/platform/files/folders.h"

namespace apps::rm61 {

namespace {

// The same prefixes are written and matched when reading, so changing one makes existing files
// unreadable.
constexpr const char* kStarted = "Chart Started: ";
constexpr const char* kSystemTime = "i.e. System Time: ";
constexpr const char* kTerminated = "Chart Terminated: ";
constexpr const char* kChartTime = "Selected Chart Time (Mins): ";
constexpr const char* kPoints = "Recorded Data Points: ";
constexpr const char* kInterval = "Nominal Interval (mSecs): ";
constexpr const char* kWeighting = "Weighting: ";
constexpr const char* kCaption = "Following data are (Milliseconds,dB SPL) measurement pairs with dB in range 0-255";

// rfind from position 0 matches only at the start, so this tests for a prefix.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Callers check StartsWith first, so the prefix is known to be present.
std::string After(const std::string& s, const char* prefix) { return s.substr(std::strlen(prefix)); }

// Whole-line integers only: "12" yes, "12x" or "" no.
bool ParseInt64(const std::string& text, int64_t& value) {
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  // strtoll skips leading whitespace and sets ERANGE when a value does not fit, which refuses the
  // line. Trailing spaces, tabs and a CR are allowed.
  if (end == s || errno != 0) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
  if (*end != '\0') return false;
  value = v;
  return true;
}

bool LocalParts(int64_t unixMs, std::tm& tm) {
  // Rounds toward negative infinity, so −1 ms is second −1 and not second 0.
  const std::time_t t = static_cast<std::time_t>(unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000);
  return localtime_r(&t, &tm) != nullptr;
}

}  // namespace

// Codes without a word give "Unknown" instead of failing.
const char* ChartWeightingWord(int weighting) {
  switch (weighting) {
    case 0: return "FLAT";
    case 11: return "A";
    case 12: return "C";
    case 3: return "125Hz";
    case 4: return "250Hz";
    case 5: return "500Hz";
    case 6: return "1kHz";
    case 7: return "2kHz";
    case 8: return "4kHz";
    default: return "Unknown";
  }
}

// Local time as weekday, day, month name, year and 24-hour time; empty when the conversion fails.
std::string LongDateTimeText(int64_t unixMs) {
  std::tm tm{};
  if (!LocalParts(unixMs, tm)) return "";
  char text[96];
  std::strftime(text, sizeof text, "%A, %d %B %Y %H:%M:%S", &tm);
  return text;
}

// The terminated time is the save time the caller passes, not one taken from the recorder.
ChartData ChartDataFrom(const ChartRecorder& recorder, int weighting, int64_t savedUnixMs) {
  ChartData data;
  data.startedText = LongDateTimeText(recorder.StartUnixMs());
  data.startFileTime = recorder.StartFileTime();
  data.terminatedText = LongDateTimeText(savedUnixMs);
  data.chartMinutes = recorder.ChartMinutes();
  data.intervalMs = recorder.StorageIntervalMs();
  data.weightingWord = ChartWeightingWord(weighting);
  const int n = recorder.StoredPoints();
  data.points.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) data.points.push_back(recorder.Point(i));
  return data;
}

std::string ChartFileText(const ChartData& data) {
  std::string out;
  // About 12 characters per point line, to avoid regrowing the string.
  out.reserve(256 + data.points.size() * 12);
  char line[160];
  out += kStarted + data.startedText + "\n";
  // The 64-bit start time is written as two 32-bit decimals, low half first; ParseChartText
  // rebuilds it as high << 32 | low.
  std::snprintf(line, sizeof line, "%s%u %u\n", kSystemTime, static_cast<unsigned>(data.startFileTime & 0xFFFFFFFFU),
                static_cast<unsigned>(data.startFileTime >> 32));
  out += line;
  out += kTerminated + data.terminatedText + "\n";
  // The point count comes from the vector itself, so it always matches the point lines that
  // follow.
  std::snprintf(line, sizeof line, "%s%d\n%s%d\n%s%d\n", kChartTime, data.chartMinutes, kPoints,
                static_cast<int>(data.points.size()), kInterval, data.intervalMs);
  out += line;
  out += kWeighting + data.weightingWord + "\n";
  out += kCaption;
  out += "\n";
  for (const ChartPoint& p : data.points) {
    std::snprintf(line, sizeof line, "%" PRId64 " %d\n", p.timeMs, static_cast<int>(p.levelDb));
    out += line;
  }
  return out;
}

bool WriteChartFile(const std::string& path, const ChartData& data, std::string& error) {
  const std::string text = ChartFileText(data);
  ui::platform::AtomicFile file;
  std::string why;
  // The steps stop at the first one that fails, and that step's reason goes in why.
  if (file.Create(path, why) && file.Write(text.data(), text.size(), why) && file.Commit(why)) return true;
  error = "Cannot create Chart File :-(\n" + why;
  return false;
}

bool ReadChartFile(const std::string& path, ChartData& data, std::string& error) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!ui::platform::ReadFileBytes(path, bytes, why)) {
    error = why;
    return false;
  }
  return ParseChartText(std::string(bytes.begin(), bytes.end()), path, data, error);
}

bool ParseChartText(const std::string& text, const std::string& name, ChartData& data, std::string& error) {
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    std::string line;
    // getline splits at LF and a trailing CR is removed, so files with CRLF line endings parse the
    // same.
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  // Every refusal puts the file name first. data stays untouched, because all parsing goes into
  // the local d.
  auto refuse = [&](const std::string& why) {
    error = name + " " + why;
    return false;
  };
  // The caption line, index 7, is not checked but counts among the eight header lines.
  if (lines.size() < 8 || !StartsWith(lines[0], kStarted) || !StartsWith(lines[1], kSystemTime) ||
      !StartsWith(lines[2], kTerminated) || !StartsWith(lines[3], kChartTime) || !StartsWith(lines[4], kPoints) ||
      !StartsWith(lines[5], kInterval) || !StartsWith(lines[6], kWeighting)) {
    return refuse("is not a chart file.");
  }
  ChartData d;
  d.startedText = After(lines[0], kStarted);
  unsigned low = 0;
  unsigned high = 0;
  char extra = 0;
  // The %c catches anything left after the two numbers, making the count 3 and refusing the line.
  if (std::sscanf(lines[1].c_str() + std::strlen(kSystemTime), "%u %u %c", &low, &high, &extra) != 2) {
    return refuse("is damaged: its start time (line 2) cannot be read.");
  }
  d.startFileTime = (static_cast<uint64_t>(high) << 32) | low;
  d.terminatedText = After(lines[2], kTerminated);
  int64_t minutes = 0;
  int64_t count = 0;
  int64_t interval = 0;
  if (!ParseInt64(After(lines[3], kChartTime), minutes) || minutes < 0 || minutes > 100000) {
    return refuse("is damaged: its chart time (line 4) cannot be read.");
  }
  if (!ParseInt64(After(lines[4], kPoints), count) || count < 1 || count > ChartRecorder::kMaxPoints) {
    return refuse("holds no chart: the number of points (line 5) must be 1 to 18000.");
  }
  if (!ParseInt64(After(lines[5], kInterval), interval) || interval <= 0) {
    return refuse("is damaged: its interval (line 6) cannot be read.");
  }
  d.chartMinutes = static_cast<int>(minutes);
  d.intervalMs = static_cast<int>(interval);
  d.weightingWord = After(lines[6], kWeighting);
  // A count of 5 needs at least 13 lines. Lines beyond the counted points are ignored.
  if (lines.size() < 8 + static_cast<size_t>(count)) {
    return refuse("is damaged: it names " + std::to_string(count) + " points but holds " +
                  std::to_string(lines.size() - 8) + ".");
  }
  // Every point line ends with a line feed; a file cut inside its last
  // line would otherwise give a shorter number.
  if (lines.size() == 8 + static_cast<size_t>(count) && (text.empty() || text.back() != '\n')) {
    return refuse("is damaged: it ends inside line " + std::to_string(8 + count) + ".");
  }
  d.points.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const std::string& line = lines[static_cast<size_t>(8 + i)];
    long long ms = 0;
    int level = 0;
    char more = 0;
    // Each point must be exactly a non-negative time and a level of 0 to 255.
    if (std::sscanf(line.c_str(), "%lld %d %c", &ms, &level, &more) != 2 || ms < 0 || level < 0 || level > 255) {
      return refuse("is damaged: line " + std::to_string(9 + i) + " is not a time and a level of 0 to 255.");
    }
    d.points[static_cast<size_t>(i)] = ChartPoint{ms, static_cast<uint8_t>(level)};
  }
  data = std::move(d);
  return true;
}

// Unlike the file, this text uses CRLF and leaves out the chart time, the caption and the points,
// with no line break at the end.
std::string ChartDescription(const ChartData& data) {
  std::string s;
  char line[160];
  s += kStarted + data.startedText + "\r\n";
  std::snprintf(line, sizeof line, "%s%u %u\r\n", kSystemTime, static_cast<unsigned>(data.startFileTime & 0xFFFFFFFFU),
                static_cast<unsigned>(data.startFileTime >> 32));
  s += line;
  s += kTerminated + data.terminatedText + "\r\n";
  std::snprintf(line, sizeof line, "%s%d\r\n%s%d\r\n", kPoints, static_cast<int>(data.points.size()), kInterval,
                data.intervalMs);
  s += line;
  s += kWeighting + data.weightingWord;
  return s;
}

std::string ChartTimeText(const ChartData& data, int64_t timeMs, bool absoluteTimes) {
  char text[64];
  if (absoluteTimes) {
    // The absolute time is the chart's start plus the point's offset, shown in local time as
    // dd/mm/yy hh:mm:ss.mmm.
    const int64_t unixMs = UnixMsFromFileTime(data.startFileTime) + timeMs;
    std::tm tm{};
    LocalParts(unixMs, tm);
    // Kept non-negative for times before 1970: −250 gives 750.
    const int64_t ms = ((unixMs % 1000) + 1000) % 1000;
    std::snprintf(text, sizeof text, "%2.2u/%2.2u/%2.2u %2.2u:%2.2u:%2.2u.%3.3u", static_cast<unsigned>(tm.tm_mday),
                  static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_year % 100),
                  static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                  static_cast<unsigned>(tm.tm_sec), static_cast<unsigned>(ms));
  } else {
    const int64_t t = timeMs < 0 ? 0 : timeMs;
    // 3723004 ms shows as 01h:02m, then 03s.004 on a second line. Negative offsets show as zero.
    std::snprintf(text, sizeof text, "%2.2uh:%2.2um\r\n%2.2us.%3.3u", static_cast<unsigned>(t / 3600000),
                  static_cast<unsigned>(t / 60000 % 60), static_cast<unsigned>(t / 1000 % 60),
                  static_cast<unsigned>(t % 1000));
  }
  return text;
}

std::string ChartExtremesText(const ChartData& data, bool absoluteTimes) {
  if (data.points.empty()) return "No Chart Data are available";
  size_t hi = 0;
  size_t lo = 0;
  // Strict comparisons keep the first of equal levels, so the earliest maximum and minimum are the
  // ones reported.
  for (size_t i = 1; i < data.points.size(); ++i) {
    if (data.points[i].levelDb > data.points[hi].levelDb) hi = i;
    if (data.points[i].levelDb < data.points[lo].levelDb) lo = i;
  }
  char text[32];
  std::snprintf(text, sizeof text, "Max=%ddB @ T=", static_cast<int>(data.points[hi].levelDb));
  std::string s = text + ChartTimeText(data, data.points[hi].timeMs, absoluteTimes) + "\r\n";
  std::snprintf(text, sizeof text, "Min=%ddB @ T=", static_cast<int>(data.points[lo].levelDb));
  s += text + ChartTimeText(data, data.points[lo].timeMs, absoluteTimes);
  return s;
}

}  // namespace apps::rm61
