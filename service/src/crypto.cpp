/*
 * Wraps OpenSSL for hex digests, HMAC-SHA256 and constant-time comparison, and adds unpadded
 * URL-safe base64, random strings and the request signature. Every OpenSSL failure becomes a
 * std::runtime_error, while base64UrlDecode reports bad input by returning false. HmacKey keys one
 * EVP_MAC context at construction and duplicates it for each sign call, so the keyed base context
 * is never consumed. The random helpers all draw from randomBytes; randomFrom maps those bytes
 * onto an alphabet without bias.
 */
#include "crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace vantrel::service {
namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so 0xA5 becomes "a5" and the
// output length is 2n.
std::string toHex(const unsigned char* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 0xf];
  }
  return out;
}

std::string digestHex(const EVP_MD* md, std::string_view data) {
  // The buffer is sized for the largest digest. len reports the real size, which is 16 for MD5 and
  // 32 for SHA-256.
  std::array<unsigned char, EVP_MAX_MD_SIZE> buf{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), buf.data(), &len, md, nullptr) != 1)
    throw std::runtime_error("digest failed");
  return toHex(buf.data(), len);
}

// Uniform pick from an alphabet by rejection, so no symbol is favoured.
std::string randomFrom(std::string_view alphabet, std::size_t n) {
  std::string out;
  out.reserve(n);
  // limit is the largest multiple of the alphabet size not above 256, and bytes at or above it are
  // dropped. With 10 digits, 256 % 10 = 6 gives limit 250, and each digit gets 25 byte values.
  // With the 31-symbol code alphabet, limit is 248 and each symbol gets 8.
  const unsigned limit = 256 - (256 % alphabet.size());
  while (out.size() < n) {
    // Each round draws n fresh bytes, and the loop repeats until enough bytes have survived
    // rejection. Accepted bytes past n are ignored.
    for (unsigned char c : randomBytes(n)) {
      if (c < limit && out.size() < n)
        out.push_back(alphabet[c % alphabet.size()]);
    }
  }
  return out;
}

} // namespace

std::string md5Hex(std::string_view data) {
  return digestHex(EVP_md5(), data);
}
std::string sha256Hex(std::string_view data) {
  return digestHex(EVP_sha256(), data);
}

// Returns the raw MAC bytes, not hex. HMAC signals failure by returning null.
std::string hmacSha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> buf{};
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), buf.data(),
           &len) == nullptr)
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<const char*>(buf.data()), len);
}

// Fetches HMAC and keys a context with SHA-256 once. On any failure both objects are freed before
// the throw; OpenSSL's free functions accept null. On success the destructor frees them in reverse
// order.
HmacKey::HmacKey(std::string_view key) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  if (ctx == nullptr || EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()),
                                     key.size(), params) != 1) {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    throw std::runtime_error("HMAC unavailable");
  }
  mac_ = mac;
  base_ = ctx;
}

HmacKey::~HmacKey() {
  EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(base_));
  EVP_MAC_free(static_cast<EVP_MAC*>(mac_));
}

// Signs a duplicate of the keyed context, so base_ is never updated or finalized. Each call is
// independent and the method can stay const. The unique_ptr frees the duplicate on every path,
// including the throw.
std::string HmacKey::sign(std::string_view data) const {
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(
      EVP_MAC_CTX_dup(static_cast<EVP_MAC_CTX*>(base_)), EVP_MAC_CTX_free);
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  if (!ctx ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
          1 ||
      EVP_MAC_final(ctx.get(), out, &len, sizeof out) != 1)
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

// Inputs of different lengths return false at once. Inputs of equal length go through
// CRYPTO_memcmp, whose running time does not depend on where the bytes differ.
bool equalConstantTime(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Encodes without '=' padding: every 3 bytes give 4 characters, a trailing single byte gives 2 and
// a trailing pair gives 3. For example, "ab" (0x61 0x62) becomes "YWI".
std::string base64UrlEncode(std::string_view data) {
  static constexpr char table[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
  } else if (i + 2 == data.size()) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
  }
  return out;
}

// Trailing '=' is stripped, so padded input is also accepted. A length of 4k+1 cannot come from
// whole bytes and is refused. Each character adds 6 bits and a byte is emitted whenever 8 are
// available; 2 or 4 leftover bits are dropped. Any other character, including '+', '/' or an inner
// '=', returns false, possibly after part of out was filled. Old high bits shifted out of acc are
// discarded, which is harmless because only the bits below `bits` are read.
bool base64UrlDecode(std::string_view text, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z')
      return c - 'A';
    if (c >= 'a' && c <= 'z')
      return c - 'a' + 26;
    if (c >= '0' && c <= '9')
      return c - '0' + 52;
    if (c == '-')
      return 62;
    if (c == '_')
      return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=')
    text.remove_suffix(1);
  if (text.size() % 4 == 1)
    return false;
  out.clear();
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0)
      return false;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return true;
}

std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no randomness available");
  return out;
}

std::string randomHex(std::size_t bytes) {
  auto raw = randomBytes(bytes);
  return toHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string randomDigits(std::size_t n) {
  return randomFrom("0123456789", n);
}
std::string randomCode(std::size_t n) {
  return randomFrom("ABCDEFGHJKMNPQRSTUVWXYZ23456789", n);
}

// Appends the characters at len-1, len-3, len-5, len-7 and len-9, in that order, for those
// positions that exist, then returns the MD5 hex of the result. For example, "abc" appends 'c'
// then 'a' and hashes "abcca".
std::string computeSign(std::string_view text) {
  std::string signedText(text);
  const auto len = static_cast<std::ptrdiff_t>(text.size());
  for (std::ptrdiff_t back = 1; back <= 9; back += 2) {
    if (len - back >= 0)
      signedText.push_back(text[static_cast<std::size_t>(len - back)]);
  }
  return md5Hex(signedText);
}

} // namespace vantrel::service
