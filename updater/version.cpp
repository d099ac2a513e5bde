/*
 * Parses version texts into numeric segments, a pre-release and build metadata, and orders two of
 * them. Numeric segments are compared first. A longer list only counts when its extra segments are
 * non-zero. When the segments are equal, a release ranks above any pre-release, and pre-releases
 * compare identifier by identifier. Build metadata is stored but never affects the order.
 * compareVersions parses the current text before the latest one and wraps whichever failure comes
 * first.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>

namespace vantrel::updater {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isIdentChar(char c) {
  // ASCII only. Besides letters and digits, "-" and "~" are also allowed inside identifiers.
  return isDigit(c) || isLetter(c) || c == '-' || c == '~';
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-~].
bool isIdentifiers(std::string_view s) {
  if (s.empty())
    return false;
  // Starts as if a dot had just been seen, so a leading dot fails and so does an empty string.
  // Examples: "a..b" and "a." are both rejected.
  bool lastWasDot = true;
  for (char c : s) {
    if (c == '.') {
      if (lastWasDot)
        return false;
      lastWasDot = true;
    } else if (isIdentChar(c)) {
      lastWasDot = false;
    } else {
      return false;
    }
  }
  return !lastWasDot;
}

// The pre-release as stored from the text between the numbers and "+": a "-" before an
// identifier that begins with a digit, letter, "-" or "~" is dropped, except when nothing is left
// to begin an identifier (then the "-" is the identifier's own first character).
bool parsePrerelease(std::string_view span, std::string& out) {
  // Examples: "-beta" gives "beta", "rc1" gives "rc1", "--x" gives "-x", and the lone "-" gives
  // "-". An empty span means no pre-release.
  if (span.empty())
    return true;
  if (span[0] == '-' && span.size() > 1 &&
      (isDigit(span[1]) || isLetter(span[1]) || span[1] == '-' || span[1] == '~') &&
      isIdentifiers(span.substr(1))) {
    out = span.substr(1);
    return true;
  }
  if ((isLetter(span[0]) || span[0] == '-' || span[0] == '~') && isIdentifiers(span)) {
    out = span;
    return true;
  }
  return false;
}

std::optional<std::int64_t> parseInt64(std::string_view s) {
  // A signed decimal: optional sign, then digits only.
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty())
    return std::nullopt;
  for (char c : digits)
    if (!isDigit(c))
      return std::nullopt;
  // Parse as negative so that the minimum value fits.
  std::int64_t v = 0;
  // Accumulates as a negative number, so that INT64_MIN, whose magnitude exceeds INT64_MAX, can be
  // reached. The check before each step keeps v*10-d from overflowing.
  for (char c : digits) {
    const int d = c - '0';
    if (v < (INT64_MIN + d) / 10)
      return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    // A non-negative text that reached INT64_MIN, such as "9223372036854775808", has no positive
    // counterpart and is treated as not numeric.
    if (v == INT64_MIN)
      return std::nullopt;
    v = -v;
  }
  return v;
}

int comparePart(std::string_view a, std::string_view b) {
  if (a == b)
    return 0;
  const auto ai = parseInt64(a);
  // Leading zeros and a sign are accepted, so "01" and "1" compare equal, and "-5" is numeric.
  const auto bi = parseInt64(b);
  // A missing identifier is older than a numeric one and newer than any other.
  if (a.empty())
    return bi ? -1 : 1;
  if (b.empty())
    return ai ? 1 : -1;
  if (ai && !bi)
    return -1;
  if (!ai && bi)
    return 1;
  if (ai && bi)
    return *ai < *bi ? -1 : (*ai > *bi ? 1 : 0);
  // A plain byte comparison: "alpha" is older than "beta", and upper-case letters sort before
  // lower-case ones.
  return a < b ? -1 : 1;
}

std::vector<std::string_view> splitDots(std::string_view s) {
  // "a.b" splits into {"a", "b"}, and text without a dot gives a single part.
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos)
      return parts;
    s.remove_prefix(dot + 1);
  }
}

int comparePrereleases(std::string_view a, std::string_view b) {
  if (a == b)
    return 0;
  const auto as = splitDots(a);
  const auto bs = splitDots(b);
  // The shorter list is padded with empty parts, which comparePart orders.
  const std::size_t n = std::max(as.size(), bs.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view x = i < as.size() ? as[i] : std::string_view();
    const std::string_view y = i < bs.size() ? bs[i] : std::string_view();
    if (int c = comparePart(x, y); c != 0)
      return c;
  }
  return 0;
}

bool allZero(const std::vector<std::int64_t>& v, std::size_t from) {
  for (std::size_t i = from; i < v.size(); ++i)
    if (v[i] != 0)
      return false;
  return true;
}

} // namespace

Result<Version> Version::parse(std::string_view text) {
  const auto malformed = [&] { return fail("Malformed version: " + std::string(text)); };
  std::string_view s = text;
  // Only a lower-case "v" is dropped, so "V1.0.1" fails on the first numeric part.
  if (!s.empty() && s[0] == 'v')
    s.remove_prefix(1);

  // Numeric parts: digits separated by single dots.
  std::vector<std::string_view> numbers;
  std::size_t i = 0;
  for (;;) {
    const std::size_t start = i;
    while (i < s.size() && isDigit(s[i]))
      ++i;
    // No digits here means either there was no first number at all, or a dot was followed by
    // something other than digits.
    if (i == start) {
      if (numbers.empty())
        return malformed();
      // A dot not followed by digits: give it back to what follows.
      --i;
      break;
    }
    numbers.push_back(s.substr(start, i - start));
    if (i < s.size() && s[i] == '.')
      ++i;
    else
      break;
  }

  // The search starts after the numbers, so the first "+" splits the pre-release from the build.
  // In "1.0.0+a+b", the build "a+b" is then rejected.
  const std::size_t plus = s.find('+', i);
  const std::string_view pre = s.substr(i, plus == std::string_view::npos ? s.npos : plus - i);
  Version v;
  if (!parsePrerelease(pre, v.prerelease))
    return malformed();
  if (plus != std::string_view::npos) {
    const std::string_view build = s.substr(plus + 1);
    if (!isIdentifiers(build))
      return malformed();
    v.metadata = build;
  }

  // Numbers are converted only after the whole text passed the syntax checks, so a syntax fault is
  // reported before a range fault.
  for (std::string_view n : numbers) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
    if (ec != std::errc() || end != n.data() + n.size())
      return fail("Error parsing version: numeric part " + std::string(n) +
                  " is out of the 64-bit range");
    v.segments.push_back(value);
  }
  while (v.segments.size() < 3)
    v.segments.push_back(0);
  return v;
}

int compare(const Version& a, const Version& b) {
  // Only identical segment lists let the pre-release decide. A release then ranks above any
  // pre-release.
  if (a.segments == b.segments) {
    if (a.prerelease.empty() && b.prerelease.empty())
      return 0;
    if (a.prerelease.empty())
      return 1;
    if (b.prerelease.empty())
      return -1;
    return comparePrereleases(a.prerelease, b.prerelease);
  }
  const std::size_t n = std::max(a.segments.size(), b.segments.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= a.segments.size())
      return allZero(b.segments, i) ? 0 : -1;
    if (i >= b.segments.size())
      return allZero(a.segments, i) ? 0 : 1;
    if (a.segments[i] != b.segments[i])
      return a.segments[i] < b.segments[i] ? -1 : 1;
  }
  return 0;
}

Result<int> compareVersions(std::string_view current, std::string_view latest) {
  // Parsed first, so when both texts are bad only the current one's error is returned.
  auto a = Version::parse(current);
  if (!a)
    return std::unexpected(Error::wrap("解析版本 " + std::string(current) + " 失败: ", a.error()));
  auto b = Version::parse(latest);
  if (!b)
    return std::unexpected(Error::wrap("解析版本 " + std::string(latest) + " 失败: ", b.error()));
  return compare(*a, *b);
}

} // namespace vantrel::updater
