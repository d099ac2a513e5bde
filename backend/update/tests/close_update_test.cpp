/*
 * Tests the close-time update against a local release site. Each Close has its own settings folder
 * and target executable, builds the service through the factory seam so a case can change the base
 * URL or log path first, and records dialogs and error lines. Anything but the preference "1" must
 * make no service and no request; a newer release must replace the target silently, the running
 * version must cost one manifest request, and each failure must give one line with its prefix and
 * one dialog while the target keeps its old bytes.
 */
#include "backend/update/close_update.hpp"

#include "backend/config/config_manager.hpp"
#include "update_test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::update::testing {
namespace {

// One close of the window with a settings folder, a release site and a target of its own; the
// dialogs and standard-error lines are recorded instead of shown.
struct Close {
  Site site;
  TempDir settings;
  // Fields, so a case can point them elsewhere before run() builds the service.
  std::string baseURL = site.server.url("/release");
  std::string logPath = site.dir / "update.log";
  // Counts factory calls; stays 0 when the preference stops the update before any service is made.
  int servicesMade = 0;
  std::vector<FailureDialog> dialogs;
  std::vector<std::string> lines;

  void setPreference(const std::optional<std::string>& value) {
    // An absent value writes nothing, leaving the key unset.
    if (!value)
      return;
    config::ConfigManager manager({settings.path(), {}, {}});
    ASSERT_TRUE(manager.WriteConfig("is_auto_update", *value, 0));
  }

  void run() {
    CloseUpdateOptions o;
    o.configDir = settings.path();
    o.newService = [this] {
      ++servicesMade;
      UpdaterService::Options so = site.options();
      so.baseURL = baseURL;
      so.logPath = logPath;
      return UpdaterService::NewUpdaterService(so);
    };
    o.errorLine = [this](std::string_view line) { lines.emplace_back(line); };
    closeTimeUpdate([this](const FailureDialog& d) { dialogs.push_back(d); }, o);
  }
};

TEST(CloseTimeUpdate, OnlyThePreferenceOneStartsAnything) {
  // Absent, "0", "true", padded "1" and empty: every value but exactly "1" must start nothing.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("0"),
        std::optional<std::string>("true"), std::optional<std::string>(" 1"),
        std::optional<std::string>("1 "), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "\"" + *value + "\"" : "absent");
    Close close;
    close.site.offer("v1.0.1");
    close.setPreference(value);
    close.run();
    EXPECT_EQ(close.servicesMade, 0);
    EXPECT_TRUE(close.site.server.requests().empty());
    EXPECT_TRUE(close.dialogs.empty());
    EXPECT_TRUE(close.lines.empty());
    EXPECT_EQ(readFile(close.site.target), oldBytes);
  }
}

TEST(CloseTimeUpdate, TheRunningVersionOfferedChecksOnceAndDownloadsNothing) {
  Close close;
  close.site.offer("v1.0.0");
  close.setPreference("1");
  close.run();
  EXPECT_EQ(close.servicesMade, 1);
  // Only the manifest is fetched when it offers the running version.
  EXPECT_EQ(close.site.server.requests(), std::vector<std::string>{"/release/latest.json"});
  EXPECT_TRUE(close.dialogs.empty());
  EXPECT_TRUE(close.lines.empty());
  EXPECT_EQ(readFile(close.site.target), oldBytes);
}

TEST(CloseTimeUpdate, ANewerReleaseReplacesTheTargetSilently) {
  Close close;
  close.site.offer("v1.0.1");
  close.setPreference("1");
  close.run();
  EXPECT_EQ(readFile(close.site.target), newBytes);
  EXPECT_EQ(close.site.server.requests().back(), "/release/vantrel.zip");
  EXPECT_TRUE(close.dialogs.empty());
  EXPECT_TRUE(close.lines.empty());
}

TEST(CloseTimeUpdate, EachFailureShowsTheDialogOnceWithItsLine) {
  struct Case {
    const char* name;
    std::function<void(Close&)> arrange;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"log cannot be opened",
       [](Close& c) {
         // A regular file named "file" sits where the log's folder would have to be, so creating
         // the service fails.
         writeFile(c.site.dir / "file", "");
         c.logPath = c.site.dir / "file/update.log";
       },
       "Error creating UpdaterService: 创建日志目录失败: "},
      {"site unreachable", [](Close& c) { c.baseURL = "http://127.0.0.1:1/release"; },
       "Error checking for updates: 获取最新版本失败: 发送请求失败: "},
      {"version does not parse", [](Close& c) { c.site.offer("latest"); },
       "Error checking for updates: 比较版本失败: "},
      {"download does not match its digest",
       [](Close& c) { c.site.offer("v1.0.1", std::string(32, '0')); }, "Error updating: "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Close close;
    // Each case starts from a newer release on offer, then breaks one step; the digest case
    // re-offers it with 32 zeros as its MD5.
    close.site.offer("v1.0.1");
    k.arrange(close);
    close.setPreference("1");
    close.run();
    ASSERT_EQ(close.lines.size(), 1u);
    EXPECT_TRUE(close.lines[0].starts_with(k.line)) << close.lines[0];
    ASSERT_EQ(close.dialogs.size(), 1u);
    EXPECT_EQ(close.dialogs[0].title, "自动更新失败");
    EXPECT_EQ(close.dialogs[0].message, std::string("自动更新失败，请稍后重试，或打开官网 ") +
                                            VANTREL_SITE_HOST + " 手动更新。");
    EXPECT_EQ(close.dialogs[0].buttons, std::vector<std::string>{"确定"});
    // Whatever step fails, the target keeps its old bytes.
    EXPECT_EQ(readFile(close.site.target), oldBytes);
  }
}

} // namespace
} // namespace vantrel::update::testing
