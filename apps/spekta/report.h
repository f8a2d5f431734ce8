// Records of job files made from test results and averages, and their text
// for a terminal.
#pragma once

#include <string>

#include "apps/spekta/job_file.h"
#include "apps/spekta/test_sequence.h"

namespace apps::spekta {

// The result fields of a record (single test or average); the caller fills
// voice, calibration, job, place and date.
JobRecord RecordOfTest(const TestResults& test);
JobRecord RecordOfAverage(const StiAverage& average);
// A record's text from its STI line to its separator, lines ending in LF.
std::string ResultText(const JobRecord& record);
// CR LF to LF.
std::string TerminalText(const std::string& text);

}  // namespace apps::spekta
