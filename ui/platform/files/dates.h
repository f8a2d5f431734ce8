// Automation dates, as the programs' files store times: days since
// 30 December 1899 00:00, the time of day as the fraction, local time.
#pragma once

#include <string>

namespace ui::platform {

double AutomationDateNow();
double AutomationDateFromLocal(int year, int month, int day, int hour, int minute, double second);
// Back to "YYYY-MM-DD HH:MM:SS.t" (tenths).
std::string AutomationDateText(double date);

}  // namespace ui::platform
