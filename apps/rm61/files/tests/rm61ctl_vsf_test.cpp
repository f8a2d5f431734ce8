// "rm61ctl vsf" run as a program: a spectrum file as CSV, refused files with
// the reader's message and exit 1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/rm61/files/spectrum_file.h"

namespace apps::rm61 {
namespace {

// Holds one run of the command: status is the exit code, or -1 when the process ended without
// exiting normally (for example on a signal); out is stdout split into lines without their line
// feeds; err is all of stderr as one string.
struct RunResult {
  int status = -1;
  std::vector<std::string> out;
  std::string err;
};

class VsfCommandTest : public testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in place, so it is given the string's own buffer and dir_
  // takes the edited name. A null result stops the test before any file is written.
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "rm61ctl-vsf-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode writes the text byte for byte, with no line-end conversion. The returned path is
  // what goes on the command line.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The command goes through the shell, with stdout and stderr redirected to files in the test
  // directory. Each call overwrites the previous out.txt and err.txt, so only the latest run is
  // read. The arguments are pasted in unquoted.
  RunResult Run(const std::string& args) {
    const std::string out = (dir_ / "out.txt").string();
    const std::string err = (dir_ / "err.txt").string();
    const std::string command = std::string(RM61CTL_PATH) + " " + args + " >" + out + " 2>" + err;
    RunResult r;
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code. WEXITSTATUS is only meaningful when
    // WIFEXITED holds.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream o(out);
    for (std::string line; std::getline(o, line);) r.out.push_back(line);
    std::stringstream e;
    e << std::ifstream(err).rdbuf();
    r.err = e.str();
    return r;
  }

  std::filesystem::path dir_;
};

// Row 0 is the CSV header and rows 1..242 are file positions 0..241, so 243 lines in all. Position
// 10 lands on row 11, the 16 kHz octave band, and position 11 on row 12, the first third-octave
// band. Bands left at zero amplitude print as -999.00.
TEST_F(VsfCommandTest, PrintsEveryBandInTheFilesOrder) {
  Spectrum s;
  s.amplitude[FileOrderBand(10)] = static_cast<float>(AmplitudeOfLevel(45.5));
  s.amplitude[FileOrderBand(11)] = static_cast<float>(AmplitudeOfLevel(12.25));
  s.dateText = "Sunday, 13 December 2026 10:11:12 File V4.1";
  const RunResult r = Run("vsf " + Write("a.vsf", FormatSpectrumFile(s, {})));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.size(), 243u);
  EXPECT_EQ(r.out[0], "Resolution,Frequency (Hz),Level (dB)");
  EXPECT_EQ(r.out[1], "1/1,15.63,-999.00");
  EXPECT_EQ(r.out[11], "1/1,16000.00,45.50");
  EXPECT_EQ(r.out[12], "1/3,12.40,12.25");
  EXPECT_EQ(r.out[44].substr(0, 10), "1/3,20158.");
  EXPECT_EQ(r.out[45].substr(0, 4), "1/6,");
  EXPECT_EQ(r.out[111].substr(0, 5), "1/12,");
  EXPECT_EQ(r.out[242].substr(0, 5), "1/12,");
}

// The reader's refusal gives exit code 1 with its message on stderr and nothing on stdout. A
// missing file gets the same message as unreadable content. Exit code 2 is for a wrong argument
// count: none, or two files.
TEST_F(VsfCommandTest, RefusesWithTheReadersMessage) {
  std::string text = FormatSpectrumFile(Spectrum{}, {});
  // The pattern is exactly 12 characters (8 for "Samples:", 1 tab, 3 digits), so only the count
  // changes.
  text.replace(text.find("Samples:\t242"), 12, "Samples:\t241");
  RunResult r = Run("vsf " + Write("short.vsf", text));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("Invalid Sample Length :-("), std::string::npos) << r.err;
  r = Run("vsf " + (dir_ / "missing.vsf").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Not a valid VORN Spectrum File :-("), std::string::npos) << r.err;
  EXPECT_EQ(Run("vsf").status, 2);
  EXPECT_EQ(Run("vsf a.vsf b.vsf").status, 2);
}

}  // namespace
}  // namespace apps::rm61
