#pragma once
// HS256 JSON Web Tokens: {"uid": text, "sid": session id, "iat", "exp"}.

#include "common/error.hpp"
#include "crypto.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::service {

struct TokenClaims {
  std::string uid;
  std::string sid;
  std::int64_t iat = 0;
  std::int64_t exp = 0;
};

class TokenSigner {
public:
  explicit TokenSigner(std::string_view secret) : key_(secret) {}

  std::string issue(const TokenClaims& claims) const;
  // Checks form, algorithm and signature only; expiry is the caller's rule (refresh accepts
  // lapsed tokens).
  Result<TokenClaims> verify(std::string_view token) const;

private:
  HmacKey key_;
};

// Reads DATA/token_secret, creating it (0600) with fresh random bytes on first start.
Result<std::string> loadOrCreateSecret(const std::string& path);

} // namespace vantrel::service
