// The settings file's bytes: an exact writer (other copies of the program and people editing the
// file by hand rely on its shape) and a lenient reader of the first JSON value.

#include "backend/config/config_manager.hpp"

#include <nlohmann/json.hpp>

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

// Invalid bytes become U+FFFD, as a lenient JSON reader would decode them, instead of making the
// whole file unreadable.
std::string_view sanitizeUtf8(std::string_view text, std::string& buffer) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8Length(text, i);
    if (n == 0)
      break;
    i += n;
  }
  if (i == text.size())
    return text;
  buffer.assign(text.substr(0, i));
  while (i < text.size()) {
    std::size_t n = utf8Length(text, i);
    if (n == 0) {
      buffer += "\xEF\xBF\xBD";
      ++i;
    } else {
      buffer.append(text.substr(i, n));
      i += n;
    }
  }
  return buffer;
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

// Builds a Config straight from parser events. Later members override earlier ones; null leaves
// a field as it was.
class ConfigReader : public nlohmann::json_sax<nlohmann::json> {
public:
  explicit ConfigReader(Config& out) : out_(out) {}

  std::string error;

  bool null() override { return scalar("null", true, nullptr); }
  bool boolean(bool) override { return scalar("a boolean", false, nullptr); }
  bool number_integer(number_integer_t) override { return scalar("a number", false, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar("a number", false, nullptr); }
  bool number_float(number_float_t, const string_t&) override {
    return scalar("a number", false, nullptr);
  }
  bool string(string_t& s) override { return scalar("a string", false, &s); }
  bool binary(binary_t&) override { return scalar("binary data", false, nullptr); }

  bool start_object(std::size_t) override {
    if (skipDepth_ > 0) {
      ++skipDepth_;
      return true;
    }
    switch (expect_) {
    case Expect::Top:
      state_ = State::Top;
      return true;
    case Expect::Settings:
      state_ = State::Settings;
      return true;
    case Expect::Entry:
      state_ = State::Entry;
      entry_ = Setting{};
      return true;
    case Expect::Skip:
      skipDepth_ = 1;
      return true;
    default:
      return typeError("an object");
    }
  }
  bool start_array(std::size_t) override {
    if (skipDepth_ > 0 || expect_ == Expect::Skip) {
      ++skipDepth_;
      return true;
    }
    return typeError("an array");
  }
  bool end_array() override {
    --skipDepth_;
    return true;
  }
  bool end_object() override {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    switch (state_) {
    case State::Entry:
      out_.Settings[key_] = std::move(entry_);
      state_ = State::Settings;
      break;
    case State::Settings:
      state_ = State::Top;
      break;
    default:
      state_ = State::Done;
      break;
    }
    return true;
  }
  bool key(string_t& k) override {
    if (skipDepth_ > 0)
      return true;
    switch (state_) {
    case State::Top:
      expect_ = foldEquals(k, "settings") ? Expect::Settings : Expect::Skip;
      break;
    case State::Settings:
      key_ = k;
      expect_ = Expect::Entry;
      break;
    case State::Entry:
      expect_ = foldEquals(k, "value")     ? Expect::Value
                : foldEquals(k, "expires") ? Expect::Expires
                                           : Expect::Skip;
      break;
    default:
      break;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = ex.what();
    if (auto p = what.find("] "); what.starts_with("[json.exception.") && p != what.npos)
      what.remove_prefix(p + 2);
    error = what;
    return false;
  }

private:
  enum class State { Start, Top, Settings, Entry, Done };
  enum class Expect { Top, Settings, Entry, Value, Expires, Skip };

  bool typeError(const char* what) {
    switch (expect_) {
    case Expect::Top:
      error = std::string("cannot read ") + what + " as the settings file";
      break;
    case Expect::Settings:
      error = std::string("\"settings\" is ") + what + ", not an object";
      break;
    case Expect::Entry:
      error = "setting \"" + key_ + "\" is " + what + ", not an object";
      break;
    case Expect::Value:
      error = "\"value\" of setting \"" + key_ + "\" is " + what + ", not a string";
      break;
    case Expect::Expires:
      error = "\"expires\" of setting \"" + key_ + "\" is " + what + ", not a string";
      break;
    default:
      error = std::string("unexpected ") + what;
      break;
    }
    return false;
  }

  bool scalar(const char* what, bool isNull, string_t* s) {
    if (skipDepth_ > 0 || expect_ == Expect::Skip)
      return true;
    if (isNull) {
      switch (expect_) {
      case Expect::Top:
        state_ = State::Done;
        return true;
      case Expect::Settings:
        out_.Settings.clear();
        return true;
      case Expect::Entry:
        out_.Settings[key_] = Setting{};
        return true;
      default:
        return true; // value and expires stay as they are
      }
    }
    if (s != nullptr && expect_ == Expect::Value) {
      entry_.Value = std::move(*s);
      return true;
    }
    if (s != nullptr && expect_ == Expect::Expires) {
      auto t = Time::parseRFC3339(*s);
      if (!t) {
        error = t.error().text();
        return false;
      }
      entry_.Expires = *t;
      return true;
    }
    return typeError(what);
  }

  Config& out_;
  State state_ = State::Start;
  Expect expect_ = Expect::Top;
  int skipDepth_ = 0;
  std::string key_;
  Setting entry_;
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
  std::string buffer;
  std::string_view clean = sanitizeUtf8(text, buffer);
  Config config;
  ConfigReader reader(config);
  try {
    // Not strict: parsing stops after the first value and what follows is ignored.
    if (!nlohmann::json::sax_parse(clean.begin(), clean.end(), &reader,
                                   nlohmann::json::input_format_t::json, false))
      return fail(reader.error.empty() ? "invalid JSON" : reader.error);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return config;
}

} // namespace vantrel::config
