// Spekta's job files and the exports of the job-file viewer.
#include "apps/spekta/job_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace apps::spekta {

// Row order of every band table, highest band first: FormatRecord writes index 0 as the 8000 Hz
// row.
const char* const kBandNames[kStiBands] = {"8000 Hz", "4000 Hz", "2000 Hz", "1000 Hz",
                                           "500 Hz",  "250 Hz",  "125 Hz"};

namespace {

// Together with kVersion this forms the first line of each new record. IsMarker also accepts
// records written as 1.0.
constexpr const char* kMarker = "=Spekta v";
constexpr const char* kVersion = "1.1";

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte stack buffer first. When vsnprintf reports a longer result n, it formats
// again into a string of n + 1 bytes with a fresh va_start, because the first pass used up the
// list. The resize then drops the terminator. A negative n, a format error, gives an empty string.
std::string Printf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(out.data(), out.size(), format, args);
  va_end(args);
  out.resize(static_cast<size_t>(n));
  return out;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The cast keeps bytes of 128 and above, as in UTF-8 text, from reading as negative and counting
// as control characters; tab is below 32 and counts.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

bool IsMarker(const std::string& line) {
  return StartsWith(line, "=Spekta v1.0") || StartsWith(line, "=Spekta v1.1");
}

// The line up to its first control character.
std::string UpToControl(const std::string& line) {
  // A tab counts as control, so "Hall\t12" yields "Hall".
  size_t i = 0;
  while (i < line.size() && !IsControl(line[i])) ++i;
  return line.substr(0, i);
}

// Lines with their ends (LF, or CR LF) removed; a last line without an end
// counts too.
std::vector<std::string> SplitLines(const std::string& text) {
  // "a\r\nb" gives {"a", "b"}. A final "\n" adds no empty line, but "a\n\n" gives {"a", ""},
  // because the loop stops only when start reaches the end.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string SystemError() { return std::strerror(errno); }

// opened lets callers tell a file that could not be opened from one that failed while reading.
// errno is saved before fclose, which may change it, and EIO stands in when the stream failed
// without setting it.
bool ReadWhole(const std::string& path, std::string& text, std::string& error, bool& opened) {
  opened = false;
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = SystemError();
    return false;
  }
  opened = true;
  text.clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    error = std::strerror(readErrno != 0 ? readErrno : EIO);
    return false;
  }
  return true;
}

// Truncates the target, so the old contents are gone even if the write then fails.
bool WriteWhole(const std::string& path, const std::string& text, std::string& error) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = SystemError();
    return false;
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) {
    error = SystemError();
    return false;
  }
  return true;
}

// CSV quoting: inner quotes are doubled, so He said "hi" becomes "He said ""hi""".
std::string Quoted(const std::string& field) {
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The text after key up to the first blank or control character; empty
// when key is not in line.
bool ValueAfter(const std::string& line, const char* key, std::string& value) {
  const size_t at = line.find(key);
  if (at == std::string::npos) return false;
  size_t i = at + std::strlen(key);
  const size_t from = i;
  while (i < line.size() && line[i] != ' ' && !IsControl(line[i])) ++i;
  value = line.substr(from, i - from);
  return true;
}

bool Describe(const std::string& line, std::string& description) {
  // A single test gives "Single Test Result" to the end of the line. For an average it backs up
  // from " Test Av" over the count to the blank or tab before it, giving "3 Test Avg, Std.
  // Dev.-0.012".
  size_t at = line.find("Single Test");
  if (at == std::string::npos) {
    const size_t avg = line.find(" Test Av");
    if (avg == std::string::npos) return false;
    at = avg;
    while (at > 0 && line[at - 1] != ' ' && !IsControl(line[at - 1])) --at;
  }
  const size_t end = line.find_first_of("\r\n", at);
  description = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return true;
}

constexpr const char* kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

}  // namespace

// Two-digit day, full month name, the last two digits of the year, then a 24-hour time followed by
// "Hours".
std::string FormatRecordDate(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return Printf("%02d %s %02d %02d:%02d Hours", local.tm_mday, kMonths[local.tm_mon % 12],
                local.tm_year % 100, local.tm_hour, local.tm_min);
}

// The 0.01 floor keeps the logarithm defined: STI 0.5 gives 1 + log10(0.5) ≈ 0.70, and STI 0 gives
// 1 - 2 = -1.
double Cis(double sti) { return 1.0 + std::log10(std::max(sti, 0.01)); }

