// Tests of "rm61ctl check slm": the report is written whole, or not at all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Output is thrown away; only the exit status is returned, -1 if the run did not exit normally.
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
  // rfind with position 0 can match only at the start, so this checks that the report begins with
  // the title.
  EXPECT_EQ(md.rfind("# Sound level meter accuracy", 0), 0u);
  EXPECT_NE(md.find("rm61ctl check slm --output docs/slm-accuracy.md"), std::string::npos);
  for (const char* section : {"## Frequency weightings", "## Time weightings: decay rates",
                              "## Time weightings: 4 kHz tonebursts", "## Octave bands"}) {
    EXPECT_NE(md.find(section), std::string::npos) << section;
  }
  // No temporary file may be left beside the finished report.
  EXPECT_FALSE(std::filesystem::exists(report.string() + ".tmp"));

  // The verdict column of every table row: what each section must say, and
  // the rows that say otherwise.
  struct Section {
    // Only its line is searched for, so "### Base ten" and "### Base two" each get their own scan.
    std::string heading;
    std::string verdict;  // of every row not listed below
    std::vector<std::pair<std::string, std::string>> exceptions;  // first cell, verdict
    // The count of measured rows that the section's table must hold.
    size_t rows;
  };
  const Section sections[] = {
      {"## Frequency weightings", "within", {}, 34},
      {"## Time weightings: decay rates", "within", {{"I", "not specified"}}, 3},
      {"## Time weightings: 4 kHz tonebursts", "within", {}, 33},
      {"### Base ten", "within", {{"63 Hz", "**outside** at G^0.5"}, {"31.5 Hz", "**outside** at G^0.5"}}, 9},
      {"### Base two", "within", {}, 9},
  };
  for (const Section& section : sections) {
    SCOPED_TRACE(section.heading);
    // The scan runs from the heading to the next line starting with '#' or to the end of the first
    // table, whichever comes first.
    const size_t start = md.find(section.heading);
    ASSERT_NE(start, std::string::npos);
    std::istringstream lines(md.substr(start));
    std::string line;
    std::getline(lines, line);  // the heading
    size_t rows = 0;
    bool inTable = false;
    while (std::getline(lines, line)) {
      if (line.rfind("#", 0) == 0) break;
      if (line.rfind("|", 0) != 0) {
        // Lines of prose before the table are skipped, while the first non-table line after it
        // ends the section.
        if (inTable) break;
        continue;
      }
      inTable = true;
      // Cells between the bars; the header, the rule and the limits row are
      // not measurements.
      std::vector<std::string> cells;
      size_t at = 1;
      // The text before the first bar and after the last bar is not a cell.
      for (size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1) {
        std::string cell = line.substr(at, bar - at);
        // Trimming a cell of spaces only: find_first_not_of gives npos and empties it, and the
        // following npos + 1 wraps to 0, so the second erase does nothing.
        cell.erase(0, cell.find_first_not_of(' '));
        cell.erase(cell.find_last_not_of(' ') + 1);
        cells.push_back(cell);
      }
      // Skipped: the header row (last cell "Verdict"), the rule rows ("---" or ":--"), the limits
      // row and any line with fewer than two cells.
      if (cells.size() < 2 || cells.back() == "Verdict" || cells.back().find("---") != std::string::npos ||
          cells.front() == "class 1 limits" || cells.back().find(":--") != std::string::npos) {
        continue;
      }
      std::string want = section.verdict;
      // If two exceptions name the same first cell, the later one wins.
      for (const auto& [first, verdict] : section.exceptions) {
        if (cells.front() == first) want = verdict;
      }
      EXPECT_EQ(cells.back(), want) << line;
      ++rows;
    }
    EXPECT_EQ(rows, section.rows);
  }

  // An unknown argument is a usage error (2); a report in a folder that does not exist cannot be
  // written (1).
  EXPECT_EQ(RunCheck("extra"), 2);
  EXPECT_EQ(RunCheck("--output " + (dir / "no-such-folder" / "x.md").string()), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
