// The update time of index.json, in the local time zone.
#include <cstdio>
#include <ctime>
#include <string>

#include "store/index.h"

namespace zpa {

std::string FormatLocalTime(Env& env, std::time_t t) {
  const std::tm tm = env.LocalTime(t);
  char text[64];
  // tm_year counts from 1900 and tm_mon from zero.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = text;
  long offset = tm.tm_gmtoff;
  // An offset of zero is written as "Z".
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  // The offset is in seconds, and seconds are dropped: -19800 gives "-05:30".
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, offset / 3600, (offset / 60) % 60);
  return out + text;
}

}  // namespace zpa
