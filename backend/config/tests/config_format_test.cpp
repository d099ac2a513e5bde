// The file's bytes as written and the rules it is read by.

#include "config_test_support.hpp"

#include <optional>

namespace vantrel::config::testing {
namespace {

// Keys whose byte order differs from UTF-16 order (U+FF5E before U+1F600) and from letter case,
// a key needing the HTML escapes, a value with U+2028, a quote and an invalid byte.
void writeGoldenKeys(ConfigManager& m) {
  // Keys go in out of file order. The map sorts by unsigned bytes, so the U+1F600 key (lead byte
  // 0xF0) lands after the U+FF5E key (0xEF), and "Zed" (0x5A) lands before every lower-case key,
  // as the golden text shows.
  ASSERT_TRUE(m.WriteConfig("\xF0\x9F\x98\x80", "b", 0));        // U+1F600
  ASSERT_TRUE(m.WriteConfig("\xEF\xBD\x9E", "a", 0));            // U+FF5E
  // Any minutes below 1 skip WriteConfig's expiry branch, so -5 stores the zero time just as 0
  // does.
  ASSERT_TRUE(m.WriteConfig("名字", "值", -5));                  // negative: never lapses
  // 1440 minutes adds 86,400 seconds to what now() returns, so the golden expiries put that
  // reading at 2024-08-31T06:51:26.12Z.
  ASSERT_TRUE(m.WriteConfig("new_version", "v1.2.0", 1440));     // one day
  ASSERT_TRUE(m.WriteConfig("empty", "", 0));                    // the empty value
  ASSERT_TRUE(m.WriteConfig("a<b>&c", "x\u2028\"y\u2029</", 0)); // HTML and separators
  ASSERT_TRUE(m.WriteConfig("Zed", "upper case sorts first", 0));
  // Last, as a rewrite stores the replacement character itself rather than its escape.
  ASSERT_TRUE(m.WriteConfig("été", "\xFFok\t", 0));
}

// Expected file bytes use two-space indents and keys in byte order, keep valid non-ASCII text raw,
// and end with no newline after the final brace. Only the new_version expiry changes with the time
// zone.
std::string golden(std::string_view dayLater) {
  return std::string(R"({
  "settings": {
    "Zed": {
      "value": "upper case sorts first",
      "expires": "0001-01-01T00:00:00Z"
    },
    "a\u003cb\u003e\u0026c": {
      "value": "x\u2028\"y\u2029\u003c/",
      "expires": "0001-01-01T00:00:00Z"
    },
    "empty": {
      "value": "",
      "expires": "0001-01-01T00:00:00Z"
    },
    "new_version": {
      "value": "v1.2.0",
      "expires": ")") +
         std::string(dayLater) + R"("
    },
    "été": {
      "value": "\ufffdok\t",
      "expires": "0001-01-01T00:00:00Z"
    },
    "名字": {
      "value": "值",
      "expires": "0001-01-01T00:00:00Z"
    },
    "～": {
      "value": "a",
      "expires": "0001-01-01T00:00:00Z"
    },
    "😀": {
      "value": "b",
      "expires": "0001-01-01T00:00:00Z"
    }
  }
})";
}

// In UTC the offset is zero, so the expiry ends in Z, and the fraction loses its trailing zeros to
// become .12.
TEST(ConfigFormat, GoldenBytesInUtc) {
  ScopedTimeZone tz("UTC");
  Harness h;
  writeGoldenKeys(h.manager);
  EXPECT_EQ(readBytes(h.dir.file()), golden("2024-09-01T06:51:26.12Z"));
  // What was written reads back, the invalid byte as U+FFFD.
  EXPECT_EQ(h.manager.ReadConfig("été", "def"), "\uFFFDok\t");
  // Reading decodes the escapes and gives back the raw separators, quote and '<' that were stored.
  EXPECT_EQ(h.manager.ReadConfig("a<b>&c", "def"), "x\u2028\"y\u2029</");
  EXPECT_EQ(h.manager.ReadConfig("empty", "def"), "");
  // Every write succeeded, so no error line reached the log.
  EXPECT_TRUE(h.lines.empty());
}

