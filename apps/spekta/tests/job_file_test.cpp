// Job files: the record text, the last area and location of real and
// damaged files, and the viewer's exports.
#include "apps/spekta/job_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace apps::spekta;

class JobFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/spekta-job.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string dir_;
};

JobRecord SingleTest() {
  JobRecord r;
  r.calibrationDb = 1.25;
  r.job = "Hall";
  r.area = "Main Floor";
  r.location = "Location";
  // The stored location number is one below the printed one: 0 is written as 001 here, and 7 as
  // 008 in the next test.
  r.locationNumber = 0;
  r.dateText = "05 March 26 14:07 Hours";
  r.sti = 0.614;
  r.totalLevel = 71.26;
  for (int k = 0; k < kStiBands; ++k) {
    r.bandLevel[k] = 60.0 + k;
    r.lowIndex[k] = 0.5 + 0.01 * k;
    r.highIndex[k] = 0.6 + 0.01 * k;
    r.bandValid[k] = true;
  }
  // Only the last band, 125 Hz, is invalid, so its Status column prints "?" while the other six
  // print "ok".
  r.bandValid[6] = false;
  return r;
}

TEST_F(JobFileTest, SingleTestRecordByteForByte) {
  const std::string expected =
      "=Spekta v1.1===MV1.2======\r\n"  // 1.25 prints as 1.2 (round half to even)
      "Hall\r\nMain Floor\r\nLocation 001\r\n05 March 26 14:07 Hours\r\n\r\n"
      "STI-PA-0.61\tSingle Test Result\r\n"
      "\t\tCIS-0.79\tLEQ-71.3\r\n\r\n"
      "Band\tLEQ\tMF1\tMF2\tStatus\r\n"
      "8000 Hz\t60.0\t0.50\t0.60\tok\r\n"
      "4000 Hz\t61.0\t0.51\t0.61\tok\r\n"
      "2000 Hz\t62.0\t0.52\t0.62\tok\r\n"
      "1000 Hz\t63.0\t0.53\t0.63\tok\r\n"
      "500 Hz\t64.0\t0.54\t0.64\tok\r\n"
      "250 Hz\t65.0\t0.55\t0.65\tok\r\n"
      "125 Hz\t66.0\t0.56\t0.66\t?\r\n"
      "----------------------------------------\r\n\r\n";
  // The whole record is compared as one string, so any change in spacing, decimals or line ends
  // fails here.
  EXPECT_EQ(FormatRecord(SingleTest()), expected);
}

// The same record is reformatted with one field changed at a time, so each assertion ties one
// field to the text it controls.
TEST_F(JobFileTest, AverageQuestionableAndMarkedRecordLines) {
  JobRecord r = SingleTest();
  // Voice 1 turns the MV of the marker line into FV.
  r.voice = 1;
  r.tests = 3;
  r.stdDev = 0.0123;
  r.questionable = true;
  r.hasMarks = true;
  r.markedLevel.fill(55.55);
  r.location = "Stage Left";
  r.locationNumber = 7;
  const std::string text = FormatRecord(r);
  EXPECT_NE(text.find("=Spekta v1.1===FV"), std::string::npos);
  EXPECT_NE(text.find("Stage Left 008\r\n"), std::string::npos);
  EXPECT_NE(text.find("STI-PA-0.61??\t3 Test Avg, Std. Dev.-0.012\r\n"), std::string::npos);
  // hasMarks adds a sixth Level column, each marked level printed to one decimal, so 55.55 shows
  // as 55.5.
  EXPECT_NE(text.find("Band\tLEQ\tMF1\tMF2\tStatus\tLevel\r\n"), std::string::npos);
  EXPECT_NE(text.find("8000 Hz\t60.0\t0.50\t0.60\tok\t55.5\r\n"), std::string::npos);
  r.tests = 1;
  // Back at one test, the single-result line still carries the questionable mark.
  EXPECT_NE(FormatRecord(r).find("STI-PA-0.61??\tSingle Test Result\r\n"), std::string::npos);
  // A line break typed into a name stays inside its line.
  r.area = "Main\r\nFloor";
  // Each of \r and \n becomes one space, so "Main\r\nFloor" is written as "Main  Floor" with two
  // spaces.
  EXPECT_NE(FormatRecord(r).find("\r\nMain  Floor\r\nStage Left 008\r\n"), std::string::npos);
  // An STI of 0 has no logarithm: CIS reads -1.00, the floor of the scale.
  r.sti = 0.0;
  EXPECT_NE(FormatRecord(r).find("CIS--1.00\t"), std::string::npos);
}

