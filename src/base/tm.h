// The C library's broken-down time for a LocalTime, for the platform files'
// conversions (os_posix.cpp, os_win.cpp).
#pragma once

#include <ctime>

#include "base/text.h"

namespace qb {

// Letting the C library decide whether daylight saving time applies.
inline std::tm ToTm(const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  return tm;
}

}  // namespace qb
