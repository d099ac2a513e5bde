#pragma once
// printf-style filling of the engine's message formats: %s and %v take text, %d a number, %%
// a percent sign. Values are turned into text first, so errors, strings and numbers mix freely.

#include "common/error.hpp"

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::updater {

inline std::string toText(const std::string& s) {
  return s;
}
inline std::string toText(std::string_view s) {
  return std::string(s);
}
inline std::string toText(const char* s) {
  return s;
}
inline std::string toText(const Error& e) {
  return e.text();
}
template <std::integral T> std::string toText(T v) {
  return std::to_string(v);
}

// Fills format with values in order. A missing value reads "%!v(MISSING)", a spare one is
// appended as "%!(EXTRA value)".
std::string fillFormat(std::string_view format, const std::vector<std::string>& values);

template <class... A> std::string formatText(std::string_view format, const A&... values) {
  return fillFormat(format, std::vector<std::string>{toText(values)...});
}

} // namespace vantrel::updater
