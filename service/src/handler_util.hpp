#pragma once
// Small helpers shared by the endpoint implementations.

#include "service.hpp"

#include <cstdio>
#include <optional>
#include <string>

namespace vantrel::service {

inline Reply internalError(const Error& e) {
  std::fprintf(stderr, "vantrel-service: %s\n", e.text().c_str());
  return Reply::refuse(500, "服务器内部错误", 500);
}

// Unwraps a Result into `var`, or answers with an internal error.
#define VTRY(var, expr)                                                                            \
  auto var##_result = (expr);                                                                      \
  if (!var##_result)                                                                               \
    return internalError(var##_result.error());                                                    \
  auto& var = *var##_result;

#define VCHECK(expr)                                                                               \
  if (auto vcheck_result = (expr); !vcheck_result)                                                 \
    return internalError(vcheck_result.error());

// The member as text, or nullopt when it is missing or not text.
inline std::optional<std::string> textMember(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

// An id sent as text of digits or as a whole number.
inline std::optional<std::int64_t> idMember(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end())
    return std::nullopt;
  if (it->is_number_integer())
    return it->get<std::int64_t>();
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty() || s.size() > 18)
      return std::nullopt;
    for (char c : s)
      if (c < '0' || c > '9')
        return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}

inline bool allDigits(const std::string& s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max)
    return false;
  for (char c : s)
    if (c < '0' || c > '9')
      return false;
  return true;
}

} // namespace vantrel::service
