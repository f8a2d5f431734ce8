// rm61ctl selftest, run as a user runs it: every check passes on a sound
// suite, a wrong truth shows as a FAIL line and exit 1, and the report
// holds what the lines say.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/testing/run_program.h"

namespace tools {
namespace {

using client::testing::ProgramResult;
using client::testing::RunProgram;

// Leaves the ctest timeout 10 s to report a program that hangs.
constexpr int kRunTimeoutS = RM61CTL_SELFTEST_TIMEOUT_S - 10;
#ifdef RM61CTL_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rm61ctl-selftest-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Rm61ctlSelftest, EveryCheckPassesEndToEndAndTheReportSaysSo) {
  Scratch dir;
  const std::string report = dir / "selftest.md";
  const ProgramResult result = RunProgram(RM61CTL_PATH, {"selftest", "--report", report}, kRunTimeoutS);
  const std::vector<std::string> lines = Lines(result.out);
  if (kSanitized) {
    // Slowed down many times, the service loses frames and the checks
    // through it fail; the run must still end by itself, cleanly (a
    // sanitizer's report ends it with a status of its own), every line
    // well formed.
    ASSERT_TRUE(result.exitStatus == 0 || result.exitStatus == 1) << result.out << result.err;
    ASSERT_EQ(lines.size(), 16u) << result.out;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].rfind("PASS  ", 0) == 0 || lines[i].rfind("FAIL  ", 0) == 0) << lines[i];
    }
    EXPECT_TRUE(std::filesystem::exists(report));
    return;
  }
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  ASSERT_EQ(lines.size(), 16u) << result.out;
  // Each kind of check has its line, and each line gives figure and tolerance.
  const char* kChecks[] = {"installed firmware", "A weighting",   "C weighting",      "time weighting F and S",
                           "tonebursts",    "1/1-octave bands", "1/3-octave bands",
                           "STI",           "calibrated Leq",   "delay of a 17 m path",
                           "impedance",     "RT60",             "levmon, spekta and rm61ctl record"};
  for (const char* check : kChecks) {
    bool found = false;
    for (size_t i = 0; i + 1 < lines.size(); ++i) found = found || Contains(lines[i], check);
    EXPECT_TRUE(found) << check;
  }
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("PASS  ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[i].back(), ']') << lines[i];
  }
  EXPECT_EQ(lines.back().rfind("PASS: 15 of 15 checks passed in ", 0), 0u) << lines.back();

  const std::string text = ReadFile(report);
  EXPECT_TRUE(Contains(text, "**PASS**: 15 of 15 checks passed")) << text;
  EXPECT_TRUE(Contains(text, "| PASS | calibrated Leq of a 94.0 dB SPL calibrator")) << text;
  EXPECT_FALSE(Contains(text, "FAIL")) << text;
  EXPECT_FALSE(std::filesystem::exists(dir / "selftest.md.tmp"));
}

TEST(Rm61ctlSelftest, AWrongTruthFailsItsCheckAndTheRun) {
  Scratch dir;
  const std::string report = dir / "selftest.md";
  std::ofstream(report) << "the last report\n";
  // The STI truth moved by 0.1: each of the three STI checks must fail,
  // and nothing else.
  ::setenv("RM61_SELFTEST_STI_OFFSET", "0.1", 1);
  const ProgramResult result = RunProgram(RM61CTL_PATH, {"selftest", "--offline", "--report", report}, kRunTimeoutS);
  ::unsetenv("RM61_SELFTEST_STI_OFFSET");
  EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
  int failed = 0;
  for (const std::string& line : Lines(result.out)) {
    if (line.rfind("FAIL  ", 0) == 0) {
      ++failed;
      EXPECT_TRUE(Contains(line, "STI of a STIPA signal")) << line;
    }
  }
  EXPECT_EQ(failed, 3) << result.out;
  EXPECT_TRUE(Contains(result.out, "FAIL: 6 of 9 checks passed")) << result.out;
  const std::string text = ReadFile(report);
  EXPECT_TRUE(Contains(text, "**FAIL**: 6 of 9 checks passed")) << text;
  EXPECT_TRUE(Contains(text, "| **FAIL** | STI of a STIPA signal, m = 0.5")) << text;
}

TEST(Rm61ctlSelftest, UsageErrorsAndAnUnwritableReport) {
  EXPECT_EQ(RunProgram(RM61CTL_PATH, {"selftest", "--bogus"}).exitStatus, 2);
  EXPECT_EQ(RunProgram(RM61CTL_PATH, {"selftest", "extra"}).exitStatus, 2);
  EXPECT_EQ(RunProgram(RM61CTL_PATH, {"selftest", "--port", "70000"}).exitStatus, 2);
  const ProgramResult help = RunProgram(RM61CTL_PATH, {"selftest", "--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(Contains(help.out, "--report FILE.md")) << help.out;
  // The checks pass, but a report that cannot be written is a failure.
  const ProgramResult result =
      RunProgram(RM61CTL_PATH, {"selftest", "--offline", "--report", "/nonexistent-folder/selftest.md"}, kRunTimeoutS);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(Contains(result.err, "/nonexistent-folder/selftest.md")) << result.err;
}

}  // namespace
}  // namespace tools
