// The .rt6 file: header, the summary block in place, the time series.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "apps/rm61/rt60/rt6_file.h"

namespace apps::rm61 {
namespace {

// Splits on '\n' with getline, so a final line feed adds no empty entry while an empty line inside
// the text is kept (the test relies on lines[16] being "").
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Noise whose envelope falls 60 dB in rtS seconds at 64000 Hz, over a floor of 1e-5; the fixed
// seed 5 makes every run the same capture. The buffer is sized from the process, which is armed
// before StartAt gets the whole buffer at once.
std::unique_ptr<Rt60Process> DecayCapture(double rtS) {
  std::string message;
  auto process = Rt60Process::Create(16, message);
  std::mt19937 random(5);
  std::normal_distribution<double> gauss(0, 1);
  std::vector<float> x(process->Size());
  for (size_t i = 0; i < x.size(); ++i) {
    // Worked: with rtS = 0.4, at i = 25600 the exponent is -3.0 * 25600 / 64000 / 0.4 = -3, so the
    // envelope is 0.3e-3, 60 dB below its start.
    x[i] = static_cast<float>(0.3 * std::pow(10.0, -3.0 * i / 64000.0 / rtS) * gauss(random) + 1e-5 * gauss(random));
  }
  process->Arm();
  process->StartAt(x.data(), x.size());
  return process;
}

TEST(Rt6File, LayoutAndAlignedSummaryBlock) {
  auto process = DecayCapture(0.4);
  Rt6Save save;
  save.resolution = Rt60Resolution::Octave;
  save.samplesPerPoint = 1000;
  save.calibrationDb = 66;
  save.userS.assign(10, 0.0);
  save.userS[5] = 0.25;
  const std::string text = Rt6Text(*process, save);
  const auto lines = Lines(text);
  // Six header lines, ten octave summary lines, one empty line, then ten time-series lines.
  ASSERT_EQ(lines.size(), 6u + 10u + 1u + 10u);
  EXPECT_EQ(lines[0], "VORN RT60 File RM-61 RTA Software v1.59");
  EXPECT_NE(lines[1].find(" File V1.0"), std::string::npos);
  EXPECT_EQ(lines[2], "Samples:\t65536");
  EXPECT_EQ(lines[3], "Rate:\t64000.000000");
  EXPECT_EQ(lines[4], "Time per point:\t0.015625 seconds");
  EXPECT_EQ(lines[5], "One Octave Data");
  const std::string placeholder = "###### ISO-20: 0.000 ISO-30:0.000 Early: 0.000 User:0.000";
  // Every summary line keeps the placeholder's width, so the block can be written over in place.
  for (int b = 0; b < 10; ++b) EXPECT_EQ(lines[6 + b].size(), placeholder.size()) << lines[6 + b];
  // Band 5 of the octave block is 1 kHz; its ISO-20 time reads near the 0.4 s the capture was
  // built with.
  EXPECT_EQ(lines[11].substr(0, 18), "  1kHz ISO-20: 0.4") << lines[11];
  EXPECT_NE(lines[11].find("User:0.250"), std::string::npos);
  EXPECT_EQ(lines[16], "");
  // Time series: the summary, the start level, then 65 more points.
  const std::string& series = lines[17 + 5];
  EXPECT_EQ(series.substr(0, placeholder.size()), lines[11]);
  const size_t at = series.find(" Timeseries: ");
  ASSERT_NE(at, std::string::npos);
  const std::string values = series.substr(at + 13);
  // 65536 samples at 1000 per point give 65 points after the start level: 66 values, 65 commas.
  EXPECT_EQ(std::count(values.begin(), values.end(), ','), 65);
}

TEST(Rt6File, LongResultsReplaceTheirPlaceholderWhole) {
  // A hand-made result above 10 s would run one character into the next
  // line if written over the placeholder; the block stays one line per band.
  Rt60Result r;
  r.iso20S = 12.0;
  // 12.000 is one character wider than the placeholder's 0.000, so this line is longer than the
  // placeholder.
  EXPECT_EQ(Rt6SummaryLine("1kHz", r), "  1kHz ISO-20: 12.000 ISO-30:0.000 Early: 0.000 User:0.000");
  Rt6Save save;
  save.userS.assign(10, 11.0);
  auto process = DecayCapture(0.4);
  const auto lines = Lines(Rt6Text(*process, save));
  for (int b = 0; b < 10; ++b) {
    // A User time of 11 s on every band widens every line, yet each band still gets its own line.
    EXPECT_NE(lines[6 + b].find("User:11.000"), std::string::npos) << lines[6 + b];
    // Band names are right-aligned to six characters with a space after them, so "ISO-20" starts
    // at column 7 on every line.
    EXPECT_EQ(lines[6 + b].find("ISO-20"), 7u);
  }
}

TEST(Rt6File, SavedAtomicallyOrReportedAsCannotCreate) {
  auto process = DecayCapture(0.4);
  Rt6Save save;
  save.resolution = Rt60Resolution::Third;
  const std::string dir = ::testing::TempDir() + "/rt6test";
  std::string error;
  ASSERT_TRUE(SaveRt6File(dir + "/results.rt6", *process, save, error)) << error;
  std::ifstream in(dir + "/results.rt6");
  std::stringstream content;
  content << in.rdbuf();
  const auto lines = Lines(content.str());
  // Third-octave data has 31 bands in both the summary block and the series.
  ASSERT_EQ(lines.size(), 6u + 31u + 1u + 31u);
  EXPECT_EQ(lines[5], "Third Octave Data");
  // Viewing: the name, then the lines up to the first piece of 260 bytes
  // without a line feed (the long time series ends the view).
  std::vector<std::string> view;
  ASSERT_TRUE(ReadRt6ForView(dir + "/results.rt6", view));
  EXPECT_EQ(view[0], dir + "/results.rt6");
  EXPECT_EQ(view[1], lines[0]);
  ASSERT_GE(view.size(), 1u + 6u + 31u + 1u);
  EXPECT_EQ(view[7], lines[6]);
  // The view ends before the file does because the time-series lines are long.
  EXPECT_LT(view.size(), 1u + lines.size());
  EXPECT_FALSE(ReadRt6ForView(dir + "/none.rt6", view));
  // A file that cannot be opened leaves the view empty and returns false.
  EXPECT_TRUE(view.empty());
  EXPECT_FALSE(SaveRt6File("/proc/no/such/results.rt6", *process, save, error));
  // Only the first line of the error is checked.
  EXPECT_EQ(error.substr(0, error.find('\n')), "Cannot create File :-(");
}

}  // namespace
}  // namespace apps::rm61
