#include "mwservice/common/der/time.h"

#include <cstdio>
#include <ctime>

namespace mw::common::der {
namespace {

using namespace std::chrono;

bool ValidDate(int y, int m, int d) {
  if (y < 0 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  return year_month_day(year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d)))
      .ok();
}

bool Valid(const Time& t) {
  return ValidDate(t.year, t.month, t.day) && t.hour >= 0 && t.hour < 24 && t.minute >= 0 &&
         t.minute < 60 && t.second >= 0 && t.second < 60 && t.nanos >= 0 && t.nanos < 1000000000 &&
         t.offset_minutes > -24 * 60 && t.offset_minutes < 24 * 60;
}

}  // namespace

int64_t Time::ToUnixSeconds() const {
  sys_days d{std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) /
             std::chrono::day(static_cast<unsigned>(day))};
  return d.time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second -
         int64_t{offset_minutes} * 60;
}

system_clock::time_point Time::ToSystemTime() const {
  using Point = system_clock::time_point;
  constexpr int64_t kLimit = duration_cast<seconds>(Point::duration::max()).count() - 1;
  const int64_t s = ToUnixSeconds();
  if (s >= kLimit) return Point::max();
  if (s <= -kLimit) return Point::min();
  return Point(duration_cast<Point::duration>(seconds(s)) +
               duration_cast<Point::duration>(nanoseconds(nanos)));
}

Time Time::FromSystemTime(system_clock::time_point tp, int32_t offset_minutes) {
  auto ns = duration_cast<nanoseconds>(tp.time_since_epoch()) + minutes(offset_minutes);
  auto secs = floor<seconds>(ns);
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd(sys_days{days});
  int64_t in_day = (secs - days).count();
  Time t;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.hour = static_cast<int>(in_day / 3600);
  t.minute = static_cast<int>(in_day / 60 % 60);
  t.second = static_cast<int>(in_day % 60);
  t.nanos = static_cast<int32_t>((ns - secs).count());
  t.offset_minutes = offset_minutes;
  return t;
}

Time Time::InLocalZone(system_clock::time_point tp) {
  std::time_t tt = system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return FromSystemTime(tp, static_cast<int32_t>(tm.tm_gmtoff / 60));
}

Time Time::ToLocalZone() const {
  std::time_t tt = static_cast<std::time_t>(ToUnixSeconds());
  std::tm tm{};
  localtime_r(&tt, &tm);
  Time t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.nanos = nanos;
  t.offset_minutes = static_cast<int32_t>(tm.tm_gmtoff / 60);
  return t;
}

uint32_t TimeTypeFor(const Time& t) {
  return t.year >= 1950 && t.year <= 2049 ? kUtcTime : kGeneralizedTime;
}

Result<Bytes> EncodeTimeContent(uint32_t universal, const Time& t) {
  if (!Valid(t)) return Fail("der: time out of range");
  char buf[48];
  int n;
  if (universal == kUtcTime) {
    if (TimeTypeFor(t) != kUtcTime) return Fail("der: UTCTime holds only the years 1950 to 2049");
    if (t.nanos != 0) return Fail("der: UTCTime holds whole seconds only");
    n = std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d", t.year % 100, t.month, t.day,
                      t.hour, t.minute, t.second);
  } else if (universal == kGeneralizedTime) {
    n = std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
    if (t.nanos != 0) {
      char frac[16];
      std::snprintf(frac, sizeof frac, ".%09d", static_cast<int>(t.nanos));
      int len = 10;
      while (frac[len - 1] == '0') --len;
      for (int i = 0; i < len; ++i) buf[n++] = frac[i];
      buf[n] = 0;
    }
  } else {
    return Fail("der: " + TagName(Tag::Univ(universal)) + " is not a time type");
  }
  std::string s(buf, static_cast<size_t>(n));
  if (t.offset_minutes == 0) {
    s += 'Z';
  } else {
    int off = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d%02d", t.offset_minutes < 0 ? '-' : '+', off / 60,
                  off % 60);
    s += buf;
  }
  return Bytes(s.begin(), s.end());
}

Result<Bytes> EncodeTime(const Time& t) {
  uint32_t type = TimeTypeFor(t);
  MW_TRY_ASSIGN(auto&& content, EncodeTimeContent(type, t));
  Bytes out;
  AppendTag(out, Tag::Univ(type));
  AppendLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Result<Time> DecodeTime(uint32_t universal, ByteView c, size_t offset) {
  auto bad = [&] { return FailAt(offset, "malformed " + TagName(Tag::Univ(universal))); };
  if (universal != kUtcTime && universal != kGeneralizedTime)
    return FailAt(offset, TagName(Tag::Univ(universal)) + " is not a time type");
  size_t p = 0;
  auto digits = [&](size_t n, int& v) {
    if (c.size() - p < n) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) {
      uint8_t ch = c[p + i];
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
    }
    p += n;
    return true;
  };
  Time t;
  if (universal == kUtcTime) {
    int yy;
    if (!digits(2, yy)) return bad();
    t.year = yy >= 50 ? 1900 + yy : 2000 + yy;
  } else if (!digits(4, t.year)) {
    return bad();
  }
  if (!digits(2, t.month) || !digits(2, t.day) || !digits(2, t.hour) || !digits(2, t.minute) ||
      !digits(2, t.second))
    return bad();
  if (universal == kGeneralizedTime && p < c.size() && c[p] == '.') {
    ++p;
    size_t start = p;
    int32_t scale = 100000000;
    while (p < c.size() && c[p] >= '0' && c[p] <= '9') {
      if (p - start >= 9) return bad();
      t.nanos += (c[p] - '0') * scale;
      scale /= 10;
      ++p;
    }
    if (p == start) return bad();
  }
  if (p >= c.size()) return bad();
  if (c[p] == 'Z') {
    ++p;
  } else if (c[p] == '+' || c[p] == '-') {
    bool minus = c[p] == '-';
    ++p;
    int oh, om;
    if (!digits(2, oh) || !digits(2, om) || oh > 23 || om > 59) return bad();
    t.offset_minutes = (minus ? -1 : 1) * (oh * 60 + om);
  } else {
    return bad();
  }
  if (p != c.size() || !Valid(t)) return bad();
  return t;
}

}  // namespace mw::common::der