// The same instant is written at the zone's offset, so 06:51:26Z shows as 14:51:26+08:00. The
// zero-time expiries carry offset zero and keep their Z.
TEST(ConfigFormat, GoldenBytesInShanghai) {
  ScopedTimeZone tz("Asia/Shanghai");
  Harness h;
  writeGoldenKeys(h.manager);
  EXPECT_EQ(readBytes(h.dir.file()), golden("2024-09-01T14:51:26.12+08:00"));
}

TEST(ConfigFormat, EmptyMapAndOutOfRangeYear) {
  auto empty = encodeConfig(Config{});
  ASSERT_TRUE(empty);
  // With no entries the loop never clears first, so the settings object closes on the same line it
  // opens.
  EXPECT_EQ(*empty, "{\n  \"settings\": {}\n}");

  Config far;
  // Year 10000 is past formatRFC3339's range, so encodeConfig returns that error, wrapped with the
  // key's name, instead of bytes.
  far.Settings["k"].Expires = Time::fromParts(253402300800, 0, 0); // 10000-01-01T00:00:00Z
  auto r = encodeConfig(far);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("year outside of range"), std::string::npos);
}

TEST(ConfigFormat, TimeTextRoundTrips) {
  struct Case {
    const char* text;
    const char* written; // nullptr: rejected
  };
  // The rejected inputs include a non-leap 29 February, a space or lower-case separator, a missing
  // offset, hour 24, second 60, an empty or comma fraction, an offset of +24:00 or one without a
  // colon, and a one-digit month.
  const Case cases[] = {
      {"2024-08-31T14:51:26+08:00", "2024-08-31T14:51:26+08:00"},
      {"2024-08-31T14:51:26.500000000Z", "2024-08-31T14:51:26.5Z"},
      {"2024-08-31T14:51:26.123456789-05:30", "2024-08-31T14:51:26.123456789-05:30"},
      {"2024-08-31T14:51:26.1234567891Z", "2024-08-31T14:51:26.123456789Z"}, // extra digits cut
      {"2024-08-31T14:51:26+00:00", "2024-08-31T14:51:26Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"0001-01-01T08:00:00+08:00", "0001-01-01T08:00:00+08:00"}, // the zero instant
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-08-31 14:51:26Z", nullptr},
      {"2024-08-31t14:51:26Z", nullptr},
      {"2024-08-31T14:51:26", nullptr},
      {"2024-08-31T24:00:00Z", nullptr},
      {"2024-08-31T14:51:60Z", nullptr},
      {"2024-08-31T14:51:26.Z", nullptr},
      {"2024-08-31T14:51:26,5Z", nullptr},
      {"2024-08-31T14:51:26+24:00", nullptr},
      {"2024-08-31T14:51:26+0800", nullptr},
      {"2024-8-31T14:51:26Z", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = Time::parseRFC3339(c.text);
    if (c.written == nullptr) {
      EXPECT_FALSE(t);
      continue;
    }
    ASSERT_TRUE(t);
    // Parsing then formatting must give the canonical text: +00:00 becomes Z, trailing fraction
    // zeros are dropped, and digits past the ninth are cut.
    EXPECT_EQ(t->formatRFC3339().value_or("?"), c.written);
  }
  // isZero compares the instant, not the offset. 08:00 at +08:00 is 00:00Z and counts as zero,
  // while one nanosecond later does not.
  EXPECT_TRUE(Time::parseRFC3339("0001-01-01T08:00:00+08:00")->isZero());
  EXPECT_FALSE(Time::parseRFC3339("0001-01-01T00:00:00.000000001Z")->isZero());
}

struct ReadCase {
  const char* name;
  std::string text;
  std::optional<std::map<std::string, std::string>> values; // nullopt: unreadable
  // When true, every decoded entry must carry the zero time. Only the case with an expires member
  // turns it off.
  bool allNeverLapse = true;
};

TEST(ConfigFormat, ReadRules) {
  // Some cases worth tracing. "Value" folds to "value", so "b" replaces "a" and the trailing null
  // keeps it. A null entry stores Setting{} with an empty value. 20,000 nested brackets pass
  // kMaxDepth of 10,000 and fail even inside a skipped member. After a leading null, the rest of
  // the text is never read.
  const ReadCase cases[] = {
      {"member names in any letter case",
       R"({"SETTINGS":{"k":{"VALUE":"v","Expires":"2030-01-01T00:00:00+08:00"}}})",
       std::map<std::string, std::string>{{"k", "v"}}, false},
      {"folded non-ASCII letter",
       "{\"\xC5\xBF"
       "ettings\":{\"k\":{\"value\":\"v\"}}}",
       std::map<std::string, std::string>{{"k", "v"}}},
      {"trailing text ignored", R"({"settings":{"k":{"value":"v"}}} {"settings": oops)",
       std::map<std::string, std::string>{{"k", "v"}}},
      {"missing expires", R"({"settings":{"a":{"value":"1"},"b":{"value":"2"}}})",
       std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}},
      {"null file", "null", std::map<std::string, std::string>{}},
      {"null file with text after it", " null\n#", std::map<std::string, std::string>{}},
      {"no settings member", R"({"other":[1,{"settings":5}],"x":{"settings":{}}})",
       std::map<std::string, std::string>{}},
      {"null settings", R"({"settings":null})", std::map<std::string, std::string>{}},
      {"unknown members ignored", R"({"v":1,"settings":{"k":{"note":{"a":[1,{}]},"value":"v"}}})",
       std::map<std::string, std::string>{{"k", "v"}}},
      {"later member wins, null keeps",
       R"({"settings":{"k":{"value":"a","Value":"b","value":null}}})",
       std::map<std::string, std::string>{{"k", "b"}}},
      {"null entry is an empty one", R"({"settings":{"k":null}})",
       std::map<std::string, std::string>{{"k", ""}}},
      {"invalid UTF-8 as U+FFFD", "{\"settings\":{\"k\":{\"value\":\"a\xC3\"}}}",
       std::map<std::string, std::string>{{"k", "a\uFFFD"}}},
      {"escapes and surrogate pairs",
       R"({"settings":{"k":{"value":"\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00"}}})",
       std::map<std::string, std::string>{{"k", "\"\\/\b\f\n\r\tA\u00e9\U0001F600"}}},
      {"lone surrogate as U+FFFD", R"({"settings":{"k":{"value":"\udc00x\ud800"}}})",
       std::map<std::string, std::string>{{"k", "\uFFFDx\uFFFD"}}},
      {"byte order mark", "\xEF\xBB\xBF{\"settings\":{\"k\":{\"value\":\"v\"}}}",
       std::map<std::string, std::string>{{"k", "v"}}},
      {"any number in a skipped member", R"({"n":-1.5e999,"settings":{"k":{"value":"v"}}})",
       std::map<std::string, std::string>{{"k", "v"}}},
      {"deep nesting in a skipped member",
       "{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}", std::nullopt},
      {"bad syntax in a skipped member", R"({"x":[1,,2],"settings":{}})", std::nullopt},
      {"control character in a string", "{\"settings\":{\"k\":{\"value\":\"a\nb\"}}}",
       std::nullopt},
      {"bad escape", R"({"settings":{"k":{"value":"\x41"}}})", std::nullopt},
      {"misspelt null", "nul", std::nullopt},
      {"number as value", R"({"settings":{"k":{"value":1}}})", std::nullopt},
      {"object as value", R"({"settings":{"k":{"value":{}}}})", std::nullopt},
      {"bad time", R"({"settings":{"k":{"value":"v","expires":"2024-13-01T00:00:00Z"}}})",
       std::nullopt},
      {"number as time", R"({"settings":{"k":{"value":"v","expires":0}}})", std::nullopt},
      {"settings not an object", R"({"settings":[]})", std::nullopt},
      {"entry not an object", R"({"settings":{"k":"v"}})", std::nullopt},
      {"array file", "[]", std::nullopt},
      {"empty file", "", std::nullopt},
      {"blank file", " \n", std::nullopt},
      {"cut short", R"({"settings":{"k":{"value":"v")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each text is decoded on its own, with no file or manager involved.
    auto r = decodeConfig(c.text);
    if (!c.values) {
      ASSERT_FALSE(r);
      // Unreadable cases only need some error text, whatever its wording.
      EXPECT_FALSE(r.error().text().empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    std::map<std::string, std::string> got;
    // Only values are compared through the map; expiries are checked through isZero.
    for (const auto& [k, s] : r->Settings) {
      got[k] = s.Value;
      if (c.allNeverLapse) {
        EXPECT_TRUE(s.Expires.isZero()) << k;
      }
    }
    EXPECT_EQ(got, *c.values);
  }
}

} // namespace
} // namespace vantrel::config::testing
