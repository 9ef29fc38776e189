#pragma once
// UTCTime and GeneralizedTime. A time is written in its own zone: the clock time, then "Z" when
// the zone's offset is zero, else a sign and four digits of hours and minutes.

#include <chrono>

#include "mwservice/common/der/tag.h"

namespace mw::common::der {

struct Time {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanos = 0;           // fraction of the second; GeneralizedTime only
  int32_t offset_minutes = 0;  // the zone's offset east of UTC; 0 is written "Z"

  // The instant. The clock holds about the years 1678 to 2262; a time outside them gives the
  // clock's earliest or latest point, so that comparisons still order it.
  std::chrono::system_clock::time_point ToSystemTime() const;
  int64_t ToUnixSeconds() const;

  // The instant as clock time in UTC, or at the given offset.
  static Time FromSystemTime(std::chrono::system_clock::time_point t, int32_t offset_minutes = 0);
  // The instant as clock time in the machine's local zone (the offset TZ gives at that instant).
  static Time InLocalZone(std::chrono::system_clock::time_point t);
  // The same instant as clock time in the machine's local zone, for every year a time holds.
  Time ToLocalZone() const;

  friend bool operator==(const Time&, const Time&) = default;
};

// UTCTime for the years 1950 to 2049, GeneralizedTime otherwise.
uint32_t TimeTypeFor(const Time& t);

// Content octets as UTCTime (YYMMDDhhmmss and zone; years 1950 to 2049, whole seconds) or
// GeneralizedTime (YYYYMMDDhhmmss, a fraction without trailing zeros when there is one, zone).
Result<Bytes> EncodeTimeContent(uint32_t universal, const Time& t);

// The whole element, with the type TimeTypeFor chooses: the form in which a time is put inside
// another value (for example an OCTET STRING).
Result<Bytes> EncodeTime(const Time& t);

// Reads UTCTime or GeneralizedTime content. Seconds must be there, the zone must be "Z" or a
// sign and four digits, and every field must be in range.
Result<Time> DecodeTime(uint32_t universal, ByteView content, size_t offset);

}  // namespace mw::common::der