namespace {
// A text field on one line: control characters (a pasted line break would
// start a false line of the record) become blanks.
std::string OneLine(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (IsControl(c)) c = ' ';
  }
  return out;
}
}  // namespace

// The header follows the marker line in this order: job, area, location, date. ReadLastPlace and
// CsvOfJobText find them by that position. The 0-based locationNumber is written 1-based, so 0
// shows as 001. All lines end in CR LF.
std::string FormatRecord(const JobRecord& r) {
  std::string out;
  out += Printf("%s%s===%s%.1f%s\r\n", kMarker, kVersion, r.voice == 1 ? "FV" : "MV", r.calibrationDb,
                "======");
  out += OneLine(r.job) + "\r\n";
  out += OneLine(r.area) + "\r\n";
  out += OneLine(r.location) + Printf(" %03u\r\n", static_cast<unsigned>(r.locationNumber + 1));
  out += OneLine(r.dateText) + "\r\n\r\n";
  const char* mark = r.questionable ? "??" : "";
  // Only the average line contains " Test Av" and only the single line "Single Test", which are
  // what Describe looks for when the file is exported.
  if (r.tests >= 2) {
    out += Printf("STI-PA-%1.2f%s\t%u Test Avg, Std. Dev.-%1.3f\r\n", r.sti, mark, r.tests, r.stdDev);
  } else {
    out += Printf("STI-PA-%1.2f%s\tSingle Test Result\r\n", r.sti, mark);
  }
  out += Printf("\t\tCIS-%.2f\tLEQ-%.1f\r\n\r\n", Cis(r.sti), r.totalLevel);
  out += r.hasMarks ? "Band\tLEQ\tMF1\tMF2\tStatus\tLevel\r\n" : "Band\tLEQ\tMF1\tMF2\tStatus\r\n";
  for (int k = 0; k < kStiBands; ++k) {
    const char* status = r.bandValid[k] ? "ok" : "?";
    if (r.hasMarks) {
      out += Printf("%s\t%.1f\t%.2f\t%.2f\t%s\t%.1f\r\n", kBandNames[k], r.bandLevel[k], r.lowIndex[k],
                    r.highIndex[k], status, r.markedLevel[k]);
    } else {
      out += Printf("%s\t%.1f\t%.2f\t%.2f\t%s\r\n", kBandNames[k], r.bandLevel[k], r.lowIndex[k],
                    r.highIndex[k], status);
    }
  }
  out += Printf("%s\r\n\r\n", kRecordSeparator);
  return out;
}

// "ab" creates a missing file and writes at its end. errno is taken after each step because the
// next may overwrite it, and the error reported is the one from the first step that failed.
bool AppendRecord(const std::string& path, const JobRecord& record, std::string& error) {
  const std::string text = FormatRecord(record);
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    error = SystemError();
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int writeErrno = errno;
  const bool flushed = std::fflush(file) == 0;
  const int flushErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !flushed || !closed) {
    error = std::strerror(!written ? writeErrno : !flushed ? flushErrno : errno);
    return false;
  }
  return true;
}

// "Room 4 007" gives location "Room 4" and number 7, which the next record writes as 008. A bare
// "007" is too short to split and stays the location with number 0; " 012" trims to nothing and
// becomes kDefaultLocation with number 12.
void ParseLocationLine(const std::string& line, std::string& location, int& number) {
  const size_t n = line.size();
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (n > 3 && digit(line[n - 1]) && digit(line[n - 2]) && digit(line[n - 3])) {
    number = (line[n - 3] - '0') * 100 + (line[n - 2] - '0') * 10 + (line[n - 1] - '0');
    std::string text = line.substr(0, n - 3);
    const size_t last = text.find_last_not_of(" \t");
    text = last == std::string::npos ? std::string() : text.substr(0, last + 1);
    const size_t first = text.find_first_not_of(" \t");
    text = first == std::string::npos ? std::string() : text.substr(first);
    location = text.empty() ? kDefaultLocation : text;
  } else {
    number = 0;
    location = line;
  }
}

