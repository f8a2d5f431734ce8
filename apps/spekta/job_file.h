// Spekta's job files (.sti): plain text reports that grow by one record per
// saved result, the parser that recovers the last area and location of a
// file, and the exports of the job-file viewer.
//
// Text fields are written as the UTF-8 bytes the user typed: a record of
// plain ASCII text is the same in any single-byte code page, and the tools
// a Linux user reads reports with take UTF-8.
#pragma once

#include <array>
#include <ctime>
#include <string>

#include "apps/spekta/stidetect.h"

namespace apps::spekta {

constexpr const char* kJobExtension = ".sti";
constexpr const char* kDefaultJob = "New Job";
constexpr const char* kDefaultArea = "New Area";
constexpr const char* kDefaultLocation = "Location";
constexpr const char* kRecordSeparator = "----------------------------------------";
constexpr const char* kCsvHeader = "Job,Area,Location,STI-PA,Average,dBAS,CIS,Date and Time\r\n\r\n";
extern const char* const kBandNames[kStiBands];  // "8000 Hz" .. "125 Hz"

// What one record holds.
struct JobRecord {
  int voice = 0;                // 0 male ("MV"), 1 female ("FV")
  double calibrationDb = 0.0;   // constant of the selected input
  std::string job, area, location;
  int locationNumber = 0;       // 0-based; written as number + 1
  std::string dateText;         // FormatRecordDate
  unsigned tests = 1;           // 2 or more: an average
  double sti = 0.0;
  double stdDev = 0.0;
  bool questionable = false;
  double totalLevel = 0.0;
  std::array<double, kStiBands> bandLevel{};
  std::array<double, kStiBands> lowIndex{};
  std::array<double, kStiBands> highIndex{};
  std::array<bool, kStiBands> bandValid{};
  bool hasMarks = false;
  std::array<double, kStiBands> markedLevel{};
};

// "%d %B %y %H:%M Hours" of a local time, English month names.
std::string FormatRecordDate(std::time_t when);
// The record's text, lines ending in CR LF.
std::string FormatRecord(const JobRecord& record);
// 1 + log10(sti); -inf-safe: a non-positive STI gives 1 + log10 of 0.01.
double Cis(double sti);

// Appends the record at the file's end, creating the file when missing.
// False with the system's error text on failure (nothing else written).
bool AppendRecord(const std::string& path, const JobRecord& record, std::string& error);

// Where the next record of a job goes.
struct JobPlace {
  std::string area = kDefaultArea;
  std::string location = kDefaultLocation;
  int number = 0;  // 0-based
};
// Splits a record's location line: more than three characters ending in
// three digits give the digits' value as number (the 0-based number of the
// next location) and the rest, trimmed, as text ("Location" when empty);
// anything else is the text whole, number 0.
void ParseLocationLine(const std::string& line, std::string& location, int& number);

enum class ReadPlaceResult {
  Ok,          // place holds the last complete record's values (or defaults)
  CannotOpen,  // place left as it was
  ReadError,   // place holds the defaults
};
// The area and location of the last complete record of a job file. error
// gets the system's text when the result is not Ok.
ReadPlaceResult ReadLastPlace(const std::string& path, JobPlace& place, std::string& error);

// Job name of a path: the file name without folder and extension.
std::string JobNameOfPath(const std::string& path);

// Exports of the job-file viewer. A target equal to the job file's path does
// nothing (and succeeds). False with the system's error text on failure; a
// partly written target remains.
bool ExportCopy(const std::string& jobPath, const std::string& target, std::string& error);
bool ExportCsv(const std::string& jobPath, const std::string& target, std::string& error);
bool ExportWithoutReport(const std::string& jobPath, const std::string& target, std::string& error);
// The same on text in memory.
std::string CsvOfJobText(const std::string& text);
std::string WithoutReportOfJobText(const std::string& text);

}  // namespace apps::spekta
