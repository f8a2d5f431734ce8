// The strip chart's timing, storage, Leq and its file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/rm61/readouts/chart_file.h"
#include "apps/rm61/readouts/chart_recorder.h"

namespace apps::rm61 {
namespace {

constexpr int64_t kUnixStartMs = 1765584000123LL;  // 2025-12-13 00:00:00.123 UTC

// Runs ticks every stepMs from tick 0 up to and including endMs.
void Feed(ChartRecorder& r, int64_t fromMs, int64_t endMs, int stepMs, double levelDb) {
  // Both ends are inclusive: Feed(r, 0, 200, 100, x) ticks at 0, 100 and 200.
  for (int64_t t = fromMs; t <= endMs; t += stepMs) r.Tick(levelDb, t);
}

// The cases fit a pixel interval of minutes × 60000 / (width − 21): 60000 / 600 = 100 ms at one
// minute and 621 px, and 300000 / 779 at five minutes and 800 px. Zero minutes behaves like one
// minute. Points are stored every 200 ms up to 60 minutes and every 2000 ms from 61 minutes on.
TEST(ChartTiming, IntervalsPerChartTime) {
  struct Case {
    int minutes;
    int width;
    double pixelMs;
    int storageMs;
  };
  const Case cases[] = {
      {1, 621, 100.0, 200},          {120, 621, 12000.0, 2000}, {0, 621, 100.0, 200},
      {60, 621, 6000.0, 200},        {61, 621, 6100.0, 2000},   {5, 800, 300000.0 / 779, 200},
      {1, 10, 60000.0, 200},  // a graph too narrow for a trace still gets one value
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ChartPixelIntervalMs(c.minutes, c.width), c.pixelMs) << c.minutes << " min";
    EXPECT_EQ(ChartStorageIntervalMs(c.minutes), c.storageMs) << c.minutes << " min";
  }
}

TEST(ChartRecorder, TimedChartsStoreOnePointPerIntervalAndStop) {
  struct Case {
    int minutes;
    int tickMs;
    int64_t points;
  };
  // The display ticks at 20 ms, or unevenly at 30 ms.
  const Case cases[] = {{1, 20, 300}, {1, 30, 300}, {120, 20, 3600}, {480, 50, 14400}};
  for (const Case& c : cases) {
    ChartRecorder r;
    r.Configure(c.minutes, 621);
    r.Start(1000, kUnixStartMs);
    // Ticks run 30 s past the chart time to show that the recorder stops by itself and stores
    // nothing more.
    Feed(r, 1000, 1000 + int64_t{c.minutes} * 60000 + 30000, c.tickMs, 70.0);
    EXPECT_FALSE(r.Recording());
    EXPECT_EQ(r.PointCount(), c.points) << c.minutes << " min at " << c.tickMs << " ms";
    EXPECT_EQ(r.StoredPoints(), c.points);
    const int interval = ChartStorageIntervalMs(c.minutes);
    // Each point within one tick after its nominal time: no drift.
    for (int i = 0; i < r.StoredPoints(); ++i) {
      // Point times are relative to Start, here 1000 ms, and point i is due at interval × (i + 1).
      const int64_t nominal = int64_t{interval} * (i + 1);
      ASSERT_GE(r.Point(i).timeMs, nominal);
      ASSERT_LT(r.Point(i).timeMs, nominal + c.tickMs);
      ASSERT_EQ(r.Point(i).levelDb, 70);
    }
  }
}

TEST(ChartRecorder, ContinuousModeKeepsTheNewest18000) {
  ChartRecorder r;
  r.Configure(0, 621);
  r.Start(0, kUnixStartMs);
  // 100 ms ticks over 4,000,000 ms produce 20000 points at 200 ms, 2000 more than are kept.
  Feed(r, 0, 20000LL * 200, 100, 50.0);
  EXPECT_TRUE(r.Recording());
  EXPECT_EQ(r.PointCount(), 20000);
  ASSERT_EQ(r.StoredPoints(), 18000);
  // The oldest 2000 points are overwritten, so the first one kept is number 2001, at 2001 × 200
  // ms.
  EXPECT_EQ(r.Point(0).timeMs, 2001LL * 200);
  EXPECT_EQ(r.Point(17999).timeMs, 20000LL * 200);
  for (int i = 1; i < 18000; ++i) ASSERT_EQ(r.Point(i).timeMs - r.Point(i - 1).timeMs, 200);

  // The saved file lists exactly those, oldest first.
  const ChartData data = ChartDataFrom(r, 11, kUnixStartMs + 4000000);
  const std::string text = ChartFileText(data);
  ChartData back;
  std::string error;
  ASSERT_TRUE(ParseChartText(text, "x.cha", back, error)) << error;
  ASSERT_EQ(back.points.size(), 18000U);
  EXPECT_EQ(back.points.front().timeMs, 2001LL * 200);
  EXPECT_EQ(back.points.back().timeMs, 20000LL * 200);
  EXPECT_NE(text.find("\nRecorded Data Points: 18000\n"), std::string::npos);
}

TEST(ChartRecorder, PointsAndPixelsAreTheLeqOfTheirOwnIntervals) {
  // 100 ms pixels and 200 ms points: each point holds the whole 200 ms.
  ChartRecorder r;
  r.Configure(1, 621);
  r.Start(0, kUnixStartMs);
  // Ten ticks at 80 dB then ten at 60 dB fill one 200 ms point and two 100 ms pixels.
  for (int t = 10; t <= 200; t += 10) r.Tick(t <= 100 ? 80.0 : 60.0, t);
  ASSERT_EQ(r.PointCount(), 1);
  // This is an energy average, not a dB average: (10^8 + 10^6) / 2 gives 77.03 dB, which is stored
  // truncated as 77.
  const double expected = 10 * std::log10((std::pow(10.0, 8.0) + std::pow(10.0, 6.0)) / 2);  // 77.03
  EXPECT_EQ(r.Point(0).levelDb, static_cast<int>(expected));
  EXPECT_EQ(r.TraceSteps(), 2);
  const int n = r.TraceLength();
  EXPECT_NEAR(r.TraceValue(n - 2), 80.0, 1e-4);
  EXPECT_NEAR(r.TraceValue(n - 1), 60.0, 1e-4);
  // Pixels the trace has not reached yet hold -99.
  EXPECT_FLOAT_EQ(r.TraceValue(0), -99.0F);
}

TEST(ChartRecorder, TraceScrollsWithoutRecordingAndDoesNotDrift) {
  ChartRecorder r;
  r.Configure(5, 800);  // 385.1 ms pixels
  EXPECT_FALSE(r.Recording());
  Feed(r, 0, 3600100, 20, 40.0);  // one hour and a tick or two
  // 3600000 / (300000 / 779) = 12 × 779 = 9348 steps; the count must match the one taken from the
  // total time.
  EXPECT_EQ(r.TraceSteps(), static_cast<int64_t>(3600000 / r.PixelIntervalMs()));
  EXPECT_EQ(r.PointCount(), 0);
  EXPECT_NEAR(r.TraceValue(r.TraceLength() - 1), 40.0, 1e-4);
}

TEST(ChartRecorder, StoredLevelsTruncateAndClamp) {
  // Levels are stored as whole dB in one byte: the fraction is cut off, values below 0 and NaN
  // give 0, and values above 255 give 255.
  EXPECT_EQ(ChartStoredLevel(70.99), 70);
  EXPECT_EQ(ChartStoredLevel(-5.0), 0);
  EXPECT_EQ(ChartStoredLevel(300.0), 255);
  EXPECT_EQ(ChartStoredLevel(std::nan("")), 0);
}

TEST(ChartRecorder, FileTimeOfTheStart) {
  EXPECT_EQ(FileTimeFromUnixMs(0), 116444736000000000ULL);
  // The round trip is exact to the millisecond, including the .123 part.
  EXPECT_EQ(UnixMsFromFileTime(FileTimeFromUnixMs(kUnixStartMs)), kUnixStartMs);
}

// Ticks every 20 ms for one second: 72.5 dB before 500 ms and 91 dB from 500 ms on, giving points
// at 200, 400, 600, 800 and 1000 ms. The 600 ms point mixes both levels, so 91 first appears on
// its own at 800 ms.
ChartData SmallChart() {
  ChartRecorder r;
  r.Configure(1, 621);
  r.Start(0, kUnixStartMs);
  for (int t = 20; t <= 1000; t += 20) r.Tick(t < 500 ? 72.5 : 91.0, t);
  return ChartDataFrom(r, 12, kUnixStartMs + 1000);
}

TEST(ChartFile, WritesTheHeaderAndPointLines) {
  const ChartData data = SmallChart();
  const std::string text = ChartFileText(data);
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  // Eight header lines, then one line per point.
  ASSERT_EQ(lines.size(), 8U + 5U);
  EXPECT_EQ(lines[0].rfind("Chart Started: ", 0), 0U);
  const uint64_t ft = FileTimeFromUnixMs(kUnixStartMs);
  char expected[80];
  // The low 32 bits of the start time come first, then the high 32 bits.
  std::snprintf(expected, sizeof expected, "i.e. System Time: %u %u", static_cast<unsigned>(ft & 0xFFFFFFFF),
                static_cast<unsigned>(ft >> 32));
  EXPECT_EQ(lines[1], expected);
  EXPECT_EQ(lines[2].rfind("Chart Terminated: ", 0), 0U);
  EXPECT_EQ(lines[3], "Selected Chart Time (Mins): 1");
  EXPECT_EQ(lines[4], "Recorded Data Points: 5");
  EXPECT_EQ(lines[5], "Nominal Interval (mSecs): 200");
  EXPECT_EQ(lines[6], "Weighting: C");
  EXPECT_EQ(lines[7], "Following data are (Milliseconds,dB SPL) measurement pairs with dB in range 0-255");
  // Each point line is milliseconds and whole dB separated by a space; 72.5 truncates to 72.
  EXPECT_EQ(lines[8], "200 72");
  EXPECT_EQ(lines[12], "1000 91");
  EXPECT_EQ(text.back(), '\n');
}

TEST(ChartFile, RoundTripsThroughTheDiskAndShowsExtremes) {
  const auto dir = std::filesystem::temp_directory_path() / ("rm61_chart_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "Chart.cha").string();
  const ChartData data = SmallChart();
  std::string error;
  ASSERT_TRUE(WriteChartFile(path, data, error)) << error;
  ChartData back;
  ASSERT_TRUE(ReadChartFile(path, back, error)) << error;
  EXPECT_EQ(back.startFileTime, data.startFileTime);
  EXPECT_EQ(back.weightingWord, "C");
  ASSERT_EQ(back.points.size(), data.points.size());
  // Max is the 800 ms point, the first one wholly at 91 dB; min is the first 72 dB point, at 200
  // ms. Each time is split over two lines with CRLF.
  EXPECT_EQ(ChartExtremesText(back, false),
            "Max=91dB @ T=00h:00m\r\n00s.800\r\nMin=72dB @ T=00h:00m\r\n00s.200");
  // Absolute times add the start (00:00:00.123 UTC) in local time: 200 ms later.
  const std::string absolute = ChartExtremesText(back, true);
  EXPECT_NE(absolute.find(".323"), std::string::npos) << absolute;
  EXPECT_NE(ChartDescription(back).find("Recorded Data Points: 5"), std::string::npos);

  // A folder that does not exist: refused with the message, nothing left behind.
  EXPECT_FALSE(WriteChartFile((dir / "none" / "x.cha").string(), data, error));
  EXPECT_EQ(error.rfind("Cannot create Chart File :-(", 0), 0U);
  std::filesystem::remove_all(dir);
}

TEST(ChartFile, RefusesForeignAndDamagedFiles) {
  const std::string good = ChartFileText(SmallChart());
  auto replaceLine = [&](int index, const std::string& with) {
    std::istringstream in(good);
    std::string line;
    std::string out;
    for (int i = 0; std::getline(in, line); ++i) out += (i == index ? with : line) + "\n";
    return out;
  };
  struct Case {
    std::string text;
    const char* why;
  };
  // Counts of 0 and 18001 are refused, so a file may name 1 to 18000 points, the continuous ring
  // size. A count that disagrees with the point lines is refused, as are a bad start time, a point
  // line with no level, a level over 255, a negative time and a zero interval.
  const Case cases[] = {
      {"", "is not a chart file."},
      {"RIFF....WAVEfmt ", "is not a chart file."},
      {"VORN RT60 File RM-61 RTA Software v1.59\n", "is not a chart file."},
      {replaceLine(4, "Recorded Data Points: 0"), "number of points"},
      {replaceLine(4, "Recorded Data Points: 18001"), "number of points"},
      {replaceLine(4, "Recorded Data Points: many"), "number of points"},
      {replaceLine(4, "Recorded Data Points: 6"), "names 6 points but holds 5"},
      {replaceLine(1, "i.e. System Time: x"), "start time"},
      {replaceLine(9, "400"), "line 10"},
      {replaceLine(9, "400 256"), "line 10"},
      {replaceLine(9, "-1 70"), "line 10"},
      {replaceLine(5, "Nominal Interval (mSecs): 0"), "interval"},
  };
  for (const Case& c : cases) {
    ChartData data;
    // 77 is a marker value: a refused parse must leave the output untouched.
    data.chartMinutes = 77;
    std::string error;
    EXPECT_FALSE(ParseChartText(c.text, "bad.cha", data, error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    // Every message begins with the file name followed by a space.
    EXPECT_EQ(error.rfind("bad.cha ", 0), 0U) << error;
    EXPECT_EQ(data.chartMinutes, 77);  // untouched
  }
}

TEST(ChartFile, EveryCutOfAFileIsRefusedOrComplete) {
  const std::string good = ChartFileText(SmallChart());
  // n stops short of the full length, so even the text that lacks only its final newline must be
  // refused.
  for (size_t n = 0; n < good.size(); ++n) {
    ChartData data;
    std::string error;
    const bool ok = ParseChartText(good.substr(0, n), "cut.cha", data, error);
    ASSERT_FALSE(ok) << "cut at " << n;
    ASSERT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace apps::rm61
