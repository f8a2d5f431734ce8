// Records made from results.
#include "apps/spekta/report.h"

namespace apps::spekta {

// Takes one test as is: tests stays 1 and stdDev stays 0, so the record is written as a single
// test and not as an average.
JobRecord RecordOfTest(const TestResults& r) {
  JobRecord rec;
  rec.tests = 1;
  rec.sti = r.sti;
  rec.questionable = r.questionable;
  rec.totalLevel = r.totalLevel;
  rec.bandLevel = r.bandLevel;
  rec.lowIndex = r.lowIndex;
  rec.highIndex = r.highIndex;
  rec.bandValid = r.bandValid;
  return rec;
}

// Each band is copied through the average's accessors; tests takes the average's count, which is
// how a record of two or more becomes an average.
JobRecord RecordOfAverage(const StiAverage& avg) {
  JobRecord rec;
  rec.tests = avg.Count();
  rec.sti = avg.Sti();
  rec.stdDev = avg.StdDev();
  rec.questionable = avg.Questionable();
  rec.totalLevel = avg.TotalLevel();
  for (int k = 0; k < kStiBands; ++k) {
    rec.bandLevel[k] = avg.BandLevel(k);
    rec.lowIndex[k] = avg.LowIndex(k);
    rec.highIndex[k] = avg.HighIndex(k);
    rec.bandValid[k] = avg.BandValid(k);
  }
  return rec;
}

// Removes every CR, not only those before an LF, so a lone CR inside a field is dropped as well.
std::string TerminalText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// Cuts the text at the first "STI-PA-", dropping the job, area, location and date lines ahead of
// it; if the marker is not found, the whole record is kept.
std::string ResultText(const JobRecord& record) {
  const std::string text = FormatRecord(record);
  const size_t at = text.find("STI-PA-");
  return TerminalText(at == std::string::npos ? text : text.substr(at));
}

}  // namespace apps::spekta
