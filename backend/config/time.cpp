// RFC 3339 points in time for the settings file: formatting with the writer's offset and the
// strict parse other copies of the program and hand edits are held to.

#include "backend/config/config_manager.hpp"

#include <array>
#include <ctime>

namespace vantrel::config {
namespace {

using namespace std::chrono;

constexpr std::int64_t kSecondsPerDay = 86400;

// Division rounded toward negative infinity, unlike C++'s toward zero: floorDiv(-7, 2) gives -4
// where -7 / 2 gives -3, so times before 1970 split into a lower second and non-negative
// nanoseconds.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Length of the month in that year, leap years included: daysIn(2, 2024) is 29, daysIn(2, 2023) is
// 28.
int daysIn(int month, int year) {
  return static_cast<int>(static_cast<unsigned>(
      year_month_day_last(std::chrono::year(year), month_day_last(std::chrono::month(month)))
          .day()));
}

// Digits only, or -1.
int digits(std::string_view s) {
  // An empty view gives 0; every caller passes a fixed-width slice of at most four characters,
  // already bounds-checked, so v cannot overflow.
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// v must be 0–99; written as two digits with a leading zero.
void put2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

} // namespace

Time Time::fromParts(std::int64_t unixSeconds, std::int32_t nanos, std::int32_t offsetSeconds) {
  Time t;
  // Carries whole seconds out of nanos: nanos -1 gives one second less and nsec_ 999,999,999.
  t.sec_ = unixSeconds + floorDiv(nanos, 1'000'000'000);
  t.nsec_ = static_cast<std::int32_t>(nanos - floorDiv(nanos, 1'000'000'000) * 1'000'000'000);
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::local(SysNanos t) {
  auto ns = t.time_since_epoch().count();
  std::int64_t sec = floorDiv(ns, 1'000'000'000);
  return local(sec, static_cast<std::int32_t>(ns - sec * 1'000'000'000));
}

Time Time::local(std::int64_t unixSeconds, std::int32_t nanos) {
  Time t = fromParts(unixSeconds, nanos, 0);
  std::time_t tt = static_cast<std::time_t>(t.sec_);
  std::tm tm{};
  // If localtime_r fails the offset stays 0, so the time is kept as UTC.
  if (localtime_r(&tt, &tm) != nullptr)
    t.offset_ = static_cast<std::int32_t>(tm.tm_gmtoff);
  return t;
}

bool Time::isZero() const noexcept {
  return sec_ == kZeroUnixSeconds && nsec_ == 0;
}

bool Time::after(const Time& other) const noexcept {
  // Offsets are ignored here and in sameInstant, so 08:00+08:00 and 00:00Z are the same instant.
  return sec_ != other.sec_ ? sec_ > other.sec_ : nsec_ > other.nsec_;
}

bool Time::sameInstant(const Time& other) const noexcept {
  return sec_ == other.sec_ && nsec_ == other.nsec_;
}

Result<std::string> Time::formatRFC3339() const {
  // Wall-clock seconds in the stored offset: sec_ 0 with offset_ 28,800 gives wall 28,800 and
  // prints 1970-01-01T08:00:00+08:00.
  std::int64_t wall = sec_ + offset_;
  std::int64_t days = floorDiv(wall, kSecondsPerDay);
  auto secOfDay = static_cast<int>(wall - days * kSecondsPerDay);
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  int year = static_cast<int>(ymd.year());
  if (days > 3'000'000 || days < -3'000'000 || year < 0 || year > 9999)
    return fail("time year outside of range [0,9999]");

  std::string out;
  // 19 characters of date and time, up to 10 for the fraction and 6 for the offset: 35.
  out.reserve(35);
  out += static_cast<char>('0' + year / 1000);
  out += static_cast<char>('0' + year / 100 % 10);
  put2(out, year % 100);
  out += '-';
  put2(out, static_cast<int>(static_cast<unsigned>(ymd.month())));
  out += '-';
  put2(out, static_cast<int>(static_cast<unsigned>(ymd.day())));
  out += 'T';
  put2(out, secOfDay / 3600);
  out += ':';
  put2(out, secOfDay / 60 % 60);
  out += ':';
  put2(out, secOfDay % 60);
  if (nsec_ != 0) {
    std::array<char, 9> frac{};
    std::int32_t n = nsec_;
    for (int i = 8; i >= 0; --i, n /= 10)
      frac[static_cast<std::size_t>(i)] = static_cast<char>('0' + n % 10);
    // Trailing zeros are dropped, so 500,000,000 ns prints ".5"; the loop stops because a non-zero
    // nsec_ has a non-zero digit.
    std::size_t len = 9;
    while (frac[len - 1] == '0')
      --len;
    out += '.';
    out.append(frac.data(), len);
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    // Whole minutes only, as RFC 3339 has no seconds in an offset.
    int zone = offset_ / 60;
    // Division truncates toward zero: -19,800 s is -330 min, printed as -05:30.
    out += zone < 0 ? '-' : '+';
    if (zone < 0)
      zone = -zone;
    put2(out, zone / 60 % 100);
    out += ':';
    put2(out, zone % 60);
  }
  return out;
}

Result<Time> Time::parseRFC3339(std::string_view s) {
  auto bad = [&] {
    return fail("parsing time \"" + std::string(s) + "\" as RFC 3339: bad format");
  };
  // Length is checked before indexing; the layout is YYYY-MM-DDTHH:MM:SS with an uppercase T only.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return bad();
  int year = digits(s.substr(0, 4));
  int month = digits(s.substr(5, 2));
  int day = digits(s.substr(8, 2));
  int hour = digits(s.substr(11, 2));
  int minute = digits(s.substr(14, 2));
  int second = digits(s.substr(17, 2));
  // Days are checked against the month, so 2023-02-29 fails; a second of 60 fails too.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > daysIn(month, year) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return bad();
  std::string_view rest = s.substr(19);

  // Any number of fraction digits; those past the ninth are dropped.
  std::int32_t nanos = 0;
  if (rest.size() >= 2 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9') {
    std::size_t n = 1;
    std::int32_t scale = 100'000'000;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
      // Past the ninth digit scale has reached 0, so .1234567891 gives 123,456,789 ns.
      nanos += (rest[n] - '0') * scale;
      scale /= 10;
      ++n;
    }
    rest = rest.substr(n);
  }

  std::int32_t offset = 0;
  // Only uppercase Z; "+00:00" parses to offset 0 and so formats back as Z.
  if (rest != "Z") {
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':')
      return bad();
    int oh = digits(rest.substr(1, 2));
    int om = digits(rest.substr(4, 2));
    if (oh < 0 || oh > 23 || om < 0 || om > 59)
      return bad();
    // "-05:30" gives -(5 × 60 + 30) × 60 = -19,800 s.
    offset = (oh * 60 + om) * 60 * (rest[0] == '-' ? -1 : 1);
  }

  std::int64_t days =
      sys_days{std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) /
               std::chrono::day(static_cast<unsigned>(day))}
          .time_since_epoch()
          .count();
  std::int64_t wall = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // The fields are wall time in the given offset, so the offset is subtracted:
  // 2020-01-01T08:00:00+08:00 gives 1,577,836,800, midnight UTC.
  return fromParts(wall - offset, nanos, offset);
}

} // namespace vantrel::config
