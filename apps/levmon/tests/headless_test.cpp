// levmon --headless and rm61ctl leq as programs: a timed test saved to a job
// file, SIGTERM ending an untimed one, the CSV of whole, cut and damaged
// files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "apps/levmon/leq_file.h"
#include "apps/levmon/settings.h"
#include "apps/levmon/tests/levmon_fixture.h"
#include "client/testing/run_program.h"

namespace apps::levmon {
namespace {

using testing::Csv;
using testing::ScratchDir;
using testing::ToneService;
using testing::WaitFor;
using client::testing::RunProgram;

// The read failure is only an EXPECT, so parsing still runs on whatever bytes were read; callers
// check parse.error and sawEnd themselves.
LeqParse ParseFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(ReadFileBytes(path, bytes, error)) << error;
  return ParseLeq(bytes.data(), bytes.size());
}

// Counts only Record items, leaving out run headers, markers and end tags; each comparison adds 1
// or 0.
int Records(const LeqParse& parse) {
  int n = 0;
  for (const auto& item : parse.items) n += item.kind == LeqItem::Kind::Record;
  return n;
}

// Returns the index of the first header cell equal to name, or -1 when no cell matches.
int Column(const std::vector<std::string>& header, const std::string& name) {
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return static_cast<int>(i);
  }
  return -1;
}

