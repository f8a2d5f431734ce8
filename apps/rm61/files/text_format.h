// Text helpers of the analyser's files: numbers in the C locale whatever
// locale the window runs in, the date line of every file header, and
// splitting a file into lines.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace apps::rm61 {

// The program identification every file header carries.
inline constexpr const char* kProgramIdentification = "RM-61 RTA Software v1.59";

// printf-style "%W.Pf" with a point as the decimal sign; non-finite values
// are written as -999 (the files' "no level").
std::string Fixed(double value, int precision, int width = 0);
// "%d".
std::string Decimal(long long value);

// Parses a whole decimal number (a point as the decimal sign, optional sign,
// leading blanks and tabs skipped); false unless the number is finite.
// *used receives how many characters were taken.
bool ParseNumber(std::string_view text, double& value, size_t* used = nullptr);
// The same for an integer in [-2^31, 2^31).
bool ParseInteger(std::string_view text, long& value, size_t* used = nullptr);

// "Sunday, 13 December 2026 00:15:02": the long date and the time in the
// locale's LC_TIME names, as the headers of the analyser's files give them.
std::string LongDateTime(std::time_t when);

// The file's lines without their line ends (a line feed, or a carriage
// return and line feed). False when a line is longer than maxLine bytes or
// the file holds more than maxLines lines; *badLine is then its number
// (1-based).
bool SplitLines(std::string_view text, std::vector<std::string_view>& lines, size_t maxLine, size_t maxLines,
                size_t* badLine = nullptr);

// Reads at most maxBytes + 1 bytes of a file into text (so a caller can
// tell a file that is too large); false with a message naming the file when
// it cannot be opened or read.
bool ReadTextFile(const std::string& path, size_t maxBytes, std::string& text, std::string& error);

// Text without blanks, tabs and line ends at either end.
std::string_view Trim(std::string_view text);

}  // namespace apps::rm61
