/*
 * Checks compareVersions against a table of ordered pairs. Each pair is also run reversed, so the
 * result must flip sign. The test then feeds texts the parser must reject and checks the two-level
 * error each one produces. Last, it checks that a number too large for 64 bits gives a range error
 * rather than a syntax error, and that when both texts are bad only the current one is reported.
 */
#include "updater/version.hpp"

#include <gtest/gtest.h>

namespace vantrel::updater {
namespace {

struct OrderCase {
  const char* a;
  const char* b;
  // Always -1, 0 or 1, the values compareVersions returns.
  int want; // order of a against b
};

TEST(VersionOrder, OrdersByNumbersThenPrereleaseNeverBuild) {
  const OrderCase cases[] = {
      {"v1.0.0", "1.0.0", 0},
      {"v1.0.0", "v1.0.1", -1},
      {"v1.0.0", "v1.0", 0},
      {"v1.0.0", "v1.0.0.1", -1},
      {"v1.0.0", "v1.0.0.0", 0},
      {"v1.0.0", "v1.0.0-beta", 1},
      {"v1.0.0-beta", "v1.0.0", -1},
      {"v1.0.0", "v1.0.0+build.5", 0},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha", "1.0.0-alpha.beta", 1},
      {"1.0.0-alpha", "1.0.0-beta", -1},
      {"1.0.0-2", "1.0.0-10", -1},
      {"1.0.0-2", "1.0.0-rc", -1},
      {"1.0.0-rc.1+a", "1.0.0-rc.1+b", 0},
      // Extra numeric parts decide only when non-zero, whatever the pre-releases.
      {"1.0.0-beta", "1.0.0.0", 0},
      {"1.0.0.1-beta", "1.0.0", 1},
      {"1.2", "1.10", -1},
      {"2", "1.999.999", 1},
      // Numeric identifiers compare by value; "-5" reads as a signed number.
      {"1.0.0-01", "1.0.0-1", 0},
      {"1.0.0-a.-5", "1.0.0-a.x", -1},
      {"1.0.0-a.99999999999999999999", "1.0.0-a.5", 1}, // too big: not numeric
      // Pre-releases without a dash, with "~", and the lone "-".
      {"1.0.0rc1", "1.0.0", -1},
      {"1.0.0rc1", "1.0.0-rc1", 0},
      {"1.0.0~1", "1.0.0", -1},
      {"1.0.0-", "1.0.0", -1},
      {"1.0.0--x", "1.0.0-x", -1},
      {"9223372036854775807", "9223372036854775806", 1},
  };
  for (const auto& c : cases) {
    auto got = compareVersions(c.a, c.b);
    // ASSERT rather than EXPECT, so a failed result ends the test before it is dereferenced.
    ASSERT_TRUE(got) << c.a << " vs " << c.b << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.a << " vs " << c.b;
    // The reversed call must give exactly -want: the order is antisymmetric for every row,
    // including the equal ones.
    auto back = compareVersions(c.b, c.a);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, -c.want) << c.b << " vs " << c.a;
  }
}

TEST(VersionOrder, RejectsTextsOutsideTheSyntax) {
  const char* malformed[] = {"V1.0.1",    "latest",  " v1.0.1", "v1.0.1 ",  "",
                             "v",         "1.",      "1..2",    "1.0.0+",   "1.0.0-a..b",
                             "1.0.0+a+b", "1.0.0_1", ".1",      "1.0.0-a.", "1.0.0-é"};
  for (const char* text : malformed) {
    auto got = compareVersions("v1.0.0", text);
    ASSERT_FALSE(got) << '"' << text << '"';
    // The outer text is the Chinese prefix naming the input, followed by the inner text. The inner
    // error stays reachable as the cause.
    EXPECT_EQ(got.error().text(),
              std::string("解析版本 ") + text + " 失败: Malformed version: " + text);
    ASSERT_NE(got.error().cause(), nullptr);
    EXPECT_EQ(got.error().cause()->text(), std::string("Malformed version: ") + text);
  }
}

TEST(VersionOrder, ReportsNumbersBeyondSixtyFourBitsAndParsesCurrentFirst) {
  // One more than the largest signed 64-bit value: the syntax is valid, so the failure comes from
  // the numeric conversion.
  auto got = compareVersions("v1.0.0", "9223372036854775808.0");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with(
      "解析版本 9223372036854775808.0 失败: Error parsing version: "))
      << got.error().text();

  // The current text is parsed first, so only its failure is reported and "worse" never appears.
  auto both = compareVersions("bad", "worse");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text(), "解析版本 bad 失败: Malformed version: bad");
}

} // namespace
} // namespace vantrel::updater