// The whole file is scanned, and the last record whose header reaches its location line wins. A
// file with no marker gives a default JobPlace.
ReadPlaceResult ReadLastPlace(const std::string& path, JobPlace& place, std::string& error) {
  std::string text;
  bool opened = false;
  if (!ReadWhole(path, text, error, opened)) {
    if (!opened) return ReadPlaceResult::CannotOpen;
    place = JobPlace();
    return ReadPlaceResult::ReadError;
  }
  JobPlace found;
  // 0: outside a record; 1: job line next; 2: area; 3: location.
  int expect = 0;
  std::string area;
  for (const std::string& raw : SplitLines(text)) {
    if (IsMarker(raw)) {
      expect = 1;
      continue;
    }
    if (expect == 0) continue;
    // A blank line, a line starting with a control character or a separator before the location
    // ends the header. The place found earlier then stands.
    if (raw.empty() || IsControl(raw[0]) || StartsWith(raw, kRecordSeparator)) {
      expect = 0;  // record cut short
      continue;
    }
    const std::string line = UpToControl(raw);
    if (expect == 1) {
      expect = 2;
    } else if (expect == 2) {
      area = line;
      expect = 3;
    } else {
      found.area = area;
      ParseLocationLine(line, found.location, found.number);
      expect = 0;
    }
  }
  place = found;
  return ReadPlaceResult::Ok;
}

// "/data/hall.sti" gives "hall". A name whose only dot is its first character, such as ".sti", is
// kept whole; only '/' separates directories.
std::string JobNameOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Each record's four header lines are taken by position after its marker; the STI, CIS and level
// values are then searched in the lines after them. At the first "Band" line or separator, a row
// is written only if all eight fields were found, so a record with no recognisable test
// description is left out. After that the record's table lines are ignored until the next marker.
std::string CsvOfJobText(const std::string& text) {
  std::string out = kCsvHeader;
  // Fields of the record being read; the record's header lines come by
  // position after its marker.
  std::string job, area, location, date, sti, cis, level, description;
  int headerLine = -1;  // 0 job, 1 area, 2 location, 3 date; -1 outside
  bool inRecord = false;
  unsigned found = 0;   // bits: job, area, location, date, sti, cis, level, description
  for (const std::string& line : SplitLines(text)) {
    if (IsMarker(line)) {
      inRecord = true;
      headerLine = 0;
      found = 0;
      continue;
    }
    if (!inRecord) continue;
    if (headerLine >= 0) {
      switch (headerLine) {
        case 0: job = line; break;
        case 1: area = line; break;
        case 2: location = line; break;
        case 3: date = line; break;
      }
      found |= 1u << headerLine;
      headerLine = headerLine == 3 ? -1 : headerLine + 1;
      continue;
    }
    if (StartsWith(line, "Band") || StartsWith(line, kRecordSeparator)) {
      // 0xff means all eight bits are set: the four header lines plus sti, cis, level and
      // description.
      if (found == 0xff) {
        out += Quoted(job) + "," + Quoted(area) + "," + Quoted(location) + "," + sti + "," +
               Quoted(description) + "," + level + "," + cis + "," + date + "\r\n";
      }
      inRecord = false;
      continue;
    }
    if (ValueAfter(line, "STI-PA-", sti)) {
      found |= 1u << 4;
      if (Describe(line, description)) found |= 1u << 7;
    }
    if (ValueAfter(line, "CIS-", cis)) found |= 1u << 5;
    if (ValueAfter(line, "LEQ-", level) || ValueAfter(line, "dBAS-", level)) found |= 1u << 6;
  }
  return out;
}

// Lines keep their own endings. The band table is dropped from its "Band" line up to the
// separator, and the separator line itself is kept, because the test clears inTable before the
// line is judged.
std::string WithoutReportOfJobText(const std::string& text) {
  std::string out;
  bool inTable = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    if (StartsWith(line, kRecordSeparator)) inTable = false;
    else if (StartsWith(line, "Band")) inTable = true;
    if (!inTable) out += line;
    start = end;
  }
  return out;
}

namespace {

template <typename Transform>
bool Export(const std::string& jobPath, const std::string& target, std::string& error, Transform transform) {
  // Exporting onto the job file itself would truncate it with its own transform, so that case is
  // reported as done without reading or writing anything.
  if (target == jobPath) return true;
  std::string text;
  bool opened = false;
  if (!ReadWhole(jobPath, text, error, opened)) return false;
  return WriteWhole(target, transform(text), error);
}

}  // namespace

bool ExportCopy(const std::string& jobPath, const std::string& target, std::string& error) {
  // The copy passes the text through unchanged, line endings included.
  return Export(jobPath, target, error, [](const std::string& t) { return t; });
}

bool ExportCsv(const std::string& jobPath, const std::string& target, std::string& error) {
  return Export(jobPath, target, error, CsvOfJobText);
}

bool ExportWithoutReport(const std::string& jobPath, const std::string& target, std::string& error) {
  return Export(jobPath, target, error, WithoutReportOfJobText);
}

}  // namespace apps::spekta
