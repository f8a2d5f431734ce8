// spekta --headless as a program on the virtual module: calibration against
// a 94 dB calibrator into page 101, then three tests of the STIPA signal
// with a known modulation transfer, their average against the individual
// tests, and the job file's record line by line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "apps/spekta/headless.h"
#include "client/testing/qmgr_process.h"
#include "client/testing/run_program.h"

namespace {

using client::testing::FreePort;
using client::testing::RunProgram;

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/spekta-headless.XXXXXX";
    path_ = ::mkdtemp(pattern) ? pattern : "/tmp";
  }
  ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<double> Numbers(const std::string& text, const std::string& pattern) {
  std::vector<double> out;
  const std::regex re(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    out.push_back(std::stod((*it)[1].str()));
  }
  return out;
}

TEST(SpektaHeadless, UsageErrorsAndNoService) {
  struct Case { std::vector<std::string> args; int status; };
  const Case cases[] = {
      {{"--headless", "--tests", "0"}, apps::spekta::kExitUsage},
      {{"--headless", "--voice", "child"}, apps::spekta::kExitUsage},
      {{"--headless", "--run-time", "25"}, apps::spekta::kExitUsage},
      {{"--headless", "--area", "Hall"}, apps::spekta::kExitUsage},  // needs --job
      {{"--headless", "--calibrate", "130"}, apps::spekta::kExitUsage},
      {{"--headless", "stray"}, apps::spekta::kExitUsage},
      {{"--headless", "--port", std::to_string(FreePort())}, apps::spekta::kExitNoModule},
  };
  for (const Case& c : cases) {
    const auto run = RunProgram(SPEKTA_PATH, c.args);
    EXPECT_EQ(run.exitStatus, c.status) << c.args.back() << ": " << run.err;
  }
  const auto noService = RunProgram(SPEKTA_PATH, {"--headless", "--port", std::to_string(FreePort())});
  EXPECT_NE(noService.err.find("Unable to initialize the RM-61.  Cannot continue."), std::string::npos);
}

TEST(SpektaHeadless, CalibrateThenAverageThreeTestsIntoTheJobFile) {
  ScratchDir dir;
  const int port = FreePort();
  const std::string portText = std::to_string(port);
  std::ofstream(dir / "cal.scene") << "pages pages.dat\nmic both: calibrator 94 dB\n";
  // Modulation transfer 0.5 in every band: STI 0.5 before level corrections.
  std::ofstream(dir / "stipa.scene") << "pages pages.dat\nmic both: stipa 75 dB m 0.5\n";
  {
    client::testing::QmgrProcess service(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, dir / "cal.scene", port,
                                         {"--sim-speed=4"});
    ASSERT_TRUE(service.WaitForModule(30000));
    const auto run = RunProgram(SPEKTA_PATH, {"--headless", "--port", portText, "--calibrate", "94"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.out.find("against 94.0 dB"), std::string::npos) << run.out;
  }
  const std::string job = dir / "hall.sti";
  client::testing::QmgrProcess service(RM61QMGR_PATH, RM61_QMGR_CONFIG_FILE, dir / "stipa.scene", port,
                                       {"--sim-speed=4"});
  ASSERT_TRUE(service.WaitForModule(30000));
  const auto run = RunProgram(SPEKTA_PATH, {"--headless", "--port", portText, "--tests", "3", "--run-time",
                                            "10", "--job", job, "--area", "Stage", "--location", "Left"},
                              120);
  ASSERT_EQ(run.exitStatus, 0) << run.err << run.out;

  // Three tests, then the record: four STI lines; the last is the average.
  const auto sti = Numbers(run.out, R"(STI-PA-([0-9.]+))");
  ASSERT_EQ(sti.size(), 4u) << run.out;
  const double mean = (sti[0] + sti[1] + sti[2]) / 3.0;
  EXPECT_NEAR(sti[3], mean, 0.006);  // printed with two decimals
  const auto dev = Numbers(run.out, R"(Std\. Dev\.-([0-9.]+))");
  ASSERT_EQ(dev.size(), 1u);
  double squares = 0;
  for (int i = 0; i < 3; ++i) squares += (sti[i] - mean) * (sti[i] - mean);
  EXPECT_NEAR(dev[0], std::sqrt(squares / 3.0), 0.006);
  EXPECT_NEAR(sti[3], 0.50, 0.03);
  for (double s : sti) EXPECT_NEAR(s, 0.50, 0.05);

  std::ifstream in(job, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto lines = Lines(text.str());
  ASSERT_EQ(lines.size(), 19u) << text.str();
  for (const auto& line : lines) EXPECT_EQ(line.back(), '\r') << line;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("=Spekta v1\\.1===MV-?[0-9]+\\.[0-9]======\r")));
  EXPECT_EQ(lines[1], "hall\r");
  EXPECT_EQ(lines[2], "Stage\r");
  EXPECT_EQ(lines[3], "Left 001\r");
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("[0-9]{2} [A-Z][a-z]+ [0-9]{2} [0-9]{2}:[0-9]{2} Hours\r")));
  EXPECT_EQ(lines[5], "\r");
  EXPECT_TRUE(std::regex_match(lines[6], std::regex("STI-PA-0\\.[0-9]{2}\t3 Test Avg, Std\\. Dev\\.-0\\.[0-9]{3}\r")));
  EXPECT_TRUE(std::regex_match(lines[7], std::regex("\t\tCIS-0\\.[0-9]{2}\tLEQ-[0-9]+\\.[0-9]\r")));
  EXPECT_EQ(lines[9], "Band\tLEQ\tMF1\tMF2\tStatus\r");
  const char* bands[] = {"8000 Hz", "4000 Hz", "2000 Hz", "1000 Hz", "500 Hz", "250 Hz", "125 Hz"};
  for (int k = 0; k < 7; ++k) {
    EXPECT_TRUE(std::regex_match(lines[10 + k], std::regex(std::string(bands[k]) +
                                                          "\t[0-9]+\\.[0-9]\t[01]\\.[0-9]{2}\t[01]\\.[0-9]{2}\tok\r")))
        << lines[10 + k];
  }
  EXPECT_EQ(lines[17], "----------------------------------------\r");
  // The record in the file is the one printed.
  EXPECT_NE(run.out.find(lines[6].substr(0, lines[6].size() - 1)), std::string::npos);
}

}  // namespace
