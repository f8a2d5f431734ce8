// Tests of "rm61ctl check slm": the report is written whole, or not at all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int RunCheck(const std::string& args) {
  const std::string command = std::string(RM61CTL_PATH) + " check slm " + args + " >/dev/null 2>&1";
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(CheckSlmTest, WritesTheReportAndRefusesBadArguments) {
  std::string templ = (std::filesystem::temp_directory_path() / "rm61ctl-check-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const std::filesystem::path dir = templ;
  const auto report = dir / "slm-accuracy.md";
  ASSERT_EQ(RunCheck("--output " + report.string()), 0);
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  const std::string md = text.str();
  EXPECT_EQ(md.rfind("# Sound level meter accuracy", 0), 0u);
  EXPECT_NE(md.find("rm61ctl check slm --output docs/slm-accuracy.md"), std::string::npos);
  for (const char* section : {"## Frequency weightings", "## Time weightings: decay rates",
                              "## Time weightings: 4 kHz tonebursts", "## Octave bands"}) {
    EXPECT_NE(md.find(section), std::string::npos) << section;
  }
  EXPECT_FALSE(std::filesystem::exists(report.string() + ".tmp"));

  EXPECT_EQ(RunCheck("extra"), 2);
  EXPECT_EQ(RunCheck("--output " + (dir / "no-such-folder" / "x.md").string()), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
