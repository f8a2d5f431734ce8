// The strip chart's text file (.cha): a header of seven lines, a caption
// line and one "milliseconds level" line per point, oldest first. Reading
// refuses files that are not charts or are damaged, with a message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/rm61/readouts/chart_recorder.h"

namespace apps::rm61 {

// "FLAT", "A", "C", "125Hz" .. "4kHz" or "Unknown" for a weighting code.
const char* ChartWeightingWord(int weighting);

// A local date and time as the files show it: long date, blank, time
// ("Sunday, 13 December 2026 00:05:07").
std::string LongDateTimeText(int64_t unixMs);

struct ChartData {
  std::string startedText;     // after "Chart Started: "
  uint64_t startFileTime = 0;  // 100 ns since 1601 UTC
  std::string terminatedText;  // after "Chart Terminated: "
  int chartMinutes = 0;
  int intervalMs = 200;
  std::string weightingWord;   // after "Weighting: "
  std::vector<ChartPoint> points;
};

// The recorder's stored points (oldest first) with its chart time, start
// and the weighting; savedUnixMs stamps "Chart Terminated".
ChartData ChartDataFrom(const ChartRecorder& recorder, int weighting, int64_t savedUnixMs);

std::string ChartFileText(const ChartData& data);

// Writes the file whole or not at all; false with "Cannot create Chart
// File :-(" followed by the reason on a new line.
bool WriteChartFile(const std::string& path, const ChartData& data, std::string& error);

// Reads a chart file; false with a message naming the file and what is
// wrong with it (not a chart file, point count outside 1..18000, a damaged
// or missing point line). data is left untouched on failure.
bool ReadChartFile(const std::string& path, ChartData& data, std::string& error);
// The same on the file's text; name is used in messages.
bool ParseChartText(const std::string& text, const std::string& name, ChartData& data, std::string& error);

// The loaded chart's description: lines 1, 2, 3, 5, 6 and 7 of the file.
std::string ChartDescription(const ChartData& data);

// The highest and lowest level with their times ("Max=%ddB @ T=" and
// "Min=%ddB @ T=" followed by the time): absolute "%2.2u/%2.2u/%2.2u
// %2.2u:%2.2u:%2.2u.%3.3u" (day/month/year, local) or elapsed
// "%2.2uh:%2.2um\r\n%2.2us.%3.3u".
std::string ChartExtremesText(const ChartData& data, bool absoluteTimes);
// One time of the chart as either form.
std::string ChartTimeText(const ChartData& data, int64_t timeMs, bool absoluteTimes);

}  // namespace apps::rm61
