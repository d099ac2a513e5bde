/*
 * Walks the format once, filling each "%" and the character after it with the next value whatever
 * that character is, while "%%" gives one percent and a trailing lone "%" is copied. For example,
 * fillFormat("%s=%d", {"a"}) gives "a=%!d(MISSING)".
 */
#include "updater/format.hpp"

namespace vantrel::updater {

std::string fillFormat(std::string_view format, const std::vector<std::string>& values) {
  std::string out;
  out.reserve(format.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next < values.size())
      out += values[next++];
    else
      out += std::string("%!") + verb + "(MISSING)";
  }
  for (; next < values.size(); ++next)
    out += "%!(EXTRA " + values[next] + ")";
  return out;
}

} // namespace vantrel::updater