TEST_F(JobFileTest, RecordDateUsesEnglishMonthNames) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 7;
  // tm_year counts from 1900 and tm_mon from 0; tm_isdst -1 lets mktime pick daylight saving
  // itself, so the local hour and minute come back exactly as set.
  t.tm_isdst = -1;
  EXPECT_EQ(FormatRecordDate(std::mktime(&t)), "05 March 26 14:07 Hours");
}

TEST(ParseLocationLine, Cases) {
  struct Case { const char* line; const char* location; int number; };
  // The cases show that only a space followed by a three-digit tail counts as a number: "Room 12"
  // keeps its digits in the name, a line of bare digits stays a name with 0, and a line holding
  // only a number takes the default name "Location".
  for (const Case c : {Case{"Stage Left 007", "Stage Left", 7}, Case{"Lobby", "Lobby", 0},
                       Case{"007", "007", 0}, Case{" 012", "Location", 12},
                       Case{"  Foyer   123", "Foyer", 123}, Case{"Room 12", "Room 12", 0}}) {
    std::string location;
    // Starting at -1 proves the parser writes the number in every case, 0 included.
    int number = -1;
    ParseLocationLine(c.line, location, number);
    EXPECT_EQ(location, c.location) << c.line;
    EXPECT_EQ(number, c.number) << c.line;
  }
}

TEST_F(JobFileTest, SavesNumberLocationsAndTheParserContinuesThem) {
  const std::string job = Path("hall.sti");
  JobRecord r = SingleTest();
  std::string error;
  ASSERT_TRUE(AppendRecord(job, r, error)) << error;
  JobPlace place;
  ASSERT_EQ(ReadLastPlace(job, place, error), ReadPlaceResult::Ok);
  EXPECT_EQ(place.area, "Main Floor");
  EXPECT_EQ(place.location, "Location");
  // The place holds the printed number of the last record, which is the stored number for the next
  // save.
  EXPECT_EQ(place.number, 1);  // the next save writes 002
  r.locationNumber = place.number;
  r.area = "Stage";
  r.location = "Stage Left";
  // Stored 6 prints as 007, so the parser then reports 7.
  r.locationNumber = 6;
  ASSERT_TRUE(AppendRecord(job, r, error));
  ASSERT_EQ(ReadLastPlace(job, place, error), ReadPlaceResult::Ok);
  EXPECT_EQ(place.area, "Stage");
  EXPECT_EQ(place.location, "Stage Left");
  EXPECT_EQ(place.number, 7);
  const std::string text = Read(job);
  EXPECT_EQ(text, FormatRecord(SingleTest()) + FormatRecord(r));  // appended, nothing lost
  // JobNameOfPath drops the folder and the .sti ending: ".../hall.sti" gives "hall".
  EXPECT_EQ(JobNameOfPath(job), "hall");
}

TEST_F(JobFileTest, DamagedAndForeignFilesGiveTheLastCompleteRecordOrDefaults) {
  const std::string first = FormatRecord(SingleTest());
  JobRecord second = SingleTest();
  second.area = "Balcony";
  const std::string cut = FormatRecord(second).substr(0, 40);  // marker, job, part of the area
  struct Case { std::string text; const char* area; const char* location; int number; };
  // A record cut short, or one with an empty area line, is passed over for the complete record
  // before it; a v1.0 file whose location has no number gives 0; foreign, binary and empty files
  // still return Ok with the defaults.
  const Case cases[] = {
      {first + cut, "Main Floor", "Location", 1},
      {first + "=Spekta v1.1===MV0.0======\r\nJob\r\n\r\nLobby 004\r\n", "Main Floor", "Location", 1},
      {"=Spekta v1.0===MV0.0======\r\nOld\r\nWing\r\nLobby\r\n", "Wing", "Lobby", 0},
      {"a foreign file\nwith lines\n", kDefaultArea, kDefaultLocation, 0},
      {std::string("\x00\x01\xff garbage", 11), kDefaultArea, kDefaultLocation, 0},
      {"", kDefaultArea, kDefaultLocation, 0},
  };
  for (const Case& c : cases) {
    Write(Path("x.sti"), c.text);
    JobPlace place;
    // Presetting "kept" shows that a readable file always overwrites the area, with defaults if it
    // holds no record.
    place.area = "kept";
    std::string error;
    ASSERT_EQ(ReadLastPlace(Path("x.sti"), place, error), ReadPlaceResult::Ok);
    EXPECT_EQ(place.area, c.area) << c.text;
    EXPECT_EQ(place.location, c.location) << c.text;
    EXPECT_EQ(place.number, c.number) << c.text;
  }
}

