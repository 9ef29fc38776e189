#include "mwservice/ws/handler/kit/wall_clock.h"

#include <cerrno>
#include <ctime>
#include <string>

namespace mw::ws::handler::kit {

namespace {

constexpr std::string_view kTimeLayout = "yyyy-MM-dd HH:mm:ss";

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

std::string Quoted(std::string_view text) { return "parsing time \"" + std::string(text) + "\""; }

// The text's fields, checked against the calendar; the zone is the caller's.
Result<std::tm> ParseFields(std::string_view text) {
  // The layout's elements: numbers of a fixed width between literal separators.
  struct Element {
    std::string_view name;
    int digits;  // 0: a literal
  };
  static constexpr Element kElements[] = {{"yyyy", 4}, {"-", 0}, {"MM", 2}, {"-", 0},
                                          {"dd", 2},   {" ", 0}, {"HH", 2}, {":", 0},
                                          {"mm", 2},   {":", 0}, {"ss", 2}};
  int fields[6] = {};
  int* field = fields;
  std::string_view rest = text;
  for (const auto& e : kElements) {
    bool ok = true;
    if (e.digits == 0) {
      ok = rest.substr(0, e.name.size()) == e.name;
      if (ok) rest.remove_prefix(e.name.size());
    } else {
      int v = 0;
      for (int i = 0; ok && i < e.digits; ++i) {
        ok = i < static_cast<int>(rest.size()) && rest[i] >= '0' && rest[i] <= '9';
        if (ok) v = v * 10 + (rest[i] - '0');
      }
      if (ok) {
        rest.remove_prefix(e.digits);
        *field++ = v;
      }
    }
    if (!ok) {
      return Fail(Quoted(text) + " as \"" + std::string(kTimeLayout) + "\": cannot parse \"" +
                  std::string(rest) + "\" as \"" + std::string(e.name) + "\"");
    }
  }
  if (!rest.empty()) return Fail(Quoted(text) + ": extra text: \"" + std::string(rest) + "\"");
  const auto [year, month, day, hour, minute, second] = fields;
  const char* range = nullptr;
  if (month < 1 || month > 12) {
    range = "month";
  } else if (day < 1 || day > 31) {
    range = "day";
  } else if (hour > 23) {
    range = "hour";
  } else if (minute > 59) {
    range = "minute";
  } else if (second > 59) {
    range = "second";
  } else if (day > DaysIn(month, year)) {
    range = "day";
  }
  if (range) return Fail(Quoted(text) + ": " + range + " out of range");

  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return tm;
}

std::string TimeText(const std::tm* tm) {
  if (tm == nullptr) return "";
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", tm);
  return std::string(buf, n);
}

}  // namespace

Result<int64_t> ParseLocalTime(std::string_view text) {
  MW_TRY_ASSIGN(std::tm tm, ParseFields(text));
  tm.tm_isdst = -1;  // the zone's rule for that day decides
  errno = 0;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) {
    return Fail(Quoted(text) + ": out of the local time zone's range");
  }
  return static_cast<int64_t>(t);
}

Result<int64_t> ParseUtcTime(std::string_view text) {
  MW_TRY_ASSIGN(std::tm tm, ParseFields(text));
  errno = 0;
  const std::time_t t = ::timegm(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return Fail(Quoted(text) + ": out of range");
  return static_cast<int64_t>(t);
}

std::string LocalTimeText(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  return TimeText(localtime_r(&t, &tm));
}

std::string UtcTimeText(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  return TimeText(gmtime_r(&t, &tm));
}

}  // namespace mw::ws::handler::kit
