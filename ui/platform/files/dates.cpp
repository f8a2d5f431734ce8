// Automation dates: days since 30 December 1899, the time of day as the
// fraction.
#include "ui/platform/files/dates.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace ui::platform {

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

}  // namespace

double AutomationDateFromLocal(int year, int month, int day, int hour, int minute, double second) {
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                       kEpochDays;
  return static_cast<double>(days) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

double AutomationDateNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return AutomationDateFromLocal(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour, local.tm_min,
                                 local.tm_sec + now.tv_nsec / 1e9);
}

std::string AutomationDateText(double date) {
  if (!std::isfinite(date) || std::fabs(date) > 3e6) return "invalid date";
  // Whole tenths of a second, so that rounding never shows 60 seconds.
  const int64_t tenths = std::llround(date * 864000.0);
  int64_t days = tenths / 864000;
  int64_t rest = tenths % 864000;
  if (rest < 0) {
    rest += 864000;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days + kEpochDays, y, m, d);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld.%lld",
                static_cast<long long>(y), m, d, static_cast<long long>(rest / 36000),
                static_cast<long long>(rest / 600 % 60), static_cast<long long>(rest / 10 % 60),
                static_cast<long long>(rest % 10));
  return text;
}

}  // namespace ui::platform