TEST_F(JobFileTest, UnreadableFilesKeepOrResetThePlaceWithAMessage) {
  JobPlace place;
  place.area = "Kept";
  std::string error;
  // A missing file returns CannotOpen and leaves the place as it was, unlike the folder case
  // below, which resets it to defaults.
  EXPECT_EQ(ReadLastPlace(Path("missing.sti"), place, error), ReadPlaceResult::CannotOpen);
  EXPECT_EQ(place.area, "Kept");
  EXPECT_FALSE(error.empty());
  error.clear();
  // A folder opens but cannot be read.
  EXPECT_EQ(ReadLastPlace(dir_, place, error), ReadPlaceResult::ReadError);
  EXPECT_EQ(place.area, kDefaultArea);
  EXPECT_FALSE(error.empty());
  // Appending where no file can be made says why and writes nothing.
  EXPECT_FALSE(AppendRecord(Path("no/such/folder.sti"), SingleTest(), error));
  EXPECT_FALSE(error.empty());
}

TEST_F(JobFileTest, CsvExportHasOneLinePerCompleteRecord) {
  JobRecord avg = SingleTest();
  avg.tests = 3;
  avg.stdDev = 0.01;
  avg.questionable = true;
  avg.area = "Say \"Hi\"";
  const std::string job = Path("j.sti");
  // The third record is cut at 120 bytes, so the export holds just the two complete records after
  // the header and its blank line.
  Write(job, FormatRecord(SingleTest()) + FormatRecord(avg) +
                 FormatRecord(SingleTest()).substr(0, 120));  // cut before its Band line
  std::string error;
  ASSERT_TRUE(ExportCsv(job, Path("j.csv"), error)) << error;
  EXPECT_EQ(Read(Path("j.csv")),
            "Job,Area,Location,STI-PA,Average,dBAS,CIS,Date and Time\r\n\r\n"
            "\"Hall\",\"Main Floor\",\"Location 001\",0.61,\"Single Test Result\",71.3,0.79,"
            "05 March 26 14:07 Hours\r\n"
            "\"Hall\",\"Say \"\"Hi\"\"\",\"Location 001\",0.61??,\"3 Test Avg, Std. Dev.-0.010\",71.3,0.79,"
            "05 March 26 14:07 Hours\r\n");
}

TEST_F(JobFileTest, ExportsCopyOrDropBandTablesAndNeverOverwriteTheJob) {
  const std::string job = Path("j.sti");
  const std::string text = FormatRecord(SingleTest()) + FormatRecord(SingleTest());
  Write(job, text);
  std::string error;
  ASSERT_TRUE(ExportCopy(job, Path("copy.txt"), error));
  EXPECT_EQ(Read(Path("copy.txt")), text);
  ASSERT_TRUE(ExportWithoutReport(job, Path("short.txt"), error));
  // The short export keeps each record's header, result lines and closing dashes, and drops only
  // the Band heading and the band rows.
  const std::string oneShort =
      "=Spekta v1.1===MV1.2======\r\nHall\r\nMain Floor\r\nLocation 001\r\n05 March 26 14:07 Hours\r\n\r\n"
      "STI-PA-0.61\tSingle Test Result\r\n\t\tCIS-0.79\tLEQ-71.3\r\n\r\n"
      "----------------------------------------\r\n\r\n";
  EXPECT_EQ(Read(Path("short.txt")), oneShort + oneShort);
  // Onto itself: nothing happens, for any of the three.
  EXPECT_TRUE(ExportCsv(job, job, error));
  EXPECT_TRUE(ExportWithoutReport(job, job, error));
  EXPECT_TRUE(ExportCopy(job, job, error));
  EXPECT_EQ(Read(job), text);
  // A source that cannot be opened makes ExportCopy return false.
  EXPECT_FALSE(ExportCopy(Path("missing.sti"), Path("x.txt"), error));
}

}  // namespace
