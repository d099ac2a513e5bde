/*
 * Issues and checks HS256 tokens and loads the key used to sign them. issue base64url-encodes a
 * fixed header and the claims JSON, signs the "header.payload" text with the HMAC key, and appends
 * the encoded signature. verify reverses this. It needs exactly two dots, compares the signature
 * in constant time, then requires the exact fixed header before it decodes the payload, which must
 * hold a string uid, a string sid and an integer exp. loadOrCreateSecret creates the secret file
 * on first start and otherwise reads the existing one.
 */
#include "token.hpp"

#include "crypto.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::service {
namespace {
// verify compares the encoded header as text, so any change here, even to key order or spacing,
// makes every token already issued fail.
constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";
}

std::string TokenSigner::issue(const TokenClaims& claims) const {
  // iat and exp are taken from the caller's claims as given; issue computes neither.
  nlohmann::json payload = {
      {"uid", claims.uid}, {"sid", claims.sid}, {"iat", claims.iat}, {"exp", claims.exp}};
  std::string input = base64UrlEncode(kHeader) + "." + base64UrlEncode(payload.dump());
  return input + "." + base64UrlEncode(key_.sign(input));
}

Result<TokenClaims> TokenSigner::verify(std::string_view token) const {
  // e.g. "a.b.c" gives dot1 = 1 and dot2 = 3. "a.b" leaves dot2 at npos, and "a.b.c.d" has a third
  // dot; both are refused.
  auto dot1 = token.find('.');
  auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
    return fail("malformed token");
  std::string sig;
  if (!base64UrlDecode(token.substr(dot2 + 1), sig))
    return fail("malformed signature");
  // The signature covers "header.payload" exactly as received, so it is checked before either part
  // is decoded; the constant-time comparison does not reveal how many leading bytes matched.
  if (!equalConstantTime(sig, key_.sign(token.substr(0, dot2))))
    return fail("bad signature");
  // Only our own header is accepted, so no other algorithm can be slipped in.
  static const std::string header = base64UrlEncode(kHeader);
  // Compared as encoded text, so a header holding the same fields in another order is refused as
  // well.
  if (token.substr(0, dot1) != header)
    return fail("unsupported token");
  std::string payloadText;
  if (!base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1), payloadText))
    return fail("malformed token");
  // With exceptions off, bad JSON parses to a discarded value, which is_object rejects.
  auto payload = nlohmann::json::parse(payloadText, nullptr, false);
  if (!payload.is_object())
    return fail("unsupported token");
  TokenClaims c;
  auto uid = payload.find("uid");
  auto sid = payload.find("sid");
  auto exp = payload.find("exp");
  // uid must be a JSON string; a payload carrying uid as the number 42 is refused as incomplete.
  if (uid == payload.end() || !uid->is_string() || sid == payload.end() || !sid->is_string() ||
      exp == payload.end() || !exp->is_number_integer())
    return fail("incomplete token");
  c.uid = uid->get<std::string>();
  c.sid = sid->get<std::string>();
  c.exp = exp->get<std::int64_t>();
  // iat is optional and defaults to 0.
  c.iat = payload.value("iat", std::int64_t{0});
  return c;
}

Result<std::string> loadOrCreateSecret(const std::string& path) {
  // O_EXCL makes the create succeed only when no file exists, so an existing secret is never
  // overwritten; on EEXIST the file is read instead.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::string secret = randomHex(32);
    bool ok = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    // fsync before use keeps the key on disk if the machine stops right after start, so tokens
    // signed with it can still be checked later.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok) {
      ::unlink(path.c_str());
      return fail("cannot write the token secret " + path);
    }
    return secret;
  }
  if (errno != EEXIST)
    return fail("cannot create the token secret " + path + ": " + std::strerror(errno));
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return fail("cannot read the token secret " + path + ": " + std::strerror(errno));
  struct stat st {};
  // Tightens loose modes: 0644 has 044 in the group and other bits, so it is reset to 0600.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
    ::fchmod(fd, 0600); // never leave it readable by others
  std::string secret(256, '\0');
  // One read of at most 256 bytes. A read error (-1) and anything under 32 bytes are both refused.
  ssize_t n = ::read(fd, secret.data(), secret.size());
  ::close(fd);
  if (n < 32)
    return fail("the token secret " + path + " is too short");
  secret.resize(static_cast<std::size_t>(n));
  // Trailing line breaks are stripped after the length check; e.g. a 40-character secret followed
  // by "\n" reads 41 bytes and keeps 40.
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r'))
    secret.pop_back();
  return secret;
}

} // namespace vantrel::service
