// The settings file's bytes: an exact writer (other copies of the program and people editing the
// file by hand rely on its shape) and a lenient reader of the first JSON value.

#include "backend/config/config_manager.hpp"

#include <cstring>

namespace vantrel::config {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80)
    return 1;
  if (c >= 0xC2 && c <= 0xDF)
    return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2))
      return 0;
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) // overlong, surrogate
      return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3))
      return 0;
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) // overlong, past U+10FFFF
      return 0;
    return 4;
  }
  return 0;
}

void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Control characters and the HTML-significant ones go as \u00XX, so the file can be
        // embedded in a page without surprises.
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
      }
      ++i;
      continue;
    }
    std::size_t n = utf8Length(s, i);
    if (n == 0) {
      out += "\\ufffd"; // one replacement per byte that starts no valid sequence
      ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript source.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

// Member names match ignoring letter case (including the two non-ASCII letters that fold to
// ASCII ones: U+017F folds to 's', U+212A to 'k').
bool foldEquals(std::string_view name, std::string_view lowerTarget) {
  std::size_t i = 0;
  for (char want : lowerTarget) {
    if (i >= name.size())
      return false;
    char c = name[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c == want) {
      ++i;
    } else if (want == 's' && name.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (want == 'k' && name.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
  }
  return i == name.size();
}

// A JSON reader for the settings file that builds the record as it goes and stops after the
// first value. It follows the usual lenient decoding: invalid UTF-8 and lone surrogate escapes in
// strings become U+FFFD, members it does not know are skipped whatever they hold, later members
// override earlier ones, and null leaves a field as it was.
class Reader {
public:
  explicit Reader(std::string_view text) : s_(text) {
    if (s_.starts_with("\xEF\xBB\xBF")) // a byte order mark left by some editors
      i_ = 3;
  }

  Result<Config> read() {
    Config config;
    skipSpace();
    if (atEnd())
      return failure("unexpected end of JSON input");
    if (s_[i_] == 'n') {
      if (!literal("null"))
        return failure(error_);
      return config;
    }
    if (s_[i_] != '{')
      return typeFailure("the settings file", "an object");
    if (!readTop(config))
      return failure(error_);
    return config;
  }

private:
  static constexpr int kMaxDepth = 10000;

  bool readTop(Config& config) {
    return readObject([&](std::string& name) {
      if (!foldEquals(name, "settings"))
        return skipValue();
      if (peek() == 'n')
        return literal("null") && (config.Settings.clear(), true);
      if (peek() != '{')
        return typeError("\"settings\"", "an object");
      return readObject([&](std::string& key) {
        if (peek() == 'n')
          return literal("null") && (config.Settings[key] = Setting{}, true);
        if (peek() != '{')
          return typeError("setting \"" + key + "\"", "an object");
        Setting entry;
        bool ok = readObject([&](std::string& field) {
          bool isValue = foldEquals(field, "value");
          if (!isValue && !foldEquals(field, "expires"))
            return skipValue();
          if (peek() == 'n')
            return literal("null");
          if (peek() != '"')
            return typeError("\"" + field + "\" of setting \"" + key + "\"", "a string");
          if (isValue) {
            entry.Value.clear();
            return readString(&entry.Value);
          }
          std::string text;
          if (!readString(&text))
            return false;
          auto t = Time::parseRFC3339(text);
          if (!t)
            return setError(t.error().text());
          entry.Expires = *t;
          return true;
        });
        if (ok)
          config.Settings[key] = std::move(entry);
        return ok;
      });
    });
  }

  // At '{': calls member(name) with the position at the member's value, which it must consume.
  template <class F> bool readObject(F&& member) {
    ++i_;
    skipSpace();
    if (peek() == '}') {
      ++i_;
      return true;
    }
    std::string name;
    for (;;) {
      skipSpace();
      if (peek() != '"')
        return syntaxError("looking for beginning of object key string");
      name.clear();
      if (!readString(&name))
        return false;
      skipSpace();
      if (peek() != ':')
        return syntaxError("after object key");
      ++i_;
      skipSpace();
      if (!member(name))
        return false;
      skipSpace();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == '}') {
        ++i_;
        return true;
      }
      return syntaxError("after object key:value pair");
    }
  }

  // Any value, checked but not kept. Iterative, with a nesting limit, so hostile nesting cannot
  // exhaust the stack.
  bool skipValue() {
    std::string open; // the containers we are inside, innermost last
    for (;;) {
      skipSpace();
      char c = peek();
      if (c == '{' || c == '[') {
        if (open.size() >= kMaxDepth)
          return setError("exceeded max depth at offset " + std::to_string(i_));
        ++i_;
        skipSpace();
        if (peek() == (c == '{' ? '}' : ']')) {
          ++i_; // empty: a complete value
        } else {
          open += c;
          if (c == '{' && !objectKey())
            return false;
          continue;
        }
      } else if (c == '"') {
        if (!readString(nullptr))
          return false;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        if (!number())
          return false;
      } else if (c == 't' || c == 'f' || c == 'n') {
        if (!literal(c == 't' ? "true" : c == 'f' ? "false" : "null"))
          return false;
      } else {
        return syntaxError("looking for beginning of value");
      }
      // A value is complete: close what ends here, then go on to the next value.
      for (;;) {
        if (open.empty())
          return true;
        skipSpace();
        char top = open.back();
        if (peek() == ',') {
          ++i_;
          if (top == '{' && !objectKey())
            return false;
          break;
        }
        if (peek() == (top == '{' ? '}' : ']')) {
          ++i_;
          open.pop_back();
          continue;
        }
        return syntaxError(top == '{' ? "after object key:value pair" : "after array element");
      }
    }
  }

  bool objectKey() {
    skipSpace();
    if (peek() != '"')
      return syntaxError("looking for beginning of object key string");
    if (!readString(nullptr))
      return false;
    skipSpace();
    if (peek() != ':')
      return syntaxError("after object key");
    ++i_;
    return true;
  }

  bool number() {
    std::size_t start = i_;
    auto digitsRun = [&] {
      std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
        ++i_;
      return i_ > from;
    };
    if (peek() == '-')
      ++i_;
    if (peek() == '0') {
      ++i_;
    } else if (!digitsRun()) {
      return syntaxError("in numeric literal");
    }
    if (peek() == '.') {
      ++i_;
      if (!digitsRun())
        return syntaxError("after decimal point in numeric literal");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (peek() == '+' || peek() == '-')
        ++i_;
      if (!digitsRun())
        return syntaxError("in exponent of numeric literal");
    }
    return i_ > start;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) {
      // Point at the first byte that differs.
      std::size_t k = 0;
      while (i_ < s_.size() && k < word.size() && s_[i_] == word[k]) {
        ++i_;
        ++k;
      }
      return syntaxError("in literal " + std::string(word));
    }
    i_ += word.size();
    return true;
  }

  // At '"': reads the string into out (or only checks it when out is null).
  bool readString(std::string* out) {
    ++i_;
    for (;;) {
      std::size_t run = i_;
      while (i_ < s_.size()) {
        auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
          break;
        ++i_;
      }
      if (out != nullptr)
        out->append(s_.substr(run, i_ - run));
      if (atEnd())
        return setError("unexpected end of JSON input");
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20)
        return syntaxError("in string literal");
      if (c >= 0x80) {
        std::size_t n = utf8Length(s_, i_);
        if (out != nullptr)
          out->append(n == 0 ? std::string_view("\xEF\xBF\xBD") : s_.substr(i_, n));
        i_ += n == 0 ? 1 : n;
        continue;
      }
      // An escape.
      ++i_;
      char e = peek();
      ++i_;
      char plain = 0;
      switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        std::int32_t r = hex4(i_);
        if (r < 0)
          return syntaxError("in \\u hexadecimal character escape");
        i_ += 4;
        if (r >= 0xD800 && r < 0xDC00 && s_.substr(i_, 2) == "\\u") {
          std::int32_t low = hex4(i_ + 2);
          if (low >= 0xDC00 && low < 0xE000) {
            r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            i_ += 6;
          }
        }
        if (r >= 0xD800 && r < 0xE000)
          r = 0xFFFD; // a lone surrogate
        if (out != nullptr)
          appendUtf8(*out, r);
        continue;
      }
      default:
        --i_;
        return syntaxError("in string escape code");
      }
      if (out != nullptr)
        *out += plain;
    }
  }

  std::int32_t hex4(std::size_t at) const {
    if (at + 4 > s_.size())
      return -1;
    std::int32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      char c = s_[k];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0)
        return -1;
      v = v * 16 + d;
    }
    return v;
  }

  static void appendUtf8(std::string& out, std::int32_t r) {
    auto put = [&](std::int32_t b) { out += static_cast<char>(b); };
    if (r < 0x80) {
      put(r);
    } else if (r < 0x800) {
      put(0xC0 | (r >> 6));
      put(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      put(0xE0 | (r >> 12));
      put(0x80 | ((r >> 6) & 0x3F));
      put(0x80 | (r & 0x3F));
    } else {
      put(0xF0 | (r >> 18));
      put(0x80 | ((r >> 12) & 0x3F));
      put(0x80 | ((r >> 6) & 0x3F));
      put(0x80 | (r & 0x3F));
    }
  }

  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }
  bool atEnd() const { return i_ >= s_.size(); }
  char peek() const { return atEnd() ? '\0' : s_[i_]; }

  bool setError(std::string text) {
    error_ = std::move(text);
    return false;
  }
  bool syntaxError(std::string_view context) {
    if (atEnd())
      return setError("unexpected end of JSON input");
    auto c = static_cast<unsigned char>(s_[i_]);
    std::string shown = c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c))
                                              : "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) +
                                                    "0123456789abcdef"[c & 0xF];
    return setError("invalid character '" + shown + "' " + std::string(context) + " at offset " +
                    std::to_string(i_));
  }
  static std::string kindAt(char c) {
    switch (c) {
    case '"':
      return "a string";
    case '[':
      return "an array";
    case '{':
      return "an object";
    case 't':
    case 'f':
      return "a boolean";
    default:
      return "a number";
    }
  }
  // A well-formed value of the wrong kind, or a syntax error when it is not a value at all.
  bool typeError(const std::string& what, std::string_view wanted) {
    char c = peek();
    if (!(c == '"' || c == '[' || c == '{' || c == 't' || c == 'f' || c == '-' ||
          (c >= '0' && c <= '9')))
      return syntaxError("looking for beginning of value");
    return setError(what + " is " + kindAt(c) + ", not " + std::string(wanted));
  }
  Result<Config> typeFailure(const std::string& what, std::string_view wanted) {
    typeError(what, wanted);
    return failure(error_);
  }
  static Result<Config> failure(const std::string& text) { return fail(text); }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string error_;
};

} // namespace

Result<std::string> encodeConfig(const Config& config) {
  std::string out;
  out.reserve(32 + config.Settings.size() * 80);
  out += "{\n  \"settings\": {";
  bool first = true;
  for (const auto& [key, setting] : config.Settings) {
    auto expires = setting.Expires.formatRFC3339();
    if (!expires)
      return std::unexpected(
          Error::wrap("encoding \"expires\" of setting \"" + key + "\": ", expires.error()));
    out += first ? "\n    " : ",\n    ";
    first = false;
    appendQuoted(out, key);
    out += ": {\n      \"value\": ";
    appendQuoted(out, setting.Value);
    out += ",\n      \"expires\": \"";
    out += *expires;
    out += "\"\n    }";
  }
  out += first ? "}\n}" : "\n  }\n}";
  return out;
}

Result<Config> decodeConfig(std::string_view text) {
  return Reader(text).read();
}

} // namespace vantrel::config
