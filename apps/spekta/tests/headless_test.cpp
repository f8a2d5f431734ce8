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
#include "apps/spekta/tests/sti_reference.h"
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
  // The STIPA source makes its 16.4 s carriers before the module comes up:
  // slow under the sanitizers.
  ASSERT_TRUE(service.WaitForModule(120000));
  const auto run = RunProgram(SPEKTA_PATH, {"--headless", "--port", portText, "--tests", "3", "--run-time",
                                            "10", "--job", job, "--area", "Stage", "--location", "Left"},
                              120);
  // A test over a gap in the stream (frames lost on a loaded machine) is
  // marked questionable ("??" after its STI) and makes the exit status 1;
  // only then may it stray, and the average with it.
  ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == apps::spekta::kExitQuestionable) << run.err << run.out;

  // Three tests, then the record: four STI lines; the last is the average.
  const auto sti = Numbers(run.out, R"(STI-PA-([0-9.]+))");
  ASSERT_EQ(sti.size(), 4u) << run.out;
  std::vector<bool> questionable;
  {
    const std::regex re(R"(STI-PA-[0-9.]+(\?\?)?)");
    for (std::sregex_iterator it(run.out.begin(), run.out.end(), re), end; it != end; ++it) {
      questionable.push_back((*it)[1].matched);
    }
  }
  ASSERT_EQ(questionable.size(), 4u);
  const bool anyQuestionable = questionable[0] || questionable[1] || questionable[2];
  EXPECT_EQ(questionable[3], anyQuestionable) << "the average is questionable with any of its tests";
  EXPECT_EQ(run.exitStatus == apps::spekta::kExitQuestionable, anyQuestionable) << run.out;
  EXPECT_FALSE(questionable[0] && questionable[1] && questionable[2]) << "no test measured cleanly:\n" << run.out;
  const double mean = (sti[0] + sti[1] + sti[2]) / 3.0;
  // All four are printed with two decimals: the mean of three rounded
  // figures and the rounded average each lie within 0.005 of the true mean.
  EXPECT_NEAR(sti[3], mean, 0.0101);
  const auto dev = Numbers(run.out, R"(Std\. Dev\.-([0-9.]+))");
  ASSERT_EQ(dev.size(), 1u);
  double squares = 0;
  for (int i = 0; i < 3; ++i) squares += (sti[i] - mean) * (sti[i] - mean);
  EXPECT_NEAR(dev[0], std::sqrt(squares / 3.0), 0.006);
  // The true STI: m = 0.5 in every band through the level corrections at
  // the measured band levels (the record's, the last seven LEQ figures).
  const auto levels = Numbers(run.out, R"(\n[0-9]+ Hz\t([0-9.]+)\t)");
  ASSERT_EQ(levels.size(), 28u) << run.out;
  double trueM[7][2];
  double levelDb[8] = {};
  for (int k = 0; k < 7; ++k) {
    trueM[k][0] = trueM[k][1] = 0.5;
    levelDb[k] = levels[21 + k];
  }
  const double truth = apps::spekta::testing::ReferenceSti(trueM, levelDb, 0).sti;
  std::printf("STI of m 0.5 at 75 dB: true %.3f, tests %.2f%s %.2f%s %.2f%s, average %.2f%s\n", truth, sti[0],
              questionable[0] ? "??" : "", sti[1], questionable[1] ? "??" : "", sti[2], questionable[2] ? "??" : "",
              sti[3], questionable[3] ? "??" : "");
  // docs/spekta-accuracy.md: above STI 0.45 a single test's error stays
  // within 0.017 and 0.03 holds it; a test the program marked questionable
  // is not a measurement to hold.
  for (size_t i = 0; i < sti.size(); ++i) {
    if (!questionable[i]) EXPECT_NEAR(sti[i], truth, 0.03) << (i < 3 ? "test " : "average ") << i + 1;
  }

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
  // The average's mark ("??") as the program printed it.
  EXPECT_TRUE(std::regex_match(lines[6], std::regex(std::string("STI-PA-0\\.[0-9]{2}") + (anyQuestionable ? "\\?\\?" : "") +
                                                    "\t3 Test Avg, Std\\. Dev\\.-0\\.[0-9]{3}\r")))
      << lines[6];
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

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SpektaAnalyze, RecordingTestsIntoAJobFileThenItsExports) {
  ScratchDir dir;
  const std::string wav = dir / "snr0.wav";
  ASSERT_EQ(RunProgram(RM61CTL_PATH, {"generate", "stipa", wav, "--seconds", "21", "--snr", "0"}).exitStatus, 0);
  const std::string job = dir / "site.sti";
  const auto run = RunProgram(RM61CTL_PATH, {"analyze", "spekta", wav, "--tests", "2", "--run-time", "10",
                                             "--constant", "30", "--job", job});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const auto sti = Numbers(run.out, R"(STI-PA-([0-9.]+))");
  ASSERT_EQ(sti.size(), 3u) << run.out;
  EXPECT_NEAR(sti[2], 0.5, 0.03);
  EXPECT_NE(run.out.find("2 Test Avg, Std. Dev.-"), std::string::npos);
  const std::string text = ReadText(job);
  EXPECT_EQ(text.rfind("=Spekta v1.1===MV30.0======\r\nsite\r\nNew Area\r\nLocation 001\r\n", 0), 0u) << text;

  // The next record's place, and the two exports.
  const auto place = RunProgram(RM61CTL_PATH, {"analyze", "spekta", job});
  ASSERT_EQ(place.exitStatus, 0) << place.err;
  EXPECT_NE(place.out.find("Next      002"), std::string::npos) << place.out;
  ASSERT_EQ(RunProgram(RM61CTL_PATH, {"analyze", "spekta", job, "--csv", dir / "site.csv"}).exitStatus, 0);
  const auto csv = Lines(ReadText(dir / "site.csv"));
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(csv[1], "\r");
  EXPECT_EQ(csv[2].rfind("\"site\",\"New Area\",\"Location 001\",0.", 0), 0u) << csv[2];
  ASSERT_EQ(RunProgram(RM61CTL_PATH, {"analyze", "spekta", job, "--short", dir / "site.txt"}).exitStatus, 0);
  EXPECT_EQ(ReadText(dir / "site.txt").find("Band"), std::string::npos);

  // Usage errors, a missing job file, and a recording too short for the
  // tests asked (the tests it holds are kept).
  struct Case { std::vector<std::string> args; int status; const char* says; };
  const Case cases[] = {
      {{"analyze", "spekta", wav, "--run-time", "25"}, 2, "10 to 20"},
      {{"analyze", "spekta", wav, "--csv", dir / "x.csv"}, 2, "job file"},
      {{"analyze", "spekta", dir / "missing.sti"}, 1, "missing.sti"},
      {{"analyze", "spekta", wav, "--tests", "3", "--run-time", "10"}, 0, "ends within test 3"},
  };
  for (const Case& c : cases) {
    const auto r = RunProgram(RM61CTL_PATH, c.args);
    EXPECT_EQ(r.exitStatus, c.status) << c.says << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
