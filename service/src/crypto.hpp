#pragma once
// Digest, MAC and randomness helpers shared by the signature check, tokens and codes.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::service {

std::string md5Hex(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data); // raw 32 bytes
bool equalConstantTime(std::string_view a, std::string_view b);

// HMAC-SHA256 under one key, set up once: every request checks a token with it.
class HmacKey {
public:
  explicit HmacKey(std::string_view key);
  ~HmacKey();
  HmacKey(const HmacKey&) = delete;
  HmacKey& operator=(const HmacKey&) = delete;
  std::string sign(std::string_view data) const; // raw 32 bytes

private:
  void* mac_;  // EVP_MAC*
  void* base_; // EVP_MAC_CTX* keyed, duplicated per use
};

std::string base64UrlEncode(std::string_view data);
bool base64UrlDecode(std::string_view text, std::string& out);

std::string randomBytes(std::size_t n); // from the OS CSPRNG
std::string randomHex(std::size_t bytes);
std::string randomDigits(std::size_t n);
// Letters and digits without the look-alikes (0/O, 1/I/L).
std::string randomCode(std::size_t n);

// The request signature both sides compute: MD5 of the text followed by the characters at
// positions len-1, len-3, len-5, len-7, len-9 (all inside the trailing 10-digit time stamp).
std::string computeSign(std::string_view text);

} // namespace vantrel::service