class HeadlessTest : public ::testing::Test {
 protected:
  // The tone service must be up before any program is started, because its port is passed on the
  // command line.
  void SetUp() override {
    ASSERT_TRUE(service_.Started());
    // With a sine of amplitude 0.1 the mean square is 0.01 / 2, which is the term used for the
    // expected LAEQ below.
    service_.SetAmplitude(0.1f);
    ::setenv("XDG_DATA_HOME", dir_.Path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Members are built in this order and destroyed in reverse, so the scratch folder outlives
  // nothing that still writes into it.
  ToneService service_;
  ScratchDir dir_;
};

TEST_F(HeadlessTest, TimedTestToJobFileAndBackAsCsv) {
  const std::string job = dir_ / "night.leq";
  // --seconds 2 at one record per 100 ms asks for 20 records.
  const auto run = RunProgram(LEVMON_PATH, {"--headless", "--port", std::to_string(service_.Port()),
                                            "--seconds", "2", "--job", job});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const auto parse = ParseFile(job);
  ASSERT_TRUE(parse.error.empty()) << parse.error;
  EXPECT_TRUE(parse.sawEnd);
  ASSERT_FALSE(parse.items.empty());
  EXPECT_EQ(parse.items[0].kind, LeqItem::Kind::RunHeader);
  EXPECT_EQ(parse.items[0].testNumber, 1);
  // Ends in the tick that takes the 20th record; records taken with it stay.
  EXPECT_GE(Records(parse), 20);
  EXPECT_LE(Records(parse), 23);
  // The working file was emptied by the copy and closed with its end tag.
  const std::string working = DefaultWorkingFilePath();
  const auto rest = ParseFile(working);
  ASSERT_EQ(rest.items.size(), 1u);
  EXPECT_EQ(rest.items[0].kind, LeqItem::Kind::End);
  EXPECT_TRUE(ReadSettings(SettingsFilePath()).opened);

  const auto csv = RunProgram(RM61CTL_PATH, {"leq", job});
  ASSERT_EQ(csv.exitStatus, 0) << csv.err;
  const auto rows = Csv(csv.out);
  ASSERT_EQ(static_cast<int>(rows.size()), 1 + Records(parse));
  const auto& header = rows[0];
  // 5 + 45 + 4 + 36 = 90 columns, and every row below must have the same count.
  EXPECT_EQ(header.size(), 5u + 45 + 4 + 36);
  EXPECT_EQ(header[0], "Test");
  EXPECT_EQ(header[5], "LAI");
  EXPECT_EQ(header[10], "LApk");
  // 5 + 15 + 14 = 34, the index expected for this column.
  EXPECT_EQ(Column(header, "LCEQs Min"), 5 + 15 + 14);
  for (const auto& row : rows) EXPECT_EQ(row.size(), header.size());
  EXPECT_EQ(rows[1][1], "Untitled Job");
  EXPECT_EQ(rows[1][2], "LEQ-24 Measurement");
  // 10·log10(0.005) ≈ −23.0, and −23.0 + 42.8 + 39.9 ≈ 59.7, with a tolerance of 0.3.
  const float expected = 10 * std::log10(0.01f / 2) + 42.8f + 39.9f;
  EXPECT_NEAR(std::stod(rows.back()[Column(header, "LAEQ")]), expected, 0.3);
  // Minima are printed once their weighting has settled (1 s for Fast, 7 s
  // for Slow), empty before.
  EXPECT_EQ(rows[1][Column(header, "LAF Min")], "");
  const double fastMin = std::stod(rows.back()[Column(header, "LAF Min")]);
  EXPECT_LE(fastMin, std::stod(rows.back()[Column(header, "LAF Max")]));
  EXPECT_GT(fastMin, expected - 10.0);
  // A 2 s run never reaches the 7 s that Slow needs, so every data row leaves LAS Min empty.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][Column(header, "LAS Min")], "") << i;
  // Times step by 100 ms from the run start.
  EXPECT_EQ(rows[1][3].size(), 21u);
  EXPECT_NE(rows[1][3], rows[2][3]);
}

TEST_F(HeadlessTest, SigtermEndsTheTestLosingNothing) {
  const std::string job = dir_ / "term.leq";
  // fork and execl are used here rather than RunProgram, so the test can send SIGTERM while the
  // untimed run is still going; the child's stderr is sent to /dev/null.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string port = std::to_string(service_.Port());
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDERR_FILENO);
    ::execl(LEVMON_PATH, LEVMON_PATH, "--headless", "--port", port.c_str(), "--job", job.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // The working file is written at every tick.
  const std::string working = DefaultWorkingFilePath();
  int seen = 0;
  // The working file may not exist yet or may be caught mid-write; a failed read returns false, so
  // polling goes on until 10 records are seen or the wait ends.
  EXPECT_TRUE(WaitFor(
      [&] {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!ReadFileBytes(working, bytes, error)) return false;
        seen = Records(ParseLeq(bytes.data(), bytes.size()));
        return seen >= 10;
      },
      10000));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto parse = ParseFile(job);
  EXPECT_TRUE(parse.error.empty()) << parse.error;
  EXPECT_TRUE(parse.sawEnd);
  // The job file must hold at least as many records as the working file showed before the signal,
  // so stopping lost none of them.
  EXPECT_GE(Records(parse), seen);
}

TEST_F(HeadlessTest, UsageErrors) {
  // Each argument set must fail with exit status 2 and a message prefixed "levmon:"; args.back()
  // names the failing case.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--headless", "--seconds", "x"},
        std::vector<std::string>{"--headless", "--range", "3"},
        std::vector<std::string>{"--headless", "--input", "8"},
        std::vector<std::string>{"--headless", "--calibrate", "94", "--seconds", "5"},
        std::vector<std::string>{"--headless", "extra"},
        std::vector<std::string>{"--headless", "--bogus"}}) {
    const auto run = RunProgram(LEVMON_PATH, args);
    EXPECT_EQ(run.exitStatus, 2) << args.back();
    EXPECT_NE(run.err.find("levmon:"), std::string::npos);
  }
  // --help is not an error: it exits 0 and prints the options on stdout.
  const auto help = RunProgram(LEVMON_PATH, {"--headless", "--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("--seconds"), std::string::npos);
}

// A file of two tests with markers, written with the engine's encoders.
std::vector<uint8_t> TwoTests() {
  ByteWriter out;
  LevelRecord record;
  // The comma and the quotes in the job name test the CSV quoting.
  EncodeRunHeader(out, AutomationDateFromLocal(2026, 12, 12, 8, 0, 0), "Job, \"A\"", "Area", 1);
  for (int i = 0; i < 3; ++i) {
    record.Level(kWeightA, kLevelLeq) = 60.0f + static_cast<float>(i);
    // The two markers come before the third record, so that record's row carries "3 5" in column
    // 4.
    if (i == 2) {
      EncodeMarker(out, 3);
      EncodeMarker(out, 5);
    }
    EncodeLevelRecord(out, record);
  }
  // record is reused, so both records of the second test keep LAEQ 62.
  EncodeRunHeader(out, AutomationDateFromLocal(2026, 12, 12, 9, 0, 0), "Job", "Area 2", 2);
  EncodeLevelRecord(out, record);
  EncodeLevelRecord(out, record);
  return out.Bytes();
}

TEST(Rm61ctlLeq, WholeCutAndDamagedFiles) {
  ScratchDir dir;
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return dir / name;
  };
  auto bytes = TwoTests();
  auto run = RunProgram(RM61CTL_PATH, {"leq", write("whole.leq", bytes)});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  auto rows = Csv(run.out);
  // 1 header row + 3 records + 2 records = 6 rows.
  ASSERT_EQ(rows.size(), 6u);
  // The job name is quoted because it holds a comma, and its inner quotes are doubled.
  EXPECT_NE(run.out.find("\n1,\"Job, \"\"A\"\"\",\"Area\","), std::string::npos);  // quotes doubled
  EXPECT_EQ(rows[1][3], "2026-12-12 08:00:00.0");
  // Each record's time is 0.1 s after the one before it, counted from its run header.
  EXPECT_EQ(rows[2][3], "2026-12-12 08:00:00.1");
  EXPECT_EQ(rows[3][4], "3 5");
  EXPECT_EQ(rows[3][Column(rows[0], "LAEQ")], "62.00");
  EXPECT_EQ(rows[4][0], "2");
  EXPECT_EQ(rows[4][3], "2026-12-12 09:00:00.0");

  // Cut inside the last record: the four whole records and a note.
  run = RunProgram(RM61CTL_PATH, {"leq", write("cut.leq", std::vector<uint8_t>(bytes.begin(), bytes.end() - 100))});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(Csv(run.out).size(), 5u);
  // A cut file still exits 0 and prints the whole records; the note on stderr gives the offset
  // where the unfinished record starts, bytes.size() − 345.
  EXPECT_NE(run.err.find("offset " + std::to_string(bytes.size() - 345)), std::string::npos) << run.err;

  // Nonsense after the first record.
  bytes[bytes.size() - 345] = 0x33;
  // Unlike a cut, an unknown tag fails the whole file with exit 1.
  run = RunProgram(RM61CTL_PATH, {"leq", write("bad.leq", bytes)});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("offset " + std::to_string(bytes.size() - 345) + ": unknown item tag 0x33"),
            std::string::npos)
      << run.err;

  // A missing file exits 1 and names the file; leq given no path at all is a usage error with exit
  // 2.
  run = RunProgram(RM61CTL_PATH, {"leq", dir / "missing.leq"});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("missing.leq"), std::string::npos);
  EXPECT_EQ(RunProgram(RM61CTL_PATH, {"leq"}).exitStatus, 2);
}

}  // namespace
}  // namespace apps::levmon
